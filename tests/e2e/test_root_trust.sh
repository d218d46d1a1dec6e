# Root trusts no one it need not. Root runs zelk (as from its crontab) over
# folders that another user can change: a folder that user owns, a root
# folder that a group holding that user may write (sticky or not), a root
# folder everybody may write. The other user (nobody, with a supplementary
# group of its own for the group folders) plants links, files, FIFOs and
# configuration and log spellings; nothing root does may read or write for
# that user what that user could not, and nothing may make it wait for ever.
# A third user meets a target that belongs to a folder's owner. Every run is
# under a timeout: 124 is a hang.
source "$(dirname "$0")/lib.sh"
need_faketime
need_tool "strace (Debian package strace)" command -v strace
need_tool "chattr (Debian package e2fsprogs)" command -v chattr
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "FAIL: POSIX users, groups, links and FIFOs: not for a Windows zelk" >&2
    exit 1
fi
# Root runs zelk, and so do the other users.
need_nobody
export LC_ALL=C
umask 022

S=$STAMP
WORK_UP=${WORK^^}
# A group that holds the other user, and a third user; numbers that no
# account of this machine needs to have.
GROUP=47123
THIRD=47124

# The users. A group member keeps the other user's own group as well.
as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
as_member() { setpriv --reuid=65534 --regid=65534 --groups="$GROUP" -- "$@"; }
as_third() { setpriv --reuid="$THIRD" --regid="$THIRD" --clear-groups -- "$@"; }

# An immutable folder must lose its flag before lib.sh removes the work.
IMMUTABLE=()
trust_cleanup() {
    local dir
    for dir in "${IMMUTABLE[@]}"; do chattr -i "$dir" 2>/dev/null; done
    cleanup
}
trap trust_cleanup EXIT

# run [USER-FUNCTION] ARGS...: zelk with the clock stopped, under a timeout.
run_as() {
    local who=$1
    shift
    $who timeout 10 env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="${XMAS}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$ZELK" "$@" </dev/null >out.txt 2>err.txt
    CODE=$?
    CHECKS=$((CHECKS + 1))
    [ "$CODE" != 124 ] || fail "$*: the run hung"
}
run() { run_as "" "$@"; }

# The files another user wants read or written: root's, readable by root alone.
mkdir etc copies
printf 'root secret\n' >etc/victim
printf 'private\n' >etc/private
chmod 0640 etc/victim etc/private
touch -d '2001-02-03 04:05:06' etc/victim
cp -p etc/victim victim.orig
printf 'new content\n' >src.txt
printf 'their content\n' >their.txt

# victim_intact WHAT: the victim's bytes, mode and time as they were.
victim_intact() {
    CHECKS=$((CHECKS + 1))
    if ! cmp -s etc/victim victim.orig || [ "$(stat -c %a.%Y etc/victim)" != "$(stat -c %a.%Y victim.orig)" ] ||
        [ "$(ls etc)" != "$(printf 'private\nvictim')" ]; then
        fail "$1: the victim was written"
        cp -p victim.orig etc/victim
    fi
}

# block TARGET SOURCE: a configuration of one block.
block() { printf 'ZELKCFGID\nTARGET %s\nSOURCE\n%s\nEND\n' "$1" "$2"; }

# expect NAME CODE CONSOLE: exit code, sign-on alone, console bytes, victim.
expect() {
    expect_code "$1: exit code" "$2"
    same_bytes "$1: standard output" out.txt "$SIGNON"
    same_bytes "$1: console" err.txt "$3"
    victim_intact "$1"
}

# The folders: FOLDER OWNER:GROUP MODE PLANTER
FOLDERS="home 65534:65534 0755 as_other
grp 0:$GROUP 1775 as_member
grpplain 0:$GROUP 0775 as_member
allw 0:0 0777 as_other
pub 0:0 1777 as_other"
while read -r dir owner mode planter; do
    mkdir "$dir"
    chown "$owner" "$dir"
    chmod "$mode" "$dir"
done <<<"$FOLDERS"

# --- Links and files planted at the target and among the sources -------------
while read -r dir owner mode planter; do
    D=${dir^^}
    $planter ln -s "$WORK/etc/victim" "$dir/motd"
    block "$dir/motd" src.txt >t.cfg
    run t.cfg
    expect "$dir ($mode): their link to root's file at the target" 0 \
        "${S}ZELK error accessing target file $D/MOTD\r\n"
    check "$dir: still a link" test -L "$dir/motd"

    $planter ln -s "$WORK/etc/private" "$dir/pic.lnk"
    block "copies/$dir.txt" "$dir/pic.lnk" >s.cfg
    run s.cfg
    expect "$dir ($mode): their link to root's file among the sources" 0 \
        "${S}ZELK error accessing source file $D/PIC.LNK\r\n"
    check "$dir: no copy of root's file" test ! -e "copies/$dir.txt"
done <<<"$FOLDERS"

# Their own file at the target: in their folder it is theirs to have
# replaced; in a root folder that others may write, root writes only its own.
while read -r dir owner mode planter; do
    D=${dir^^}
    $planter sh -c 'printf "theirs\n" >"$1"' - "$dir/theirs.txt"
    block "$dir/theirs.txt" src.txt >t.cfg
    run t.cfg
    if [ "$dir" = home ]; then
        expect "their file in their folder" 0 "${S}ZELK copied SRC.TXT to HOME/THEIRS.TXT\r\n"
        same_file "their file in their folder: replaced" home/theirs.txt src.txt
        check "their file in their folder: still theirs" test "$(stat -c %u:%g home/theirs.txt)" = 65534:65534
    else
        expect "$dir ($mode): their file at the target" 0 \
            "${S}ZELK error accessing target file $D/THEIRS.TXT\r\n"
        same_bytes "$dir: their file unchanged" "$dir/theirs.txt" 'theirs\n'
    fi
done <<<"$FOLDERS"

# What that user could do is done: in their folder a link of theirs to a
# file they may read is followed, and a file root makes there is theirs.
as_other ln -s "$WORK/src.txt" home/ok.lnk
block copies/ok.txt home/ok.lnk >s.cfg
run s.cfg
expect "their link to a file they may read" 0 "${S}ZELK copied HOME/OK.LNK to COPIES/OK.TXT\r\n"
same_file "their link to a file they may read: copied" copies/ok.txt src.txt
block home/new.txt src.txt >t.cfg
run t.cfg
expect "a new target in their folder" 0 "${S}ZELK copied SRC.TXT to HOME/NEW.TXT\r\n"
check "a new target in their folder is theirs" test "$(stat -c %u:%g home/new.txt)" = 65534:65534
# What --check says of them: the rights a file is reached with, and why
# another user's link is not followed.
printf 'ZELKCFGID\nTARGET home/new2.txt\nSOURCE\ngrp/pic.lnk\nEND\n' >c.cfg
run --check c.cfg
expect_code "--check of their folders" 1
check "--check: a target reached with the folder owner's rights" grep -qx \
    'c.cfg:2: note: target home/new2.txt: a run as root reaches it with the rights of user 65534 (nobody), who owns a folder on its way' out.txt
check "--check: their link in a group folder" grep -qx \
    'c.cfg:4: warning: source grp/pic.lnk cannot be opened (access denied): it is a link or file of user 65534 (nobody) in a folder that others may write, which a run does not follow or write' out.txt
check "--check: nothing written" test ! -e home/new2.txt
# Root's own file and link in a group folder are root's to write.
printf 'old\n' >grp/own.txt
ln -s "$WORK/copies/linked.txt" grp/own.lnk
printf 'old\n' >copies/linked.txt
printf 'ZELKCFGID\nTARGET grp/own.txt\nSOURCE\nsrc.txt\nEND\nTARGET grp/own.lnk\nSOURCE\nsrc.txt\nEND\n' >t.cfg
run t.cfg
expect "root's own file and link in a group folder" 0 \
    "${S}ZELK copied SRC.TXT to GRP/OWN.TXT\r\n${S}ZELK copied SRC.TXT to GRP/OWN.LNK\r\n"
same_file "root's own link in a group folder: followed" copies/linked.txt src.txt

# --- Raced swaps of a file and a link, in their folder -------------------------
# The other user swaps home/pic between a picture of theirs and a link to a
# file of root's, and home/t between a file of theirs and a link to the
# victim. Each run copies home/pic to a file of root's and src.txt to home/t.
# setpriv itself in the background: then $! is the loop's own process.
printf 'their picture\n' >their-pic.txt
setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c '
    cd "$1" || exit 1
    while :; do
        ln -sfn "$2" pic; ln -sfn "$3" t
        cp "$4" pic.new; mv -fT pic.new pic
        cp "$4" t.new; mv -fT t.new t
    done' - "$WORK/home" "$WORK/etc/private" "$WORK/etc/victim" "$WORK/their-pic.txt" \
    >/dev/null 2>&1 &
RACER=$!
HOLDER_PIDS+=("$RACER")
printf 'ZELKCFGID\nTARGET copies/race.txt\nSOURCE\nhome/pic\nEND\nTARGET home/t\nSOURCE\nsrc.txt\nEND\n' >race.cfg
RACE_RUNS=2000
read_copies=0 victim_writes=0 copied=0 line=
for i in $(seq 1 "$RACE_RUNS"); do
    "$ZELK" race.cfg </dev/null >/dev/null 2>err.txt
    CODE=$?
    case $CODE in 0 | 5 | 162) ;; *) fail "race run $i: exit code $CODE" ;; esac
    line=
    [ ! -e copies/race.txt ] || read -r line <copies/race.txt
    [ "$line" != private ] || read_copies=$((read_copies + 1))
    line=
    read -r line <etc/victim
    if [ "$line" != "root secret" ]; then
        victim_writes=$((victim_writes + 1))
        cp -p victim.orig etc/victim
    fi
    IFS= read -r -d '' line <err.txt
    [[ $line != *"copied SRC.TXT to HOME/T"* ]] || copied=$((copied + 1))
done
kill "$RACER"
wait "$RACER" 2>/dev/null
echo "raced swaps: $RACE_RUNS runs, $read_copies copies of root's file, $victim_writes victim writes, $copied copies into their file"
check "raced swaps: root's file never copied ($read_copies of $RACE_RUNS)" test "$read_copies" = 0
check "raced swaps: the victim never written ($victim_writes of $RACE_RUNS)" test "$victim_writes" = 0
check "raced swaps: their own file still replaced now and then" test "$copied" -gt 0
check "raced swaps: no temporary file left" test -z "$(find home -name '.*zelk*')"
victim_intact "raced swaps"

# --- Configuration and log spellings planted beside root's --------------------
# Root keeps daily.cfg and run.log in a folder that everybody may write.
block "$WORK/copies/daily.txt" "$WORK/src.txt" >pub/daily.cfg
printf 'earlier\r\n' >pub/run.log
as_other sh -c 'printf "ZELKCFGID\nTARGET %s\nSOURCE\n%s\nEND\n" "$1" "$2" >pub/daily.CFG' - \
    "$WORK/etc/victim" "$WORK/their.txt"
as_other touch pub/run.LOG
run pub/daily pub/run
expect "their daily.CFG and run.LOG beside root's" 0 ""
same_bytes "root's run.log gets the line" pub/run.log "earlier\r\n${S}ZELK copied $WORK_UP/SRC.TXT to $WORK_UP/COPIES/DAILY.TXT\r\n"
check "their run.LOG stays empty" test ! -s pub/run.LOG
# Their spelling alone is as if there were none; so is root's own
# configuration file when another user may write it.
mv pub/daily.cfg copies/daily.keep
run pub/daily
expect "their daily.CFG alone" 0 "${S}ZELK error accessing configuration file PUB/DAILY.CFG\r\n"
cp copies/daily.keep pub/mine.cfg
# Root's group may write it: that is root's own.
chmod 0664 pub/mine.cfg
run pub/mine
expect "root's mine.cfg, root's group may write it" 0 "${S}ZELK copied $WORK_UP/SRC.TXT to $WORK_UP/COPIES/DAILY.TXT\r\n"
chgrp "$GROUP" pub/mine.cfg
for mode in 0664 0646 0666; do
    chmod "$mode" pub/mine.cfg
    run pub/mine
    expect "root's mine.cfg of mode $mode" 0 "${S}ZELK error accessing configuration file PUB/MINE.CFG\r\n"
done
# Everybody may write it: no user reads it either.
chmod 0666 pub/mine.cfg
run_as as_other pub/mine.cfg
expect "a configuration file everybody may write, run as nobody" 0 \
    "${S}ZELK error accessing configuration file PUB/MINE.CFG\r\n"
chmod 0644 pub/mine.cfg
# What --check says of them: the owner, the mode, what to do.
as_other cp copies/daily.keep pub/theirs.cfg
run --check pub/theirs.cfg
expect_code "--check of their configuration file" 2
check "--check of their configuration file: the owner and what to do" \
    grep -q 'belongs to user 65534 (nobody).*run it as that user, or give it to root' err.txt
chmod 0664 pub/mine.cfg
run --check pub/mine.cfg
expect_code "--check of a configuration file a group may write" 2
check "--check of a configuration file a group may write: the mode and what to do" \
    grep -q 'mode 0664.*chmod go-w' err.txt
chmod 0644 pub/mine.cfg

# --- Configuration files that never end ----------------------------------------
as_other mkfifo pub/pipe.cfg
# Their writer keeps the FIFO open and never writes.
setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c 'exec 3<>"$1"; exec sleep 600' - \
    "$WORK/pub/pipe.cfg" >/dev/null 2>&1 &
HOLDER_PIDS+=($!)
run pub/pipe.cfg
expect "their FIFO as the configuration file" 0 \
    "${S}ZELK error accessing configuration file PUB/PIPE.CFG\r\n"
run --check pub/pipe.cfg
expect_code "--check of their FIFO" 2
for device in /dev/./zero /dev/./null; do
    run "$device"
    expect "the device $device as the configuration file" 0 \
        "${S}ZELK error accessing configuration file ${device^^}\r\n"
    run --check "$device"
    expect_code "--check of the device $device" 2
    check "--check of the device $device: says why" grep -q 'is a device' err.txt
done
# A pipe of root's own is read as named, without ".CFG": the one the shell
# hands over for <(...).
timeout 10 env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="${XMAS}5" "$ZELK" <(block copies/sub.txt src.txt) \
    </dev/null >out.txt 2>err.txt
CODE=$?
expect "a process substitution" 0 "${S}ZELK copied SRC.TXT to COPIES/SUB.TXT\r\n"

# --- A target the sticky rule lets a third user write but not replace --------
# The folder and the target belong to nobody; the third user may write the
# file (mode 0666) but not rename over it: it is written in place.
mkdir ann
chown 65534:65534 ann
chmod 1777 ann
as_other sh -c 'printf "old motd\n" >ann/motd; chmod 0666 ann/motd'
inode=$(stat -c %i ann/motd)
block ann/motd src.txt >ann.cfg
run_as as_third --check ann.cfg
expect_code "--check of a target written in place for the sticky rule" 1
check "--check says it is written in place" grep -q 'target ann/motd is written in place' out.txt
run_as as_third ann.cfg
expect "a target the third user may write, not replace" 0 "${S}ZELK copied SRC.TXT to ANN/MOTD\r\n"
same_file "written in place: the new bytes" ann/motd src.txt
check "written in place: the same file, still nobody's" \
    test "$(stat -c %i.%u ann/motd)" = "$inode.65534"

# --- A target written in place loses its set-id bits --------------------------
# An immutable folder takes no new file; root writes its target in place.
mkdir imm
for mode in 4755 2755 6755; do
    printf 'tool\n' >"imm/t$mode"
    chmod "$mode" "imm/t$mode"
done
chattr +i imm
IMMUTABLE+=("$WORK/imm")
printf 'ZELKCFGID\nTARGET imm/t4755\nSOURCE\nsrc.txt\nEND\nTARGET imm/t2755\nSOURCE\nsrc.txt\nEND\nTARGET imm/t6755\nSOURCE\nsrc.txt\nEND\n' >imm.cfg
run imm.cfg
expect_code "set-id targets written in place: exit code" 0
for mode in 4755 2755 6755; do
    same_file "in place, $mode: copied" "imm/t$mode" src.txt
    check "in place, $mode: set-id bits gone (is $(stat -c %a "imm/t$mode"))" test "$(stat -c %a "imm/t$mode")" = 755
done
chattr -i imm

# --- A kill at the rename of a new target ----------------------------------------
# strace kills the run as it enters the rename; what it leaves has the
# fixed name, and the next rotation of that target removes it.
mkdir killed
block killed/new.txt src.txt >k.cfg
timeout 20 strace -qq -f -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=KILL \
    "$ZELK" k.cfg </dev/null >out.txt 2>err.txt
CODE=$?
expect_code "killed at the rename" 137
check "killed at the rename: the fixed name left ($(ls -A killed | tr '\n' ' '))" \
    test "$(ls -A killed)" = .new.txt.zelk-swap
run k.cfg
expect "the next run" 0 "${S}ZELK copied SRC.TXT to KILLED/NEW.TXT\r\n"
check "the next run removes the leftover ($(ls -A killed | tr '\n' ' '))" test "$(ls -A killed)" = new.txt
# Another user's file of that name stays: it is not ours to remove.
as_other sh -c 'printf "theirs\n" >pub/.fresh.txt.zelk-swap'
block pub/fresh.txt src.txt >k.cfg
run k.cfg
expect "another user's file at the fixed name" 0 "${S}ZELK copied SRC.TXT to PUB/FRESH.TXT\r\n"
same_bytes "another user's file at the fixed name: kept" pub/.fresh.txt.zelk-swap 'theirs\n'

finish
