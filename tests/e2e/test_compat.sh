# Configuration files written before source folders, patterns, NOREPEAT and NOTIFY
# existed mean exactly what they meant: each case below is an old-style file
# whose run must give the same log and the same targets as it always did.
source "$(dirname "$0")/lib.sh"
need_faketime

# The pick as every version of the program makes it: the seed from the time
# of day, one generator step, the high half modulo the count. Prints the
# 1-based entry.
pick() {
    local count=$1 hour=$2 minute=$3 second=$4 hundredths=$5
    local seed=$(((second << 24) + (hundredths << 16) + (hour << 8) + minute))
    seed=$(((seed * 134775813 + 1) & 0xFFFFFFFF))
    echo $((((seed >> 16) % count) + 1))
}

mkdir -p pics lib
for name in a b c d e f g; do echo "text $name" >lib/$name.txt; done
touch -d "2021-03-04 05:06:07.5" lib/*.txt
# Names that hold wildcard characters but name existing files are those files.
echo "star" >'lib/st*r.txt'
echo "quest" >'lib/what?.txt'
echo "set" >'lib/[set].txt'
echo "norepeat" >lib/NOREPEAT
echo "cycle" >lib/CYCLE
echo "weekly" >lib/WEEKLY
echo "pic" >pics/sea.bmp

# Each case: name | moment | source lines (";" between) | extra block lines
# before SOURCE (";" between)
cases=(
    "seven sources|2026-12-25 12:34:56.78|lib/a.txt;lib/b.txt;lib/c.txt;lib/d.txt;lib/e.txt;lib/f.txt;lib/g.txt|"
    "seven at midnight|2026-01-01 00:00:00.00|lib/a.txt;lib/b.txt;lib/c.txt;lib/d.txt;lib/e.txt;lib/f.txt;lib/g.txt|"
    "two at evening|2026-07-04 23:59:59.99|lib/a.txt;lib/b.txt|"
    "wildcard names that exist|2026-03-01 08:15:30.07|lib/st*r.txt;lib/what?.txt;lib/[set].txt|"
    "one entry|2026-05-05 05:05:05.05|lib/st*r.txt|"
    "NOREPEAT inside the list is a file|2026-02-02 10:20:30.40|lib/NOREPEAT|"
    "keyword lines inside the list are entries|2026-06-06 06:06:06.06|lib/a.txt;OVERRIDE lib/b.txt 1/1 12/31;TARGET x;lib/c.txt|"
    "NOTIFY inside the list is an entry|2026-06-06 06:06:07.06|lib/a.txt;NOTIFY lib/b.txt;lib/c.txt|"
    "a missing source|2026-12-25 12:34:56.78|lib/a.txt;lib/gone.txt;lib/b.txt;lib/nothere.txt|"
    "a second TARGET word and trailing words|2026-09-09 09:09:09.09|lib/a.txt with words;lib/b.txt|"
    "CYCLE and WEEKLY inside the list are files|2026-04-04 04:04:04.04|lib/CYCLE;lib/WEEKLY;lib/a.txt|"
    # A file written for a later version, as this one reads it: the lines it
    # does not know (here CYCLEX and WEEKLYX; for a version before CYCLE and
    # WEEKLY, those) stand before SOURCE, where they are ignored, and the
    # pick is the random one of every version.
    "lines of a later version before SOURCE|2026-12-25 12:34:56.78|lib/a.txt;lib/b.txt;lib/c.txt|CYCLEX DAY;WEEKLYX lib/d.txt MON-SUN;NOTIFYX feh --bg-fill"
)

i=0
for entry in "${cases[@]}"; do
    i=$((i + 1))
    IFS='|' read -r name moment sources extra <<<"$entry"
    # Windows names cannot hold * or ?.
    if [[ "$sources" == *[*?]* ]] && windows_lacks "names with * or ?: $name"; then continue; fi
    IFS=';' read -r -a lines <<<"$sources"
    target=target$i.txt
    rm -f "$target"
    cfg_lines=(ZELKCFGID "TARGET $target")
    if [ -n "$extra" ]; then
        IFS=';' read -r -a extras <<<"$extra"
        cfg_lines+=("${extras[@]}")
    fi
    cfg_lines+=(SOURCE "${lines[@]}" END)
    crlf_file case$i.cfg "${cfg_lines[@]}"

    read -r _ clock <<<"$moment"
    IFS=':.' read -r hh mm ss cc <<<"$clock"
    n=$(pick "${#lines[@]}" $((10#$hh)) $((10#$mm)) $((10#$ss)) $((10#$cc)))
    chosen=${lines[$((n - 1))]%% *}
    day=$(date -d "${moment%.*}" "+  %d %b %H:%M:%S ")
    shown=$(printf '%s' "$chosen" | tr 'a-z' 'A-Z')
    if [ -f "$chosen" ]; then
        expected="${day}ZELK copied $shown to $(printf '%s' "$target" | tr 'a-z' 'A-Z')\r\n"
    else
        expected="${day}ZELK error accessing source file $shown\r\n"
    fi

    zelk_at "$moment" case$i.cfg
    expect_code "$name: exit code" 0
    same_bytes "$name: log" err.txt "$expected"
    if [ -f "$chosen" ]; then
        same_file "$name: target" "$target" "$chosen"
        same_mtime "$name: target time" "$target" "$chosen"
    else
        check "$name: no target" test ! -e "$target"
    fi
done

finish
