# Source folders and patterns, and NOREPEAT: whole runs over real folders at
# a stopped clock, so that every pick is known.
source "$(dirname "$0")/lib.sh"
need_faketime

# draws COUNT HH MM SS CC [N]: the first N (default 1) entries, from 1, that
# the generator draws among COUNT entries at that time of day.
draws() {
    local count=$1 seed=$((($4 << 24) + ($5 << 16) + ($2 << 8) + $3)) n=${6:-1} out=()
    while ((n-- > 0)); do
        seed=$(((seed * 134775813 + 1) & 0xFFFFFFFF))
        out+=($((((seed >> 16) % count) + 1)))
    done
    echo "${out[@]}"
}
upper() { printf '%s' "$1" | tr 'a-z' 'A-Z'; }

# --- A folder of pictures ----------------------------------------------------
mkdir -p pics/sub pics/.thumbs
names=(Beach.jpg a10.jpg a2.jpg b.png c.jpg "with blank.jpg" zz.gif)
for name in "${names[@]}"; do printf 'picture %s\n' "$name" >"pics/$name"; done
touch -d "2024-06-01 10:00:00.25" pics/*.*
echo hidden >pics/.secret.jpg
echo thumb >pics/.thumbs/t.jpg
echo deeper >pics/sub/deep.jpg
# Byte order of the files: upper case before lower, "a10" before "a2".
sorted=(Beach.jpg a10.jpg a2.jpg b.png c.jpg "with blank.jpg" zz.gif)
LINK=
if ! windows_lacks "symbolic links and FIFOs"; then
    echo outside >outside.jpg
    ln -s ../outside.jpg pics/link.jpg    # a link to a file counts
    ln -s sub pics/dirlink                # a link to a folder does not
    ln -s nowhere pics/dangling.jpg       # nor a dangling one
    mkfifo pics/fifo.jpg                  # nor a FIFO
    sorted=(Beach.jpg a10.jpg a2.jpg b.png c.jpg link.jpg "with blank.jpg" zz.gif)
    LINK="link.jpg "
fi
# The separator put between a folder named without one and its files, as
# the expected texts below write it (printf %b reads them).
SEP=/
[ -z "${ZELK_RUNNER:-}" ] || SEP='\\'

# Every moment picks the entry the generator names among the folder's files.
for moment in "$XMAS" "2026-01-01 00:00:00.00" "2026-07-04 23:59:59.99" "2026-03-03 06:15:00.00"; do
    crlf_file folder.cfg ZELKCFGID "TARGET wall.jpg" SOURCE pics END
    read -r _ clock <<<"$moment"
    IFS=':.' read -r hh mm ss cc <<<"$clock"
    n=$(draws ${#sorted[@]} $((10#$hh)) $((10#$mm)) $((10#$ss)) $((10#$cc)))
    chosen="pics$SEP${sorted[$((n - 1))]}"
    zelk_at "$moment" folder.cfg
    stamp=$(date -d "${moment%.*}" "+  %d %b %H:%M:%S ")
    expect_code "folder at $moment" 0
    same_bytes "folder at $moment: log" err.txt "${stamp}ZELK copied $(upper "$chosen") to WALL.JPG\r\n"
    same_file "folder at $moment: target" wall.jpg "pics/${sorted[$((n - 1))]}"
    same_mtime "folder at $moment: time" wall.jpg "pics/${sorted[$((n - 1))]}"
done

# Each form of entry, alone in a block at 12:34:56.78: the entries it stands
# for, in order. The pick names one of them.
entry_cases=(
    "pics/|Beach.jpg a10.jpg a2.jpg b.png c.jpg ${LINK}with?blank.jpg zz.gif"
    "pics/*.jpg|Beach.jpg a10.jpg a2.jpg c.jpg ${LINK}with?blank.jpg"
    "pics/a?*|a10.jpg a2.jpg"
    "pics/[!a-z]*|Beach.jpg"
    "pics/[a-c]*.*|a10.jpg a2.jpg b.png c.jpg"
)
if [ -n "${ZELK_RUNNER:-}" ]; then
    # Windows compares names case-blind, as `dir` does: Beach.jpg is among
    # the names from a to c, and none begins outside a to z.
    entry_cases[3]="pics/[!c-z]*|Beach.jpg a10.jpg a2.jpg b.png"
    entry_cases[4]="pics/[a-c]*.*|Beach.jpg a10.jpg a2.jpg b.png c.jpg"
fi
i=0
for entry in "${entry_cases[@]}"; do
    i=$((i + 1))
    IFS='|' read -r line expected <<<"$entry"
    read -r -a list <<<"$expected"
    n=$(draws ${#list[@]} 12 34 56 78)
    chosen="pics/${list[$((n - 1))]//\?/ }"
    crlf_file entry$i.cfg ZELKCFGID "TARGET entry$i.jpg" SOURCE "$line" END
    zelk_at "$XMAS" entry$i.cfg
    same_bytes "entry $line: log" err.txt "${STAMP}ZELK copied $(upper "$chosen") to ENTRY$i.JPG\r\n"
    same_file "entry $line: target" entry$i.jpg "$chosen"
done

# Lines mix: a file, a pattern and a folder give one list, each in its place.
mkdir -p more
echo m1 >more/m1.txt
echo m2 >more/m2.txt
echo single >single.txt
crlf_file mix.cfg ZELKCFGID "TARGET mix.txt" SOURCE single.txt "pics/*.png" more END
mixed=(single.txt pics/b.png "more${SEP}m1.txt" "more${SEP}m2.txt")
n=$(draws 4 12 34 56 78)
zelk_at "$XMAS" mix.cfg
same_bytes "mixed list" err.txt "${STAMP}ZELK copied $(upper "${mixed[$((n - 1))]}") to MIX.TXT\r\n"

# An existing file whose name holds wildcards is that file.
echo "literal" >'pics/[x].txt'
crlf_file literal.cfg ZELKCFGID "TARGET literal.txt" SOURCE 'pics/[x].txt' END
zelk_at "$XMAS" literal.cfg
same_bytes "a file named with wildcards" err.txt "${STAMP}ZELK copied PICS/[X].TXT to LITERAL.TXT\r\n"
rm 'pics/[x].txt'

# Nothing matched: no entry. A block left with none is reported, the next
# block still runs.
mkdir -p emptydir
crlf_file none.cfg ZELKCFGID "TARGET none.txt" SOURCE "pics/*.bmp" emptydir "gone/*.jpg" END \
    "TARGET after.txt" SOURCE single.txt END
zelk_at "$XMAS" none.cfg
same_bytes "nothing matched" err.txt \
    "${STAMP}ZELK no SOURCE file for target NONE.TXT\r\n${STAMP}ZELK copied SINGLE.TXT to AFTER.TXT\r\n"
check "nothing matched: no target" test ! -e none.txt

# Two blocks with the same number of entries in the same hundredth pick the
# same entry; a run at the same time of day on another day picks it again.
mkdir -p two
for k in $(seq 1 ${#sorted[@]}); do echo "two $k" >two/t$k.txt; done
crlf_file alike.cfg ZELKCFGID "TARGET alike1.txt" SOURCE pics END "TARGET alike2.txt" SOURCE two END
zelk_at "$XMAS" alike.cfg
n=$(draws ${#sorted[@]} 12 34 56 78)
same_bytes "same count, same hundredth" err.txt \
    "${STAMP}ZELK copied $(upper "pics$SEP${sorted[$((n - 1))]}") to ALIKE1.TXT\r\n${STAMP}ZELK copied TWO${SEP}T$n.TXT to ALIKE2.TXT\r\n"
zelk_at "2027-02-14 12:34:56.78" alike.cfg
same_bytes "another day, same time" err.txt \
    "  14 Feb 12:34:56 ZELK copied $(upper "pics$SEP${sorted[$((n - 1))]}") to ALIKE1.TXT\r\n  14 Feb 12:34:56 ZELK copied TWO${SEP}T$n.TXT to ALIKE2.TXT\r\n"

# Names found in a folder reach the file system whole, past 80 characters;
# the log line alone is cut at 255.
long_dir=$(printf 'd%.0s' $(seq 1 70))
long_name=$(printf 'n%.0s' $(seq 1 200)).txt
mkdir -p "$long_dir"
echo "long" >"$long_dir/$long_name"
crlf_file long.cfg ZELKCFGID "TARGET long.txt" SOURCE "$long_dir" END
zelk_at "$XMAS" long.cfg
same_file "a long name is copied" long.txt "$long_dir/$long_name"
line=$(printf '%sZELK copied %s%b%s to LONG.TXT' "$STAMP" "$(upper "$long_dir")" "$SEP" "$(upper "$long_name")")
line=${line:0:255}
same_bytes "a long name: log line cut at 255" err.txt "${line//\\/\\\\}\r\n"

# --- NOREPEAT --------------------------------------------------------------------
mkdir -p quotes
for k in 1 2 3 4 5; do printf 'quote %s\n' "$k" >quotes/q$k.txt; done
touch -d "2025-01-01 00:00:00" quotes/*
read -r first second third <<<"$(draws 5 12 34 56 78 3)"
crlf_file plain.cfg ZELKCFGID "TARGET motd.txt" SOURCE quotes END
crlf_file norepeat.cfg ZELKCFGID "TARGET motd.txt" NOREPEAT SOURCE quotes END
rm -f motd.txt
zelk_at "$XMAS" norepeat.cfg
same_bytes "NOREPEAT, no target yet: the first draw" err.txt "${STAMP}ZELK copied QUOTES${SEP}Q$first.TXT to MOTD.TXT\r\n"
# Without NOREPEAT the same moment copies the same file again.
zelk_at "$XMAS" plain.cfg
same_bytes "without NOREPEAT: a repeat" err.txt "${STAMP}ZELK copied QUOTES${SEP}Q$first.TXT to MOTD.TXT\r\n"
# With it, the generator draws on until a different file comes up.
expected=$second
[ "$second" != "$first" ] || expected=$third
zelk_at "$XMAS" norepeat.cfg
same_bytes "NOREPEAT: drawn again" err.txt "${STAMP}ZELK copied QUOTES${SEP}Q$expected.TXT to MOTD.TXT\r\n"
same_file "NOREPEAT: target" motd.txt quotes/q$expected.txt

# Size and time alike but other bytes: no repeat, the first draw stands.
cp -p quotes/q$first.txt motd.txt
printf 'quote X\n' >motd.txt && touch -r quotes/q$first.txt motd.txt
zelk_at "$XMAS" norepeat.cfg
same_bytes "same size and time, other bytes" err.txt "${STAMP}ZELK copied QUOTES${SEP}Q$first.TXT to MOTD.TXT\r\n"
# The same bytes at another time: no repeat either.
cp quotes/q$first.txt motd.txt && touch -d "2020-02-02" motd.txt
zelk_at "$XMAS" norepeat.cfg
same_bytes "same bytes, other time" err.txt "${STAMP}ZELK copied QUOTES${SEP}Q$first.TXT to MOTD.TXT\r\n"

# Every entry holds what the target holds: the last of SourceCount draws.
mkdir -p same
for k in 1 2 3; do echo same >same/s$k.txt; done
touch -d "2025-01-01" same/*
cp -p same/s1.txt same.txt
crlf_file same.cfg ZELKCFGID "TARGET same.txt" NOREPEAT SOURCE same END
last=$(draws 3 12 34 56 78 3 | awk '{print $3}')
zelk_at "$XMAS" same.cfg
same_bytes "all alike: the last draw" err.txt "${STAMP}ZELK copied SAME${SEP}S$last.TXT to SAME.TXT\r\n"

# An override in force is copied even when the target holds it already.
cp -p quotes/q1.txt motd.txt
crlf_file over.cfg ZELKCFGID "TARGET motd.txt" NOREPEAT "OVERRIDE quotes/q1.txt 12/24 12/26" SOURCE quotes END
zelk_at "$XMAS" over.cfg
same_bytes "override under NOREPEAT" err.txt "${STAMP}ZELK [OVERRIDE] copied QUOTES/Q1.TXT to MOTD.TXT\r\n"

# After SOURCE, NOREPEAT is a source entry like any other line.
echo "a file named NOREPEAT" >NOREPEAT
crlf_file late.cfg ZELKCFGID "TARGET late.txt" SOURCE NOREPEAT END
zelk_at "$XMAS" late.cfg
same_bytes "NOREPEAT after SOURCE is an entry" err.txt "${STAMP}ZELK copied NOREPEAT to LATE.TXT\r\n"
# A NOREPEAT line lasts for its own block only.
cp -p quotes/q$first.txt motd.txt
crlf_file next.cfg ZELKCFGID "TARGET other.txt" NOREPEAT SOURCE single.txt END "TARGET motd.txt" SOURCE quotes END
zelk_at "$XMAS" next.cfg
same_bytes "NOREPEAT belongs to one block" err.txt \
    "${STAMP}ZELK copied SINGLE.TXT to OTHER.TXT\r\n${STAMP}ZELK copied QUOTES${SEP}Q$first.TXT to MOTD.TXT\r\n"

# --- More than 65,535 files ----------------------------------------------------
# The files kept are the first 65,535 in byte order, whatever the directory's
# own order: tmpfs lists the newest first, so the first files made come last.
if [ -z "${ZELK_RUNNER:-}" ]; then
    shm=$(mktemp -d /dev/shm/zelk-huge.XXXXXX)
    huge=$shm/huge
    mkdir "$huge"
    (cd "$huge" && seq -f "f%05g" 0 65539 | xargs touch)
    check "65,540 files: the directory lists the last made first" \
        test "$(ls -U "$huge" | head -n 1)" = f65539
    crlf_file huge.cfg ZELKCFGID "TARGET huge.txt" SOURCE "$huge" single.txt END
    zelk_at "$XMAS" huge.cfg
    expect_code "65,540 files" 0
    read -r -a seq <<<"$(draws 65535 12 34 56 78 1)"
    check "65,540 files: the copy" grep -q \
        "ZELK copied $(upper "$huge/f$(printf %05d $((seq[0] - 1)))") to HUGE.TXT" err.txt
    zelk --check huge.cfg --at "12/25 12:34"
    expect_code "65,540 files: check warns" 1
    check "65,540 files: the folder" grep -q \
        "^huge.cfg:4: note: folder $huge holds 65535 files: $huge/f00000, $huge/f00001, $huge/f00002 and 65532 more$" out.txt
    # The pick among them is the one byte order gives the drawn index.
    read -r -a seq <<<"$(draws 65535 12 34 0 0 1)"
    check "65,540 files: the pick" grep -q "that is $huge/f$(printf %05d $((seq[0] - 1)))\$" out.txt
    check "65,540 files: the rest ignored" \
        grep -qx "huge.cfg:4: warning: folder $huge holds more than 65,535 files: the rest are ignored" out.txt
    check "65,540 files: no room for the next line" \
        grep -qx "huge.cfg:5: warning: more than 65,535 entries in the block: the files from here on are ignored" out.txt
    check "65,540 files: the count" grep -q "2 sources giving 65535 entries" out.txt
    rm -rf "$shm"
fi

# --- --check ---------------------------------------------------------------------
# What each folder and pattern stands for, and what a run copies at the moment.
crlf_file checked.cfg ZELKCFGID "TARGET wall.jpg" NOREPEAT SOURCE pics "pics/*.bmp" END
# The target holds what the first draw names: NOREPEAT draws on.
read -r -a seq <<<"$(draws ${#sorted[@]} 12 34 0 0 ${#sorted[@]})"
held=${seq[0]}
for n in "${seq[@]}"; do [ "$n" = "$held" ] || { taken=$n; break; }; done
cp -p "pics/${sorted[$((held - 1))]}" wall.jpg
zelk --check checked.cfg --at "12/25 12:34"
expect_code "check of a folder" 1
same_bytes "check of a folder: report" out.txt \
"checked.cfg: note: checking a run at 12/25 12:34
checked.cfg:5: note: folder pics holds ${#sorted[@]} files: pics${SEP}Beach.jpg, pics${SEP}a10.jpg, pics${SEP}a2.jpg and $((${#sorted[@]} - 3)) more
checked.cfg:6: warning: pattern pics/*.bmp matches no file: it adds no entry
checked.cfg:2: note: block of lines 2-7: target wall.jpg, 2 sources giving ${#sorted[@]} entries; a run copies a random pick among ${#sorted[@]} entries; at 12:34:00.00 that is pics${SEP}${sorted[$((taken - 1))]} (NOREPEAT passes over pics${SEP}${sorted[$((held - 1))]}, which the target holds)
checked.cfg: 1 warning
"
# A run at that moment copies what the check said.
zelk_at "2026-12-25 12:34:00.00" checked.cfg
same_bytes "the run agrees with the check" err.txt \
    "  25 Dec 12:34:00 ZELK copied $(upper "pics${SEP}${sorted[$((taken - 1))]}") to WALL.JPG\r\n"

finish
