# Windows only: sharing modes as the in-use test, a copy ended by force,
# Windows names, the program's own path. Run by the Windows build under wine.
source "$(dirname "$0")/lib.sh"
if [ -z "${ZELK_RUNNER:-}" ] || [ -z "${ZELK_HOLD_FILE:-}" ]; then
    echo "SKIP: only for a Windows zelk.exe (ZELK_RUNNER and ZELK_HOLD_FILE unset)"
    exit 77
fi
need_faketime


echo "one" >s1.txt
echo "old" >t.txt
crlf_file one.cfg ZELKCFGID "TARGET t.txt" SOURCE s1.txt END

# A reader that shares reading: the source is still copied, but the target
# cannot be replaced (the copy shares nothing), though its probe passes.
hold_lock s1.txt -s
zelk_at "$XMAS" one.cfg
expect_code "shared reader on the source" 0
same_bytes "source shared for reading: copied" err.txt "${STAMP}ZELK copied S1.TXT to T.TXT\r\n"
same_file "target is the source" t.txt s1.txt
release_locks
echo "old" >t.txt
hold_lock t.txt -s
zelk_at "$XMAS" one.cfg
expect_code "shared reader on the target" 162
same_bytes "shared reader on the target: stop line" out.txt "${SIGNON}Runtime error 162 at 0004:0040.\r\n"
same_bytes "shared reader on the target: target kept" t.txt 'old\n'
release_locks

# A copy ended by force: the temporary file goes with the process.
echo "old" >t.txt
said=$(mktemp /tmp/zelk-said.XXXXXX)
$ZELK_RUNNER "$ZELK_HOLD_FILE" -r t.txt </dev/null >"$said" 2>&1 &
pid=$!
for i in $(seq 1 200); do grep -q replacing "$said" && break; sleep 0.05; done
check "copy under way has a temporary file" test -n "$(ls -A | grep '^\.t\.txt\.zelk-' || true)"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
rm -f "$said"
left=
for i in $(seq 1 100); do
    left=$(ls -A | grep '^\.t\.txt\.zelk-' || true)
    [ -z "$left" ] && break
    sleep 0.05
done
check "killed copy: no temporary file [$left]" test -z "$left"
same_bytes "killed copy: target kept" t.txt 'old\n'

# Backslashes and drive letters are names as Windows reads them.
mkdir -p sub
winwork="Z:$(printf '%s' "$WORK" | tr / '\\')"
crlf_file names.cfg ZELKCFGID "TARGET sub\\back.txt" SOURCE s1.txt END \
    "TARGET $winwork\\sub\\drive.txt" SOURCE "$winwork\\s1.txt" END
zelk_at "$XMAS" names.cfg
expect_code "Windows names" 0
upper=$(printf '%s' "$winwork" | tr a-z A-Z)
same_bytes "Windows names reported" err.txt \
    "${STAMP}ZELK copied S1.TXT to SUB\\\\BACK.TXT\r\n${STAMP}ZELK copied ${upper//\\/\\\\}\\\\S1.TXT to ${upper//\\/\\\\}\\\\SUB\\\\DRIVE.TXT\r\n"
same_file "backslash target" sub/back.txt s1.txt
same_file "drive letter target" sub/drive.txt s1.txt

# The usage screen names the program as Windows does.
zelk
exe="Z:$(printf '%s' "$ZELK_EXE" | tr / '\\')"
check "usage names $exe" grep -qF "(executed from $exe)" out.txt

finish
