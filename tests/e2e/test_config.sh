# Opening and identifying the configuration file.
source "$(dirname "$0")/lib.sh"
need_faketime

at() { zelk_at "2026-12-25 12:34:56.00" "$@"; }
not_identified() {
    printf '%sZELK error-- %s fails security check\r\n%sZELK "ZELKCFGID" must appear on 1st line of cfg file\r\n%sZELK please refer to the ZELK documentation for details\r\n' \
        "$STAMP" "$1" "$STAMP" "$STAMP"
}

# Accepted identification lines (no blocks follow: a quiet run).
accepted=(
    $'ZELKCFGID\r\n'
    $'\r\n% comment\r\n\r\nZELKCFGID\r\n'
    $'\tZELKCFGID % office setup\r\n'
    $'1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nZELKCFGID\r\n'
    $'% unix line ends\nZELKCFGID\n'
    $'ZELKCFGID'
)
i=0
for text in "${accepted[@]}"; do
    i=$((i + 1))
    printf '%s' "$text" >ok$i.cfg
    at ok$i.cfg
    expect_code "accepted $i" 0
    check "accepted $i: no log line" test ! -s err.txt
done

# Rejected files: the three messages, exit code 0.
rejected=(
    ''
    $'zelkcfgid\r\n'
    $'ZELKCFGID:\r\n'
    $'ZELKCFGIDX\r\n'
    $'% ZELKCFGID\r\n'
    $'TARGET ZELKCFGID\r\n'
    $'A\x1aZELKCFGID\r\n'
)
i=0
for text in "${rejected[@]}"; do
    i=$((i + 1))
    printf '%s' "$text" >bad$i.cfg
    at bad$i.cfg
    expect_code "rejected $i" 0
    not_identified "BAD$i.CFG" >expected.txt
    same_file "rejected $i messages" err.txt expected.txt
done

# Name rules: ".CFG" only without any dot; the lower-case .cfg is found too.
printf 'ZELKCFGID\r\n' >daily.cfg
at daily
check "daily -> daily.cfg found" test ! -s err.txt
at missing
same_bytes "missing DAILY" err.txt "${STAMP}ZELK error accessing configuration file MISSING.CFG\r\n"
mkdir -p setup.dir && printf 'ZELKCFGID\r\n' >setup.dir/daily
at setup.dir/daily
check "dot in directory: name used as is" test ! -s err.txt
printf 'ZELKCFGID\r\n' >'daily.'
at 'daily.'
windows_lacks "names ending in a dot" || check "trailing dot: no extension" test ! -s err.txt

# A configuration file that cannot be opened.
mkdir -p adir.d
at adir.d
same_bytes "directory" err.txt "${STAMP}ZELK error accessing configuration file ADIR.D\r\n"
at adir.x/none.cfg
same_bytes "missing directory" err.txt "${STAMP}ZELK error accessing configuration file ADIR.X/NONE.CFG\r\n"
printf 'ZELKCFGID\r\n' >held.cfg
hold_lock held.cfg
at held.cfg
same_bytes "locked configuration" err.txt "${STAMP}ZELK error accessing configuration file HELD.CFG\r\n"
release_locks

# Hostile bytes are read in fixed memory without a crash.
head -c 200000 /dev/urandom >junk.cfg
at junk.cfg
expect_code "binary junk" 0
printf 'ZELKCFGID\r\n' >words.cfg
for i in $(seq 1 5000); do printf 'w%d ' "$i"; done >>words.cfg
at words.cfg
expect_code "5000 words" 0

finish
