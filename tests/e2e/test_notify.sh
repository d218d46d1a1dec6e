# NOTIFY: after a block replaced its target, the program of its NOTIFY line
# runs with the target's name, without a shell, reading nothing, writing to
# zelk's standard error; the log says how it ended. A configuration file
# that others than the run's user and root may change names no program: a
# NOTIFY line planted in a group-writable file is refused and never runs.
source "$(dirname "$0")/lib.sh"
need_nobody
need_faketime
export LC_ALL=C
umask 022

S=$STAMP
W=${WORK^^}
printf 'one' >one.txt
printf 'two' >two.txt

# A program that records its arguments, one a line, and what it read.
cat >record <<'SCRIPT'
#!/bin/sh
out=$1
shift
for word in "$@"; do printf '[%s]\n' "$word"; done >>"$out"
printf 'read [%s]\n' "$(cat)" >>"$out"
echo "to standard output"
echo "to standard error" >&2
SCRIPT
chmod 0755 record

cat >n.cfg <<CFG
ZELKCFGID
TARGET $WORK/pic.txt
NOTIFY $WORK/record $WORK/args.txt --bg-fill
SOURCE
$WORK/one.txt
END
TARGET $WORK/pic2.txt
NOTIFY $WORK/record $WORK/args2.txt output * bg {} fill \$HOME;
SOURCE
$WORK/two.txt
END
CFG

# The program runs with its words as they are (no shell expands "*" or
# "$HOME"), the target where "{}" stands or last; stdin is the null device
# and both its outputs reach zelk's standard error.
zelk_at "$XMAS" n
expect_code "notify run" 0
same_bytes "the words and the target, last" args.txt "[--bg-fill]\n[$WORK/pic.txt]\nread []\n"
same_bytes "the target in place of {}" args2.txt \
    "[output]\n[*]\n[bg]\n[$WORK/pic2.txt]\n[fill]\n[\$HOME;]\nread []\n"
same_bytes "log" err.txt "${S}ZELK copied $W/ONE.TXT to $W/PIC.TXT\r\nto standard output\nto standard error\n${S}ZELK notified $W/RECORD\r\n${S}ZELK copied $W/TWO.TXT to $W/PIC2.TXT\r\nto standard output\nto standard error\n${S}ZELK notified $W/RECORD\r\n"
same_bytes "nothing on standard output but the sign-on" out.txt "$SIGNON"

# --check says what would run, and runs nothing.
rm -f args.txt args2.txt
zelk_at "$XMAS" --check n
expect_code "check" 0
check "check shows the program line" grep -qF "n.cfg:3: note: NOTIFY runs $WORK/record $WORK/args.txt --bg-fill $WORK/pic.txt once a run has replaced $WORK/pic.txt" out.txt
check "check runs nothing" test ! -e args.txt

# A program that fails, one that is missing: the log says so, --strict too.
cat >fails.cfg <<CFG
ZELKCFGID
TARGET $WORK/pic.txt
NOTIFY sh -c exit\${IFS}3
SOURCE
$WORK/one.txt
END
TARGET $WORK/pic.txt
NOTIFY zelk-no-such-program
SOURCE
$WORK/two.txt
END
CFG
zelk_at "$XMAS" --strict fails
expect_code "a failed notify fails --strict" 1
same_bytes "failed notifies" err.txt "${S}ZELK copied $W/ONE.TXT to $W/PIC.TXT\r\n${S}ZELK notify SH failed (status 3)\r\n${S}ZELK copied $W/TWO.TXT to $W/PIC.TXT\r\n${S}ZELK notify ZELK-NO-SUCH-PROGRAM failed (status 127)\r\n"

# No replacement, no program: a source in use, a source that is the target
# (by its name, or a hard link to it).
hold_lock two.txt
cat >none.cfg <<CFG
ZELKCFGID
TARGET $WORK/pic.txt
NOTIFY $WORK/record $WORK/args.txt
SOURCE
$WORK/two.txt
END
TARGET $WORK/one.txt
NOTIFY $WORK/record $WORK/args.txt
SOURCE
$WORK/one.txt
END
CFG
ln one.txt hard.txt
cat >>none.cfg <<CFG
TARGET $WORK/hard.txt
NOTIFY $WORK/record $WORK/args.txt
SOURCE
$WORK/one.txt
END
CFG
zelk_at "$XMAS" none
same_bytes "nothing replaced, nothing notified" err.txt "${S}ZELK source file $W/TWO.TXT in use\r\n${S}ZELK copied $W/ONE.TXT to $W/ONE.TXT\r\n${S}ZELK copied $W/ONE.TXT to $W/HARD.TXT\r\n"
check "no program ran" test ! -e args.txt
release_locks

# A user's run: the file must be the user's (or root's) and nobody else's to
# change. Planted in a file its group may write, the line is refused; the
# rest of the file is still read, as before.
mkdir home && cp record one.txt home/
cat >home/u.cfg <<CFG
ZELKCFGID
TARGET $WORK/home/pic.txt
NOTIFY $WORK/home/record $WORK/home/args.txt
SOURCE
$WORK/home/one.txt
END
CFG
chown -R 65534:65534 home
WH=$W/HOME
for mode in 0664 0644; do
    chmod "$mode" home/u.cfg
    rm -f home/args.txt home/pic.txt
    as_nobody env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="${XMAS}5" "$ZELK" home/u.cfg </dev/null >out.txt 2>err.txt
    if [ "$mode" = 0664 ]; then
        same_bytes "group-writable: refused" err.txt "${S}ZELK copied $WH/ONE.TXT to $WH/PIC.TXT\r\n${S}ZELK notify $WH/RECORD refused: others than its owner may change the configuration file\r\n"
        check "group-writable: the program never ran" test ! -e home/args.txt
        as_nobody "$ZELK" --check home/u.cfg </dev/null >out.txt 2>err.txt
        check "the check warns of the refusal" grep -qF "u.cfg:3: warning: NOTIFY $WORK/home/record is refused: the file has mode 0664: its group may change it (chmod go-w), so a run runs no program it names" out.txt
    else
        check "the user's own file: the program ran" test -s home/args.txt
        check "the user's own file: notified" grep -qF "ZELK notified $WH/RECORD" err.txt
    fi
done
# Another user's file, safe as it may be, names no program for this one.
chown root:root home/u.cfg
chmod 0644 home/u.cfg
cp home/u.cfg home/other.cfg && chown 1:1 home/other.cfg
rm -f home/args.txt
as_nobody "$ZELK" home/other.cfg </dev/null >out.txt 2>err.txt
check "another user's file: refused" grep -qF "ZELK notify $WH/RECORD refused: the configuration file belongs to another user" err.txt
check "another user's file: the program never ran" test ! -e home/args.txt
# Root's file serves every user.
as_nobody "$ZELK" home/u.cfg </dev/null >out.txt 2>err.txt
check "root's file: notified" grep -qF "ZELK notified $WH/RECORD" err.txt

# A run as root: root's file, with a group write bit only for root's group.
for group in 0 65534; do
    chown "0:$group" n.cfg && chmod 0664 n.cfg
    rm -f args.txt
    zelk_at "$XMAS" n
    if [ "$group" = 0 ]; then
        check "root's group may write it: notified" grep -qF "ZELK notified $W/RECORD" err.txt
    else
        # Root reads no such file at all.
        same_bytes "another group may write it: not read" err.txt "${S}ZELK error accessing configuration file N.CFG\r\n"
        check "another group may write it: nothing ran" test ! -e args.txt
    fi
done

finish
