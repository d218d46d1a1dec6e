# Whole runs: target blocks, override windows, the pick, the probes and the copy.
source "$(dirname "$0")/lib.sh"
need_nobody
need_faketime

JULY="2026-07-01 12:34:56.78"
J="  01 Jul 12:34:56 "

mkdir -p boot pics
echo "xmas" >boot/xmas.bat
echo "plain" >boot/plain.bat
echo "games" >boot/games.bat
echo "sea" >pics/sea.bmp
crlf_file example.cfg \
    "ZELKCFGID" \
    "% start-up files" \
    "TARGET autoexec.bat" \
    "Override boot/xmas.bat 12/20 12/26" \
    "SOURCE" \
    "boot/plain.bat" \
    "" \
    "boot/games.bat with sound" \
    "END" \
    "" \
    "target logo.bmp" \
    "source" \
    "pics/sea.bmp" \
    "end"

# The override in force: its file is copied, the list is not read.
zelk_at "$XMAS" example
expect_code "example at Christmas" 0
same_bytes "example at Christmas: log" err.txt \
    "${STAMP}ZELK [OVERRIDE] copied BOOT/XMAS.BAT to AUTOEXEC.BAT\r\n${STAMP}ZELK copied PICS/SEA.BMP to LOGO.BMP\r\n"
same_file "autoexec.bat is the override" autoexec.bat boot/xmas.bat
same_file "logo.bmp is the only source" logo.bmp pics/sea.bmp

# Out of force: 12:34:56.78 picks entry 2 of 2 (high half 51415 mod 2 = 1).
zelk_at "$JULY" example
same_bytes "example in July: log" err.txt \
    "${J}ZELK copied BOOT/GAMES.BAT to AUTOEXEC.BAT\r\n${J}ZELK copied PICS/SEA.BMP to LOGO.BMP\r\n"
same_file "autoexec.bat is games.bat" autoexec.bat boot/games.bat

# The pick at a stopped clock: with 4 sources entry 4, with 5 entry 1.
for i in 1 2 3 4 5; do echo "source $i" >s$i.txt; done
crlf_file pick.cfg ZELKCFGID \
    "TARGET four.txt" SOURCE s1.txt s2.txt s3.txt s4.txt END \
    "TARGET five.txt" SOURCE s1.txt s2.txt s3.txt s4.txt s5.txt END
zelk_at "$XMAS" pick.cfg
same_bytes "pick log" err.txt "${STAMP}ZELK copied S4.TXT to FOUR.TXT\r\n${STAMP}ZELK copied S1.TXT to FIVE.TXT\r\n"
zelk_at "2026-01-01 00:00:00.00" pick.cfg
same_bytes "pick at midnight is entry 1" err.txt \
    "  01 Jan 00:00:00 ZELK copied S1.TXT to FOUR.TXT\r\n  01 Jan 00:00:00 ZELK copied S1.TXT to FIVE.TXT\r\n"

# Names reach the file system as written and are shown upper-cased.
mkdir -p Out
crlf_file case.cfg ZELKCFGID "TARGET Out/Motd.txt" SOURCE s2.txt END
zelk_at "$XMAS" case.cfg
same_file "mixed-case target written" Out/Motd.txt s2.txt
same_bytes "mixed-case names reported upper-cased" err.txt "${STAMP}ZELK copied S2.TXT to OUT/MOTD.TXT\r\n"

# Copies keep every byte and the source's times to the nanosecond.
for size in 0 1 32768 100000 1048577; do
    head -c "$size" /dev/urandom >src-$size.bin
    touch -d "2020-01-02 03:04:05.123456789" src-$size.bin
    head -c 200000 /dev/urandom >dst-$size.bin   # longer than every source
    crlf_file copy-$size.cfg ZELKCFGID "TARGET dst-$size.bin" SOURCE src-$size.bin END
    zelk_at "$XMAS" copy-$size.cfg
    # Before anything reads the copy (a read moves its access time on).
    check "atime of $size-byte copy" test "$(stat -c %.${TIME_DIGITS}X dst-$size.bin)" = "$(date -d "2020-01-02 03:04:05.123456789" +%s.%${TIME_DIGITS}N)"
    same_file "copy of $size bytes" dst-$size.bin src-$size.bin
    same_mtime "mtime of $size-byte copy" dst-$size.bin src-$size.bin
done

# Permission bits of an existing target are kept; a new target gets 0666 less the umask.
echo old >perm.txt && chmod 0640 perm.txt
crlf_file perm.cfg ZELKCFGID "TARGET perm.txt" SOURCE s3.txt END "TARGET fresh.txt" SOURCE s3.txt END
(umask 022 && zelk_at "$XMAS" perm.cfg)
if ! windows_lacks "permission bits"; then
    check "mode kept" test "$(stat -c %a perm.txt)" = 640
    check "new target mode" test "$(stat -c %a fresh.txt)" = 644
fi
check "no temporary file left" test -z "$(ls -A | grep zelk- || true)"

# A symbolic link as target: the file it points to is replaced, the link stays.
mkdir -p real && echo old >real/pointee.txt && ln -sf real/pointee.txt link.txt
crlf_file link.cfg ZELKCFGID "TARGET link.txt" SOURCE s5.txt END
zelk_at "$XMAS" link.cfg
check "link stays a link" test -L link.txt
same_file "pointee replaced" real/pointee.txt s5.txt

# Source reports: missing, in use; the run goes on with the next block.
echo keep >t1.txt
crlf_file src.cfg ZELKCFGID \
    "TARGET t1.txt" SOURCE gone.txt END \
    "TARGET t1.txt" SOURCE held.txt END \
    "TARGET t2.txt" SOURCE s1.txt END
echo held >held.txt
hold_lock held.txt
zelk_at "$XMAS" src.cfg
same_bytes "source reports" err.txt \
    "${STAMP}ZELK error accessing source file GONE.TXT\r\n${STAMP}ZELK source file HELD.TXT in use\r\n${STAMP}ZELK copied S1.TXT to T2.TXT\r\n"
same_bytes "target kept after source failures" t1.txt 'keep\n'
release_locks

# Target probes: each failure ends the run with exit code 0; later blocks untouched.
mkdir -p adir
echo held >busy.txt
probe() {  # probe DESCRIPTION TARGET EXPECTED-REPORT
    rm -f after.txt
    crlf_file probe.cfg ZELKCFGID "TARGET $2" SOURCE s1.txt END "TARGET after.txt" SOURCE s1.txt END
    zelk_at "$XMAS" probe.cfg
    expect_code "$1: exit code" 0
    same_bytes "$1: report" err.txt "${STAMP}$3\r\n"
    check "$1: later block untouched" test ! -e after.txt
}
probe "missing directory" nodir/t.txt "ZELK error accessing target file NODIR/T.TXT"
probe "directory as target" adir "ZELK error accessing target file ADIR"
hold_lock busy.txt
probe "target in use" busy.txt "ZELK target file BUSY.TXT in use"
same_bytes "busy target untouched" busy.txt 'held\n'
release_locks
rm -f new.txt
crlf_file new.cfg ZELKCFGID "TARGET new.txt" SOURCE s1.txt END
zelk_at "$XMAS" new.cfg
same_file "missing target created" new.txt s1.txt

# Blocks without a target or without sources are reported and skipped.
crlf_file odd.cfg ZELKCFGID SOURCE s1.txt END "TARGET" SOURCE s1.txt END \
    "TARGET none.txt" "OVERRIDE x.txt 12/30 1/2" SOURCE END "TARGET t3.txt" SOURCE s4.txt END
zelk_at "$XMAS" odd.cfg
same_bytes "odd blocks" err.txt \
    "${STAMP}ZELK error-- block without TARGET file skipped\r\n${STAMP}ZELK error-- block without TARGET file skipped\r\n${STAMP}ZELK no SOURCE file for target NONE.TXT\r\n${STAMP}ZELK copied S4.TXT to T3.TXT\r\n"
check "no target none.txt" test ! -e none.txt

# A block without END at the end of the file is acted on, unless blank lines follow.
printf 'ZELKCFGID\nTARGET tail.txt\nSOURCE\ns1.txt' >tail1.cfg
zelk_at "$XMAS" tail1.cfg
same_bytes "block closed by end of file" err.txt "${STAMP}ZELK copied S1.TXT to TAIL.TXT\r\n"
printf 'ZELKCFGID\nTARGET tail2.txt\nSOURCE\ns1.txt\n\n' >tail2.cfg
zelk_at "$XMAS" tail2.cfg
check "trailing blank line: not acted on" test ! -s err.txt
check "trailing blank line: no copy" test ! -e tail2.txt

# Unprivileged runs: a read-only source is copied; an unwritable target stops the run.
mkdir -p np && chmod 0777 np
echo "read only" >np/ro-src.txt && chmod 0444 np/ro-src.txt
echo "old" >np/ro-dst.txt && chmod 0444 np/ro-dst.txt
# On Windows another user's file in a folder others may write is no target
# the run writes at all (test_windows shows it): the read-only attribute
# refuses it here.
[ -n "${ZELK_RUNNER:-}" ] || chown 65534:65534 np/ro-dst.txt
crlf_file np/a.cfg ZELKCFGID "TARGET out.txt" SOURCE ro-src.txt END
crlf_file np/b.cfg ZELKCFGID "TARGET ro-dst.txt" SOURCE ro-src.txt END "TARGET later.txt" SOURCE ro-src.txt END
(cd np && as_nobody env LD_PRELOAD=$FAKETIME_LIB FAKETIME="${XMAS}5" "$ZELK" a.cfg </dev/null >../out.txt 2>../err.txt)
same_file "read-only source copied" np/out.txt np/ro-src.txt
(cd np && as_nobody "$ZELK" b.cfg </dev/null >../out.txt 2>../err.txt)
CODE=$?
expect_code "unwritable target" 5
same_bytes "unwritable target: stop line" out.txt \
    "${SIGNON}Runtime error 005 at 0004:0040.\r\n"
same_bytes "unwritable target unchanged" np/ro-dst.txt 'old\n'
check "no later copy" test ! -e np/later.txt
check "no temporary file in np" test -z "$(ls -A np | grep zelk- || true)"

# A full disk mid-copy: Runtime error 101, old target intact, no temporary file.
if windows_lacks "a full disk in a private mount: wineserver opens the files outside it"; then
    :
elif unshare -m true 2>/dev/null; then
    mkdir -p small && head -c 1000000 /dev/urandom >big.bin
    unshare -m bash -c '
        mount -t tmpfs -o size=64k tmpfs small || exit 9
        echo old >small/t.txt
        printf "ZELKCFGID\r\nTARGET small/t.txt\r\nSOURCE\r\nbig.bin\r\nEND\r\n" >full.cfg
        "$0" full.cfg >out.txt 2>err.txt
        echo $? >code.txt
        cat small/t.txt >old.txt
        ls -A small >left.txt' "$ZELK"
    CODE=$(cat code.txt)
    expect_code "full disk" 101
    check "full disk: stop line" grep -q "^Runtime error 101 at 0004:00[57]0\.$(printf '\r')\$" out.txt
    same_bytes "full disk: old target intact" old.txt 'old\n'
    same_bytes "full disk: no temporary file" left.txt 't.txt\n'
else
    fail "full disk: no private mount namespace here (unshare -m needs root)"
fi

finish
