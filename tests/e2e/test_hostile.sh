# Hostile input: binary junk, NUL bytes, a line of 64 MiB (1 GiB with
# ZELK_LONG_TESTS=1) without a line end, a line of 100,000 words, 100,000
# sources in one block, names of 80 and 81 characters and names with bytes
# 128 to 255. Every run must end the way it
# is documented, and its peak resident set must stay flat.
source "$(dirname "$0")/lib.sh"
need_faketime
# GNU time measures the peak resident set.
need_tool "GNU time (Debian package time)" test -x /usr/bin/time
export LC_ALL=C

MOMENT=$XMAS
RSS_LIMIT_KB=16384
# Above the smallest run: the input must not be held in memory.
RSS_GROWTH_KB=2048
if [ "${ZELK_LONG_TESTS:-0}" = 1 ]; then
    BIG_BYTES=$((1024 * 1024 * 1024))
else
    BIG_BYTES=$((64 * 1024 * 1024))
fi
PEAKS=()

# measured NAME ARGS...: zelk with the clock stopped at MOMENT; console in
# err.txt, its peak resident set (the kernel's maximum RSS of the child, as
# GNU time reports it) in PEAK_KB.
measured() {
    local name=$1
    shift
    LD_PRELOAD=$FAKETIME_LIB FAKETIME="${MOMENT}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        /usr/bin/time -f %M -o rss.txt "$ZELK" "$@" </dev/null >out.txt 2>err.txt
    CODE=$?
    # GNU time puts a line on a failing status before the figure.
    PEAK_KB=$(tail -n 1 rss.txt)
    PEAKS+=("$name ${PEAK_KB}")
    CHECKS=$((CHECKS + 1))
    if [ "$PEAK_KB" -ge "$RSS_LIMIT_KB" ]; then
        fail "$name: peak RSS ${PEAK_KB} KiB, limit $RSS_LIMIT_KB KiB"
    fi
    if [ -n "${BASE_KB:-}" ]; then
        CHECKS=$((CHECKS + 1))
        [ "$PEAK_KB" -le $((BASE_KB + RSS_GROWTH_KB)) ] ||
            fail "$name: peak RSS ${PEAK_KB} KiB grew beyond ${BASE_KB} + $RSS_GROWTH_KB KiB"
    fi
    if [ "$CODE" -ge 128 ]; then fail "$name: killed by signal $((CODE - 128))"; fi
}

# expect_run NAME CONSOLE-TEXT: exit code 0, the sign-on, the console bytes.
expect_run() {
    expect_code "$1: exit code" 0
    same_bytes "$1: standard output" out.txt "$SIGNON"
    same_bytes "$1: console" err.txt "$2"
}

# junk FILE BYTES SEED: deterministic pseudo-random bytes 0 to 255 except
# 26, the text end mark that would hide the rest of the file.
junk() {
    awk -v n="$2" -v seed="$3" 'BEGIN {
        srand(seed)
        for (i = 0; i < n; i++) { c = int(rand() * 256); if (c == 26) c = 0; printf "%c", c }
    }' >"$1"
}

printf 'source a\n' >a.txt
printf 'override b\n' >b.txt

# The smallest run, for comparison.
printf 'ZELKCFGID\nTARGET base.out\nSOURCE\na.txt\nEND\n' >base.cfg
measured base base.cfg
expect_run "base" "${STAMP}ZELK copied A.TXT to BASE.OUT\r\n"
BASE_KB=$PEAK_KB

# --- Binary junk -------------------------------------------------------------
junk junk.cfg $((1024 * 1024)) 7
measured "junk" junk.cfg
expect_run "junk without identification" \
    "${STAMP}ZELK error-- JUNK.CFG fails security check\r\n${STAMP}ZELK \"ZELKCFGID\" must appear on 1st line of cfg file\r\n${STAMP}ZELK please refer to the ZELK documentation for details\r\n"

# Junk lines as a source list: every one is a name that reaches no file.
{ printf 'ZELKCFGID\r\nTARGET junk-target.txt\r\nSOURCE\r\n'; cat junk.cfg; printf '\r\nEND\r\n'; } >junklist.cfg
measured "junk sources" junklist.cfg
expect_code "junk sources: exit code" 0
check "junk sources: one report of a source not reached" \
    grep -qa "^${STAMP}ZELK error accessing source file " err.txt
# (Counted as line ends: grep would take a NUL byte in a name for one.)
check "junk sources: one line" test "$(tr -cd '\n' <err.txt | wc -c)" = 1
check "junk sources: no target made" test ! -e junk-target.txt

# Junk lines in a block that has no target.
{ printf 'ZELKCFGID\r\n'; cat junk.cfg; printf '\r\nEND\r\n'; } >junkblock.cfg
measured "junk block" junkblock.cfg
expect_run "junk block" "${STAMP}ZELK error-- block without TARGET file skipped\r\n"

# --- NUL bytes ---------------------------------------------------------------
# A source holding every byte value is copied byte for byte.
# (One printf makes the 256 escapes, one more turns them into the bytes.)
# shellcheck disable=SC2059
printf "$(printf '\\%03o' $(seq 0 255))" >bytes.bin
for i in $(seq 1 64); do cat bytes.bin; done >allbytes.bin
rm bytes.bin
# (nuls.cfg: on Windows nul.cfg is the NUL device.)
printf 'ZELKCFGID\n\000\000\000\nTARGET bin.out\n\000 %% NUL line\nSOURCE\nallbytes.bin\nEND\n' >nuls.cfg
measured "NUL lines" nuls.cfg
expect_run "NUL lines" "${STAMP}ZELK copied ALLBYTES.BIN to BIN.OUT\r\n"
same_file "every byte value copied" bin.out allbytes.bin
check "copy has 16 KiB" test "$(stat -c %s bin.out)" = 16384

# A NUL behind the keyword makes another word.
printf 'ZELKCFGID\000\nTARGET x.out\nSOURCE\na.txt\nEND\n' >nulid.cfg
measured "NUL in identification" nulid.cfg
expect_run "NUL in identification" \
    "${STAMP}ZELK error-- NULID.CFG fails security check\r\n${STAMP}ZELK \"ZELKCFGID\" must appear on 1st line of cfg file\r\n${STAMP}ZELK please refer to the ZELK documentation for details\r\n"
check "NUL in identification: nothing copied" test ! -e x.out

# A NUL inside a name: no file has that name, and the part before the NUL,
# which is all the system would see, is never used in its place. The report
# shows the NUL as "?".
printf 'ZELKCFGID\nTARGET nul-src.out\nSOURCE\na.txt\000b\nEND\nTARGET cut\000x.out\nSOURCE\na.txt\nEND\n' >nulname.cfg
measured "NUL in names" nulname.cfg
expect_run "NUL in names" \
    "${STAMP}ZELK error accessing source file A.TXT?B\r\n${STAMP}ZELK error accessing target file CUT?X.OUT\r\n"
check "NUL in a source name: no copy" test ! -e nul-src.out
check "NUL in a target name: the cut name not made" test ! -e cut

# --- A long line without a line end -----------------------------------------
# Sparse: a hole reads as NUL bytes, which are ordinary characters of a line.
truncate -s "$BIG_BYTES" bighead.cfg
printf '\nZELKCFGID\nTARGET big.out\nSOURCE\na.txt\nEND\n' >>bighead.cfg
measured "long line before the identification" bighead.cfg
expect_run "long head line" "${STAMP}ZELK copied A.TXT to BIG.OUT\r\n"
same_file "long head line: copy" big.out a.txt
rm -f bighead.cfg

printf 'ZELKCFGID\n' >bigtail.cfg
truncate -s $((BIG_BYTES + 10)) bigtail.cfg
measured "long last line" bigtail.cfg
expect_run "long last line" "${STAMP}ZELK error-- block without TARGET file skipped\r\n"
rm -f bigtail.cfg

# --- A line of 100,000 words -------------------------------------------------
words=$(yes ' w' | head -n 100000 | tr -d '\n')
{
    printf 'ZELKCFGID\n'
    printf 'TARGET out1.txt%s\n' "$words"
    printf 'OVERRIDE b.txt 1/1 12/31 0:00 23:59%s\n' "$words"
    printf 'SOURCE%s\n' "$words"
    printf 'a.txt%s\n' "$words"
    printf 'END%s\n' "$words"
    printf 'TARGET out2.txt\nSOURCE\n'
    printf 'a.txt%s\n' "$words"
    printf 'END\n'
} >words.cfg
measured "100,000 words" words.cfg
expect_run "100,000 words" \
    "${STAMP}ZELK [OVERRIDE] copied B.TXT to OUT1.TXT\r\n${STAMP}ZELK copied A.TXT to OUT2.TXT\r\n"
same_file "100,000 words: override copied" out1.txt b.txt
same_file "100,000 words: source copied" out2.txt a.txt

# --- 100,000 sources in one block -------------------------------------------
mkdir -p many
for i in $(seq 1 256); do printf 'source %d\n' "$i" >"many/s$i"; done
{ printf 'ZELKCFGID\nTARGET many.out\nSOURCE\n'; seq -f 'many/s%g' 1 100000; printf 'END\n'; } >many.cfg
measured "100,000 sources" many.cfg
# At 12:34:56.78 the pick among 256 sources is the 216th; the rest are ignored.
expect_run "100,000 sources" "${STAMP}ZELK copied MANY/S216 to MANY.OUT\r\n"
same_file "100,000 sources: copy" many.out many/s216

# --- Names of 80 and 81 characters ------------------------------------------
n76=$(printf 'n%.0s' $(seq 1 76))
m77=$(printf 'm%.0s' $(seq 1 77))
N76=$(printf 'N%.0s' $(seq 1 76))
M77=$(printf 'M%.0s' $(seq 1 77))
printf 'source 80\n' >"$n76.src"
printf 'source 81\n' >"$m77.src"
printf 'ZELKCFGID\nTARGET %s.txt\nSOURCE\n%s.src\nEND\nTARGET %s.txt\nSOURCE\na.txt\nEND\nSOURCE\n%s.src\nEND\n' \
    "$n76" "$n76" "$m77" "$m77" >names.cfg
measured "80 and 81 characters" names.cfg
expect_run "80 and 81 characters" \
    "${STAMP}ZELK copied $N76.SRC to $N76.TXT\r\n${STAMP}ZELK copied A.TXT to $M77.TX\r\n${STAMP}ZELK error accessing source file $M77.SR\r\n"
same_file "80 characters: the name whole" "$n76.txt" "$n76.src"
same_file "81 characters: cut to 80" "$m77.tx" a.txt
check "81 characters: the long name not made" test ! -e "$m77.txt"

# Command-line names: a configuration name of 78 characters keeps ".C" of
# its default extension, one of 81 is cut to 80 and gets none; a log name of
# 81 is cut to 80 before ".LOG" is added.
c78=$(printf 'c%.0s' $(seq 1 78))
c81=$(printf 'c%.0s' $(seq 1 81))
l81=$(printf 'l%.0s' $(seq 1 81))
cp base.cfg "$c78.C"
cp base.cfg "${c81:0:80}"
measured "configuration name of 78 characters" "$c78"
expect_run "configuration name of 78" "${STAMP}ZELK copied A.TXT to BASE.OUT\r\n"
measured "configuration name of 81 characters" "$c81" "$l81"
expect_run "configuration name of 81" ""
same_bytes "log name of 81: cut, then .LOG" "${l81:0:80}.LOG" "${STAMP}ZELK copied A.TXT to BASE.OUT\r\n"

# --- Names with bytes 128 to 255 ---------------------------------------------
if ! windows_lacks "Linux names of raw bytes 128 to 255 (wine reads Linux names as UTF-8)"; then
# shellcheck disable=SC2059
low=$(printf "$(printf '\\%03o' $(seq 128 191))")
# shellcheck disable=SC2059
high=$(printf "$(printf '\\%03o' $(seq 192 255))")
printf 'high bytes\n' >"src$low.a"
printf 'ZELKCFGID\nTARGET tgt%s.b\nSOURCE\nsrc%s.a\nEND\n' "$high" "$low" >high.cfg
measured "bytes 128 to 255" high.cfg
expect_run "bytes 128 to 255" "${STAMP}ZELK copied SRC$low.A to TGT$high.B\r\n"
same_file "bytes 128 to 255: copy" "tgt$high.b" "src$low.a"
fi

echo "peak RSS in KiB (limit $RSS_LIMIT_KB, smallest run $BASE_KB):"
printf '  %s\n' "${PEAKS[@]}"
finish
