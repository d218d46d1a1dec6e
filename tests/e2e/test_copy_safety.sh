# The copy under pressure: a block whose source is its own target, a log that
# is the configuration file, a file-size limit, a source that changes while
# it is copied, a signal right after the target is put in place, the flush
# of the directory, and the copy on a loop-mounted XFS image.
source "$(dirname "$0")/lib.sh"
need_faketime
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "FAIL: POSIX links, limits, signals and file systems: not for a Windows zelk" >&2
    exit 1
fi
export LC_ALL=C

MOMENT="2026-12-25 12:34:56.78"
S=$STAMP

run() {
    timeout 60 env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="${MOMENT}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$ZELK" "$@" </dev/null >out.txt 2>err.txt
    CODE=$?
}

# only_files WHAT NAME...: the directory holds exactly these names (no
# temporary file).
only_files() {
    local what=$1
    shift
    CHECKS=$((CHECKS + 1))
    [ "$(ls -A | sort | tr '\n' ' ')" = "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ] ||
        fail "$what: the directory holds $(ls -A | tr '\n' ' ')"
}

# --- A source that is its own target -------------------------------------------
# It already holds the source's bytes and times: left as it is, reported.
printf 'own bytes\n' >same.txt
touch -d '2001-02-03 04:05:06.5' same.txt
ln same.txt hard.txt
ln -s same.txt sym.txt
# CONFIGURATION-LINES (| for a line end) CONSOLE-LINE
while IFS=';' read -r what lines line; do
    inode=$(stat -c %i same.txt)
    printf '%s' "$lines" | tr '|' '\n' >own.cfg
    run own.cfg
    expect_code "$what: exit code" 0
    same_bytes "$what: console" err.txt "${S}$line\r\n"
    same_bytes "$what: target bytes" same.txt 'own bytes\n'
    check "$what: the same file, untouched" \
        test "$(stat -c %i.%.9Y same.txt)" = "$inode.981173106.500000000"
done <<'EOF'
the same name;ZELKCFGID|TARGET same.txt|SOURCE|same.txt|END|;ZELK copied SAME.TXT to SAME.TXT
a hard link;ZELKCFGID|TARGET same.txt|SOURCE|hard.txt|END|;ZELK copied HARD.TXT to SAME.TXT
a link as the source;ZELKCFGID|TARGET same.txt|SOURCE|sym.txt|END|;ZELK copied SYM.TXT to SAME.TXT
a link as the target;ZELKCFGID|TARGET sym.txt|SOURCE|same.txt|END|;ZELK copied SAME.TXT to SYM.TXT
an override naming the target;ZELKCFGID|TARGET same.txt|OVERRIDE same.txt|SOURCE|other.txt|END|;ZELK [OVERRIDE] copied SAME.TXT to SAME.TXT
EOF
check "a link as the target: still a link" test -L sym.txt

# The configuration file as its own log: appended to, never "in use" (the
# run may read its own line back as more of the file: rely on neither).
printf 'ZELKCFGID\nTARGET c.out\nSOURCE\nsame.txt\nEND\n' >c.cfg
run c.cfg c.cfg
expect_code "log is the configuration file: exit code" 0
same_bytes "log is the configuration file: console" err.txt ""
prefix_of "log is the configuration file: the line appended" c.cfg \
    "ZELKCFGID\nTARGET c.out\nSOURCE\nsame.txt\nEND\n${S}ZELK copied SAME.TXT to C.OUT\r\n"
# Also when a text end mark in it makes the log cut first.
printf 'ZELKCFGID\nTARGET c.out\nSOURCE\nsame.txt\nEND\n\032' >z.cfg
run z.cfg z.cfg
same_bytes "log is the configuration file, cut: console" err.txt ""
prefix_of "log is the configuration file, cut: the line in place of the mark" z.cfg \
    "ZELKCFGID\nTARGET c.out\nSOURCE\nsame.txt\nEND\n${S}ZELK copied SAME.TXT to C.OUT\r\n"

# The configuration file as a target: its own read does not make it in use.
printf 'ZELKCFGID\nTARGET t.cfg\nSOURCE\nsame.txt\nEND\n' >t.cfg
run t.cfg
expect_code "configuration file as its target: exit code" 0
same_bytes "configuration file as its target: console" err.txt "${S}ZELK copied SAME.TXT to T.CFG\r\n"
same_bytes "configuration file as its target: replaced" t.cfg 'own bytes\n'

# --- A file-size limit -----------------------------------------------------------
mkdir limit && cd limit || exit 1
head -c $((16 * 1024 * 1024)) /dev/zero | tr '\0' 'z' >big.src
printf 'old\n' >big.out
printf 'ZELKCFGID\nTARGET big.out\nSOURCE\nbig.src\nEND\n' >big.cfg
(ulimit -f 1024 && run big.cfg && echo "$CODE" >code.txt)
CODE=$(cat code.txt)
rm code.txt
expect_code "file-size limit: exit code" 101
check "file-size limit: the stop line" grep -q '^Runtime error 101 at 0004:00[57]0\.' out.txt
same_bytes "file-size limit: target unchanged" big.out 'old\n'
only_files "file-size limit" big.src big.out big.cfg out.txt err.txt
cd ..

# --- A source that changes while it is copied --------------------------------------
# strace holds the run for five seconds once the bytes are copied (before the
# copy takes the source's times); as soon as its trace shows the held call,
# the test changes the source: cut short, or rewritten in place.
if command -v strace >/dev/null; then
    for change in "truncate -s 1M moving.src" "touch -d @12345 moving.src"; do
        rm -f trace.txt
        head -c $((8 * 1024 * 1024)) /dev/urandom >moving.src
        printf 'old\n' >moving.out
        printf 'ZELKCFGID\nTARGET moving.out\nSOURCE\nmoving.src\nEND\n' >moving.cfg
        env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="${MOMENT}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
            timeout 60 strace -qq -o trace.txt -e trace=utimensat \
            -e inject=utimensat:delay_enter=5000000:when=1 \
            "$ZELK" moving.cfg </dev/null >out.txt 2>err.txt &
        pid=$!
        # strace writes the call's start when the call is entered, before the
        # delay: waiting for it, not for a fixed time, holds on a busy machine.
        for _ in $(seq 1 300); do
            grep -q 'utimensat(' trace.txt 2>/dev/null && break
            sleep 0.1
        done
        $change
        wait "$pid"
        CODE=$?
        expect_code "source changed ($change): exit code" 162
        same_bytes "source changed ($change): the stop line" out.txt \
            "${SIGNON}Runtime error 162 at 0004:0080.\r\n"
        same_bytes "source changed ($change): target unchanged" moving.out 'old\n'
    done
    check "source changed: no temporary file" test -z "$(find . -name '.moving.out.zelk-*')"
    rm -f trace.txt
else
    fail "a source that changes under the copy: strace is missing (tests/run installs it)"
fi

# --- A signal right after the target is put in place -------------------------------
# strace delivers it as the rename returns: the run writes the block's log
# line first, then ends as the signal means.
if command -v strace >/dev/null; then
    printf 'one\n' >sig.src
    for signal in TERM INT; do
        printf 'old\n' >sig.out
        printf 'ZELKCFGID\nTARGET sig.out\nSOURCE\nsig.src\nEND\n' >sig.cfg
        expected=$((128 + $(kill -l "$signal")))
        [ "$signal" != INT ] || expected=255
        run_traced() {
            env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="${MOMENT}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
                timeout 60 strace -qq -o /dev/null \
                -e inject=rename,renameat,renameat2:signal="SIG$signal":when=1 \
                "$ZELK" sig.cfg sig.log </dev/null >out.txt 2>err.txt
            CODE=$?
        }
        rm -f sig.log
        run_traced
        expect_code "SIG$signal after the rename: exit code" "$expected"
        same_file "SIG$signal after the rename: the copy in place" sig.out sig.src
        same_bytes "SIG$signal after the rename: its log line" sig.log "${S}ZELK copied SIG.SRC to SIG.OUT\r\n"
    done

    # The directory is flushed after the rename.
    mkdir flushed
    printf 'ZELKCFGID\nTARGET flushed/t.txt\nSOURCE\nsig.src\nEND\n' >f.cfg
    strace -qq -y -e trace=rename,renameat,renameat2,fsync -o trace.txt "$ZELK" f.cfg </dev/null >out.txt 2>err.txt
    check "directory flush: after the rename" \
        awk -v dir="$WORK/flushed>" '/^rename/ { renamed = 1 }
            renamed && /^fsync/ && index($0, dir) { ok = 1 } END { exit !ok }' trace.txt
else
    fail "a signal after the rename and the directory flush: strace is missing (tests/run installs it)"
fi

# --- A loop-mounted XFS image: unnamed temporary file and reflink ------------------
if [ "$(id -u)" = 0 ] && grep -qw xfs /proc/filesystems && command -v mkfs.xfs >/dev/null; then
    truncate -s 320M xfs.img
    mkfs.xfs -q -f xfs.img
    mkdir xfs
    head -c $((8 * 1024 * 1024)) /dev/urandom >x.src
    unshare -m sh -c '
        mount -o loop xfs.img xfs || exit 3
        cp x.src xfs/x.src && printf "old\n" >xfs/x.out
        printf "ZELKCFGID\nTARGET xfs/x.out\nSOURCE\nxfs/x.src\nEND\n" >x.cfg
        "$1" x.cfg </dev/null >out.txt 2>err.txt || exit 4
        cmp -s xfs/x.out x.src || exit 5
        [ "$(ls -A xfs | tr "\n" " ")" = "x.out x.src " ] || exit 6
        umount xfs' - "$ZELK"
    CODE=$?
    expect_code "XFS image: the copy, and nothing beside it" 0
    rm -f xfs.img
else
    fail "XFS image: needs root, XFS in the kernel and mkfs.xfs (package xfsprogs)"
fi

finish
