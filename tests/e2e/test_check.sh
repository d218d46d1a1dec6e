# zelk --check: the report, its exit status, and that it changes nothing.
source "$(dirname "$0")/lib.sh"
need_nobody

EXAMPLE=$(cd "$(dirname "$0")/../../examples/motd" && pwd)
cp -r "$EXAMPLE" motd
chmod -R a+rX motd
cd motd

# The shipped example is clean; on 25 December at 09:00 both overrides hold.
# On Windows names ignore case: motd.CFG is found itself, and so named.
windows_name() { [ -z "${ZELK_RUNNER:-}" ] || sed -i 's/^motd\.CFG:/motd.cfg:/' out.txt; }

zelk --check motd --at "12/25 09:00"
windows_name
expect_code "example checks clean" 0
same_bytes "example report" out.txt \
'motd.cfg: note: checking a run at 12/25 09:00
motd.cfg:9: note: override seasonal/winter.txt holds at 12/25 09:00
motd.cfg:8: note: block of lines 8-14: target out/motd.txt, 3 sources; a run copies override seasonal/winter.txt
motd.cfg:20: note: override seasonal/office.txt holds at 12/25 09:00
motd.cfg:19: note: block of lines 19-24: target out/signature.txt, 2 sources; a run copies override seasonal/office.txt
motd.cfg: no warnings
'
check "example: nothing on stderr" test ! -s err.txt
check "example: no target written" test -z "$(ls out)"
check "example: no log written" test ! -e run.LOG -a ! -e motd.LOG

# In July at 14:00 neither override holds: the random pick.
zelk --check motd --at 7/1 14:00
windows_name
expect_code "July" 0
check "July: winter override off" grep -qx 'motd.cfg:9: note: override seasonal/winter.txt does not hold at 07/01 14:00' out.txt
check "July: random pick" grep -qx 'motd.cfg:8: note: block of lines 8-14: target out/motd.txt, 3 sources; a run copies a random pick among 3 sources; at 14:00:00.00 that is messages/focus.txt' out.txt

# A date alone is its first minute; a full date names its year too.
zelk --check motd --at 12/25
windows_name
expect_code "date alone" 0
check "date alone: 00:00" grep -qx 'motd.cfg: note: checking a run at 12/25 00:00' out.txt
check "date alone: winter holds" grep -qx 'motd.cfg:9: note: override seasonal/winter.txt holds at 12/25 00:00' out.txt
check "date alone: office does not" grep -qx 'motd.cfg:20: note: override seasonal/office.txt does not hold at 12/25 00:00' out.txt
zelk --check motd --at 2026-12-25 09:15
windows_name
expect_code "full date" 0
check "full date: both hold" test "$(grep -c ' holds at 12/25 09:15$' out.txt)" -eq 2

cd ..

# The leap day of the year --at names.
printf 'ZELKCFGID\nTARGET leap-out.txt\nOVERRIDE a.txt 2/29\nSOURCE\na.txt\nEND\n' >leap-at.cfg
echo a >a.txt
zelk --check leap-at.cfg --at "2028-02-29 10:00"
expect_code "leap day of 2028" 0
check "leap day of 2028: holds" grep -qx 'leap-at.cfg:3: note: override a.txt holds at 02/29 10:00' out.txt
zelk --check leap-at.cfg --at "2027-02-29 10:00"
expect_code "no leap day in 2027" 2

# The report goes to a terminal: an ESC in a source name of the file and a CR
# in a name found in a source folder show as "?".
printf 'ZELKCFGID\nTARGET odd-out.txt\nSOURCE\nodd\ngone\033[2J.txt\nEND\n' >odd.cfg
mkdir odd
if windows_lacks "control bytes in file names"; then
    echo a >odd/plain.txt
    shown='odd\plain.txt'
else
    echo a >"odd/a$(printf '\r')b.txt"
    shown='odd/a?b.txt'
fi
zelk --check odd.cfg --at "12/25 12:00"
expect_code "control bytes" 1
check "control bytes: ESC shown as ?" grep -qF 'gone?[2J.txt' out.txt
check "control bytes: CR shown as ?" grep -qF "holds 1 file: $shown" out.txt
check "control bytes: none left" test -z "$(LC_ALL=C tr -d '\n -~' <out.txt)"

# Line numbers count LF, CR LF and CR line ends alike.
printf 'ZELKCFGID\r\nTARGET rot.txt\rOVERRIDE pic.txt 12/30 1/2\nSOURCE\r\n  a.txt\r\n  gone.txt\nEND\n' >mixed.cfg
echo a >a.txt
echo p >pic.txt
zelk --check mixed.cfg --at "12/31 08:00"
expect_code "mixed: warnings" 1
same_bytes "mixed report" out.txt \
'mixed.cfg: note: checking a run at 12/31 08:00
mixed.cfg:3: warning: the dates cross the end of the year: the override never holds
mixed.cfg:3: note: override pic.txt does not hold at 12/31 08:00
mixed.cfg:6: warning: source gone.txt does not exist
mixed.cfg:2: note: block of lines 2-7: target rot.txt, 2 sources; a run copies a random pick among 2 sources; at 08:00:00.00 that is a.txt
mixed.cfg: 2 warnings
'
check "mixed: target not created" test ! -e rot.txt

# A source locked by another process is in use; a target too, and a run would stop there.
# (A shared lock does not stop a reader.)
printf 'ZELKCFGID\nTARGET t.txt\nSOURCE\nshared.txt\nEND\n' >shared.cfg
printf 'ZELKCFGID\nTARGET t.txt\nSOURCE\nlocked.txt\nEND\n' >lock.cfg
echo old >t.txt
echo s >shared.txt
echo l >locked.txt
hold_lock shared.txt -s
zelk --check shared.cfg
expect_code "source shared-locked is readable" 0
hold_lock locked.txt
zelk --check lock.cfg
expect_code "source locked" 1
check "source in use" grep -qx 'lock.cfg:4: warning: source locked.txt is in use' out.txt
hold_lock t.txt
zelk --check lock.cfg
check "target in use" grep -qx 'lock.cfg:2: warning: target t.txt is in use: a run would end here' out.txt
same_bytes "target untouched" t.txt 'old\n'

# Targets a run would write in place: a FIFO, and a file whose directory
# takes no new file (for an unprivileged user; root ignores the mode).
if windows_lacks "FIFOs and directory modes"; then
    :
else
    mkdir -p fixed && echo old >fixed/t.txt && chown 65534:65534 fixed/t.txt && chmod 0555 fixed
    mkfifo -m 0666 pipe
    printf 'ZELKCFGID\nTARGET pipe\nSOURCE\na.txt\nEND\nTARGET fixed/t.txt\nSOURCE\na.txt\nEND\nTARGET t.txt\nSOURCE\na.txt\nEND\n' >inplace.cfg
    chmod a+r inplace.cfg a.txt
    as_nobody "$ZELK" --check inplace.cfg >out.txt 2>err.txt
    CODE=$?
    expect_code "in place" 1
    for line in 2:pipe 6:fixed/t.txt; do
        check "in place: ${line#*:}" grep -qx "inplace.cfg:${line%%:*}: warning: target ${line#*:} is written in place, not replaced (it is no regular file, or its directory lets this run write it but not put a new file in its place): a copy that fails midway leaves it part-written" out.txt
    done
    check "in place: an ordinary target is replaced" test "$(grep -c 'written in place' out.txt)" -eq 2
    same_bytes "in place: target untouched" fixed/t.txt 'old\n'
fi

# A source nobody may read.
if [ "$(id -u)" = 0 ] && [ -z "${ZELK_RUNNER:-}" ]; then
    echo secret >secret.txt
    chmod 0600 secret.txt
    printf 'ZELKCFGID\nTARGET t.txt\nSOURCE\nsecret.txt\nEND\n' >secret.cfg
    chmod a+r secret.cfg t.txt
    as_nobody "$ZELK" --check secret.cfg >out.txt 2>err.txt
    CODE=$?
    expect_code "unreadable source" 1
    check "access denied" grep -qx 'secret.cfg:4: warning: source secret.txt cannot be opened (access denied)' out.txt
fi

# The check says what a run does where the run decides it; each case is
# checked, then run, on the same files.
mkdir -p truth && cd truth
echo a >a.txt
# A later TARGET line replaces one that cannot be opened: the run copies.
printf 'ZELKCFGID\nTARGET nodir/t.txt\nTARGET o.txt\nSOURCE\na.txt\nEND\n' >replaced.cfg
zelk --check replaced.cfg --at "12/25 12:00"
expect_code "replaced target: warned" 1
same_bytes "replaced target: report" out.txt \
'replaced.cfg: note: checking a run at 12/25 12:00
replaced.cfg:3: warning: TARGET line replaces the target nodir/t.txt of line 2: a run never opens that one
replaced.cfg:2: note: block of lines 2-6: target o.txt, 1 source; a run copies a random pick among 1 source; at 12:00:00.00 that is a.txt
replaced.cfg: 1 warning
'
check "replaced target: the check writes nothing" test ! -e o.txt
zelk replaced.cfg
expect_code "replaced target: run" 0
same_bytes "replaced target: the run copies" o.txt 'a\n'
# A target that ends the run: that block copies nothing, the next is not reached.
printf 'ZELKCFGID\nTARGET nodir/t.txt\nSOURCE\na.txt\nEND\nTARGET next.txt\nSOURCE\na.txt\nEND\n' >ends.cfg
zelk --check ends.cfg --at "12/25 12:00"
expect_code "run ends: warned" 1
check "run ends: at the block" grep -qx 'ends.cfg:2: note: block of lines 2-5: target nodir/t.txt, 1 source; a run ends here, copying nothing' out.txt
check "run ends: next block not reached" grep -qx 'ends.cfg:6: note: block of lines 6-9: not reached: a run ends at the block of lines 2-5' out.txt
zelk ends.cfg
expect_code "run ends: run" 0
check "run ends: the run reports the target" grep -q 'ZELK error accessing target file NODIR/T.TXT' err.txt
check "run ends: next block not written" test ! -e next.txt
# A target the copy cannot replace ends the run there, with its status:
# read-only to the run's user, or under another process's shared lock.
printf 'ZELKCFGID\nTARGET ro.txt\nSOURCE\na.txt\nEND\nTARGET after.txt\nSOURCE\na.txt\nEND\n' >ro.cfg
echo old >ro.txt
chmod 0444 ro.txt
chmod a+r ro.cfg a.txt
chmod a+rwx .
as_nobody "$ZELK" --check ro.cfg --at "12/25 12:00" >out.txt 2>err.txt
CODE=$?
expect_code "read-only target: warned" 1
check "read-only target: warning" grep -qx 'ro.cfg:2: warning: target ro.txt cannot be written (access denied): a run ends at its copy' out.txt
check "read-only target: the run ends there" grep -qx 'ro.cfg:2: note: block of lines 2-5: target ro.txt, 1 source; a run copies a random pick among 1 source; at 12:00:00.00 that is a.txt; a run ends here with status 5, before writing ro.txt' out.txt
check "read-only target: next not reached" grep -qx 'ro.cfg:6: note: block of lines 6-9: not reached: a run ends at the block of lines 2-5' out.txt
as_nobody "$ZELK" ro.cfg >out.txt 2>err.txt
CODE=$?
expect_code "read-only target: run" 5
check "read-only target: runtime error" grep -q '^Runtime error 005 at ' out.txt
same_bytes "read-only target: untouched" ro.txt 'old\n'
check "read-only target: next not written" test ! -e after.txt
printf 'ZELKCFGID\nTARGET held.txt\nSOURCE\na.txt\nEND\n' >held.cfg
echo old >held.txt
hold_lock held.txt -s
zelk --check held.cfg --at "12/25 12:00"
expect_code "shared-locked target: warned" 1
check "shared-locked target: warning" grep -qx 'held.cfg:2: warning: target held.txt is in use (another process holds a lock on it): a run ends at its copy' out.txt
check "shared-locked target: status" grep -q '; a run ends here with status 162, before writing held.txt$' out.txt
zelk held.cfg
expect_code "shared-locked target: run" 162
same_bytes "shared-locked target: untouched" held.txt 'old\n'
release_locks
# A folder named through a link to it.
if ! windows_lacks "symbolic links"; then
    mkdir pics && echo p1 >pics/one.txt
    ln -s pics plink
    printf 'ZELKCFGID\nTARGET linked.txt\nSOURCE\nplink\nEND\n' >link.cfg
    zelk --check link.cfg --at "12/25 12:00"
    expect_code "folder link: check" 0
    check "folder link: its files" grep -qx 'link.cfg:4: note: folder plink holds 1 file: plink/one.txt' out.txt
    zelk link.cfg
    expect_code "folder link: run" 0
    same_bytes "folder link: the run copies its file" linked.txt 'p1\n'
    # A new file that a block makes in the folder is in it through the link.
    printf 'ZELKCFGID\nTARGET pics/two.txt\nSOURCE\nlinked.txt\nEND\nTARGET made.txt\nSOURCE\nplink\nEND\n' >made.cfg
    zelk --check made.cfg --at "12/25 12:00"
    expect_code "folder link after a copy into the folder: check" 0
    check "folder link after a copy into the folder: the new file" \
        grep -qx 'made.cfg:8: note: folder plink holds 2 files: plink/one.txt, plink/two.txt' out.txt
fi
# NOREPEAT over what the block before wrote: the check names the run's pick.
if [ -z "${ZELK_RUNNER:-}" ]; then
    need_faketime
    echo p >p.txt && echo qq >q.txt && echo rrr >r.txt
    printf 'ZELKCFGID\nTARGET new.txt\nSOURCE\np.txt\nq.txt\nr.txt\nEND\nTARGET new.txt\nNOREPEAT\nSOURCE\np.txt\nq.txt\nr.txt\nEND\n' >again.cfg
    zelk --check again.cfg --at "12/25 12:00"
    expect_code "NOREPEAT after a copy: check" 0
    check "NOREPEAT after a copy: passes over the first copy" grep -qx 'again.cfg:8: note: block of lines 8-14: target new.txt, 3 sources; a run copies a random pick among 3 sources; at 12:00:00.00 that is q.txt (NOREPEAT passes over p.txt, which the target holds)' out.txt
    zelk_at "2026-12-25 12:00:00.00" again.cfg
    expect_code "NOREPEAT after a copy: run" 0
    check "NOREPEAT after a copy: the run copies what the check named" \
        test "$(grep -o 'copied [A-Z.]*' err.txt | tr '\n' ' ')" = "copied P.TXT copied Q.TXT "
    same_bytes "NOREPEAT after a copy: target" new.txt 'qq\n'
fi
cd ..

# Missing and unidentified files: exit 2, the run's messages on stderr.
zelk --check nothere
expect_code "missing" 2
check "missing: stdout empty" test ! -s out.txt
check "missing: message" grep -q 'ZELK error accessing configuration file NOTHERE.CFG' err.txt
# A "." in a directory part keeps ".CFG" off; the check points at the file.
mkdir -p home/.config/zelk
printf 'ZELKCFGID\n' >home/.config/zelk/daily.cfg
zelk --check home/.config/zelk/daily
expect_code "dot in a directory" 2
same_bytes "dot in a directory: hint" <(sed -n 2p err.txt) \
    'zelk: note: home/.config/zelk/daily.cfg exists; a name with a "." anywhere, here in ".config", gets no ".CFG" added: name the file with its extension\n'
zelk --check home/.config/zelk/daily.cfg
expect_code "named with its extension" 0
printf 'TARGET t.txt\n' >plain.cfg
zelk --check plain.cfg
expect_code "unidentified" 2
check "unidentified: message" grep -q 'ZELK error-- PLAIN.CFG fails security check' err.txt
zelk --check plain.cfg --at tomorrow
expect_code "bad --at" 2
same_bytes "bad --at message" err.txt \
    'zelk: --at wants a moment as "MM/DD HH:MM", "MM/DD" or "YYYY-MM-DD HH:MM", not "tomorrow"\n'

# With a faked clock (libfaketime; not for a Windows build under wine).
if [ -z "${ZELK_RUNNER:-}" ]; then
    need_faketime
    # Without --at the clock decides.
    cd motd
    zelk_at "2026-12-24 10:00:00.00" --check motd
    expect_code "faked clock" 0
    check "faked clock: moment" grep -qx 'motd.cfg: note: checking a run at 12/24 10:00' out.txt
    check "faked clock: both hold" test "$(grep -c ' holds at 12/24 10:00$' out.txt)" -eq 2
    cd ..

    # The leap day follows the year of the clock.
    printf 'ZELKCFGID\nTARGET leap-out.txt\nOVERRIDE a.txt 2/29\nSOURCE\na.txt\nEND\n' >leap.cfg
    zelk_at "2028-01-10 10:00:00.00" --check leap.cfg --at "2/29 10:00"
    expect_code "leap year" 0
    check "leap year: holds" grep -qx 'leap.cfg:3: note: override a.txt holds at 02/29 10:00' out.txt
    zelk_at "2027-01-10 10:00:00.00" --check leap.cfg
    expect_code "other year" 1
    check "other year: warned" grep -qx 'leap.cfg:3: warning: day 29 in "2/29" lies beyond its month in 2027' out.txt
else
    echo "a Windows build: clock tests not run"
fi

# The check opens each file as the run would: a FIFO offered as a source is
# refused by both, and neither waits for a writer.
if ! windows_lacks "FIFOs"; then
    mkfifo pipe.src
    printf 'ZELKCFGID\nTARGET pipe-out.txt\nSOURCE\npipe.src\nEND\n' >pipe.cfg
    zelk --check pipe.cfg --at "7/1 14:00"
    expect_code "FIFO source" 1
    check "FIFO source: warned" grep -qx 'pipe.cfg:4: warning: source pipe.src cannot be opened (access denied)' out.txt
    zelk pipe.cfg
    expect_code "FIFO source: run" 0
    check "FIFO source: the run refuses it too" grep -q 'ZELK error accessing source file PIPE.SRC' err.txt
    check "FIFO source: no target" test ! -e pipe-out.txt
    rm pipe.src
fi

finish
