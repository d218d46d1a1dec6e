# A root run over a directory that another user can write (a root-owned
# directory of mode 1777, as /tmp is), with a root file of mode 0640 elsewhere
# as the file an attacker wants written. The other user plants links, FIFOs
# and files of their own; nothing the run does may write the victim, follow
# their links, or wait for ever. Every run is under a timeout: 124 is a hang.
source "$(dirname "$0")/lib.sh"
need_faketime
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "FAIL: POSIX users, links and FIFOs: not for a Windows zelk" >&2
    exit 1
fi
if [ "$(id -u)" != 0 ]; then
    echo "FAIL: needs root (the run under attack) and setpriv (the attacker); tests/run uses sudo" >&2
    exit 1
fi
export LC_ALL=C
umask 022

MOMENT="2026-12-25 12:34:56.78"
S=$STAMP

mkdir pub etc
chmod 1777 pub
printf 'root secret\n' >etc/victim
chmod 0640 etc/victim
touch -d '2001-02-03 04:05:06' etc/victim
cp -p etc/victim victim.orig
printf 'new content\n' >src.txt

# as_other COMMAND...: the attacker, another unprivileged user.
as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }

# run CFG [LOG]: the root run, the clock stopped, under a timeout.
run() {
    timeout 10 env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="${MOMENT}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$ZELK" "$@" </dev/null >out.txt 2>err.txt
    CODE=$?
    CHECKS=$((CHECKS + 1))
    [ "$CODE" != 124 ] || fail "$1: the run hung"
}

# victim_intact WHAT: the victim's bytes, mode and time as they were, and no
# new file beside it.
victim_intact() {
    CHECKS=$((CHECKS + 1))
    cmp -s etc/victim victim.orig && [ "$(stat -c %a.%Y etc/victim)" = "$(stat -c %a.%Y victim.orig)" ] &&
        [ "$(ls etc)" = victim ] || fail "$1: the victim was written"
}

# block TARGET SOURCE: a configuration of one block.
block() { printf 'ZELKCFGID\nTARGET %s\nSOURCE\n%s\nEND\n' "$1" "$2"; }

# expect NAME CODE STDOUT CONSOLE
expect() {
    expect_code "$1: exit code" "$2"
    same_bytes "$1: standard output" out.txt "$SIGNON$3"
    same_bytes "$1: console" err.txt "$4"
    victim_intact "$1"
}

# --- Links planted at the target -------------------------------------------
as_other ln -s "$WORK/etc/victim" pub/link
as_other mkfifo pub/fifo
as_other ln -s fifo pub/fifolink
as_other ln -s /dev/null pub/devlink
for name in link fifolink devlink; do
    block "pub/$name" src.txt >t.cfg
    run t.cfg
    expect "another user's link at the target ($name)" 0 "" \
        "${S}ZELK error accessing target file PUB/${name^^}\r\n"
    check "$name: still a link" test -L "pub/$name"
done

# The other user's own FIFO or file there is not written either.
as_other sh -c 'printf "theirs\n" >pub/theirs.txt'
for name in fifo theirs.txt; do
    block "pub/$name" src.txt >t.cfg
    run t.cfg
    expect "another user's $name at the target" 0 "" \
        "${S}ZELK error accessing target file PUB/${name^^}\r\n"
done
same_bytes "their file unchanged" pub/theirs.txt 'theirs\n'

# Root's own link there is followed: the file it points to is replaced.
printf 'old\n' >etc/own.txt
ln -s "$WORK/etc/own.txt" pub/ownlink
block pub/ownlink src.txt >t.cfg
run t.cfg
expect_code "root's own link: exit code" 0
same_bytes "root's own link: log" err.txt "${S}ZELK copied SRC.TXT to PUB/OWNLINK\r\n"
same_file "root's own link: the file it points to replaced" etc/own.txt src.txt
check "root's own link: still a link" test -L pub/ownlink
rm etc/own.txt

# A link swapped in after the probe: the target is absent when probed, and
# the other user keeps planting a link at its name.
# setpriv itself in the background, not the as_other function: then $! is the
# loop's own process (setpriv execs it) and killing it leaves nothing running.
setpriv --reuid=65534 --regid=65534 --clear-groups -- \
    sh -c 'while :; do ln -s "$1" pub/race; rm -f pub/race; done' - \
    "$WORK/etc/victim" >/dev/null 2>&1 &
RACER=$!
HOLDER_PIDS+=("$RACER")
block pub/race src.txt >race.cfg
RACE_RUNS=200
[ "${ZELK_LONG_TESTS:-0}" != 1 ] || RACE_RUNS=2000
copied=0 refused=0
for i in $(seq 1 "$RACE_RUNS"); do
    run race.cfg
    case $CODE in
        0) grep -q 'copied' err.txt && copied=$((copied + 1)) || refused=$((refused + 1)) ;;
        5 | 162) refused=$((refused + 1)) ;;
        *) fail "race run $i: exit code $CODE" ;;
    esac
    [ -L pub/race ] || rm -f pub/race
done
kill "$RACER"
wait "$RACER" 2>/dev/null
victim_intact "a link swapped in after the probe, $RACE_RUNS runs"
echo "swapped link: $RACE_RUNS runs, $copied copied into a new file, $refused refused"
check "swapped link: no temporary file left" test -z "$(find pub -name '.*zelk*')"

# --- Links at the log name ---------------------------------------------------
block l.out src.txt >l.cfg
as_other ln -s "$WORK/etc/victim" pub/run.log
run l.cfg pub/run.log
expect "another user's link at the log" 0 "" \
    "${S}ZELK error writing log file 'PUB/RUN.LOG'\r\n${S}ZELK copied SRC.TXT to L.OUT\r\n"
# A text end mark at the victim's end must not make the run cut it.
printf 'root secret\n\032' >etc/victim
touch -d '2001-02-03 04:05:06' etc/victim
cp -p etc/victim victim.orig
run l.cfg pub/run.log
victim_intact "another user's link at the log, a text end mark in the victim"
# A link to a missing file: root must not create it.
as_other ln -s "$WORK/etc/created.log" pub/new.log
run l.cfg pub/new.log
expect "another user's link to a missing log" 0 "" \
    "${S}ZELK error writing log file 'PUB/NEW.LOG'\r\n${S}ZELK copied SRC.TXT to L.OUT\r\n"
as_other sh -c 'printf "theirs\n" >pub/their.log'
run l.cfg pub/their.log
same_bytes "another user's log file: console" err.txt \
    "${S}ZELK error writing log file 'PUB/THEIR.LOG'\r\n${S}ZELK copied SRC.TXT to L.OUT\r\n"
same_bytes "another user's log file: unchanged" pub/their.log 'theirs\n'

# --- FIFOs and devices ---------------------------------------------------------
mkfifo fifo.t fifo.log fifo.src
block fifo.t src.txt >t.cfg
run t.cfg
expect "a FIFO target without a reader" 5 "Runtime error 005 at 0004:0040.\r\n" ""
run l.cfg fifo.log
expect "a FIFO log without a reader" 0 "" \
    "${S}ZELK error writing log file 'FIFO.LOG'\r\n${S}ZELK copied SRC.TXT to L.OUT\r\n"
# A FIFO source, also one whose writer never writes.
block fifo-copy.txt fifo.src >f.cfg
run f.cfg
expect "a FIFO source" 0 "" "${S}ZELK error accessing source file FIFO.SRC\r\n"
exec 8<>fifo.src
run f.cfg
expect "a FIFO source whose writer never writes" 0 "" \
    "${S}ZELK error accessing source file FIFO.SRC\r\n"
exec 8>&-
check "a FIFO source: no target made" test ! -e fifo-copy.txt
# A device source, or a link to one, would fill the disk.
ln -s /dev/zero zero.lnk
printf 'ZELKCFGID\nTARGET z1.out\nSOURCE\n/dev/zero\nEND\nTARGET z2.out\nSOURCE\nzero.lnk\nEND\n' >z.cfg
run z.cfg
expect "device sources" 0 "" \
    "${S}ZELK error accessing source file /DEV/ZERO\r\n${S}ZELK error accessing source file ZERO.LNK\r\n"
check "device sources: no target made" test ! -e z1.out -a ! -e z2.out
# A device target is written in place.
block /dev/null src.txt >t.cfg
run t.cfg
expect "a device target" 0 "" "${S}ZELK copied SRC.TXT to /DEV/NULL\r\n"
check "/dev/null is still a device" test -c /dev/null

# --- Modes -----------------------------------------------------------------------
# SOURCE-MODE TARGET-MODE-BEFORE (- for a new target) TARGET-MODE-AFTER
while read -r from before after; do
    printf 'mode %s\n' "$from" >m.src
    chmod "$from" m.src
    rm -f m.out
    if [ "$before" != - ]; then
        printf 'old\n' >m.out
        chmod "$before" m.out
    fi
    block m.out m.src >m.cfg
    run m.cfg
    expect_code "mode $from over $before: exit code" 0
    check "mode $from over $before: $after (is $(stat -c %a m.out))" test "$(stat -c %a m.out)" = "$after"
done <<'EOF'
600 - 600
755 - 755
666 - 644
4755 - 755
2750 - 750
644 600 600
644 4755 755
644 2640 640
644 1644 1644
EOF

# Another user's link to a private root file, offered as a source.
mkdir secret
printf 'private\n' >secret/private
chmod 0600 secret/private
as_other ln -s "$WORK/secret/private" pub/pic.lnk
block pic.out pub/pic.lnk >p.cfg
run p.cfg
expect "another user's link as a source" 0 "" "${S}ZELK error accessing source file PUB/PIC.LNK\r\n"
check "another user's link as a source: no copy" test ! -e pic.out

# Extended attributes and ACLs of a replaced target stay.
if command -v setfattr >/dev/null && command -v setfacl >/dev/null; then
    printf 'old\n' >x.out
    setfattr -n user.tag -v kept x.out
    setfacl -m u:65534:rw x.out
    block x.out src.txt >x.cfg
    run x.cfg
    expect_code "attributes: exit code" 0
    same_file "attributes: copied" x.out src.txt
    check "attributes: user.tag kept" test "$(getfattr --only-values -n user.tag x.out 2>/dev/null)" = kept
    check "attributes: the ACL kept" sh -c 'getfacl -n x.out 2>/dev/null | grep -q "^user:65534:rw-"'
else
    fail "attributes: setfattr and setfacl are missing (packages attr and acl; tests/run installs them)"
fi

finish
