# The command line: one table of command lines, good and bad, each with its
# exact standard output, standard error, exit status and the files it
# writes; then --strict and the journal priorities on real files and locks.
source "$(dirname "$0")/lib.sh"
need_faketime

# A fresh directory for each command line: daily.cfg copies a.txt to t.txt,
# nosource.cfg has a block without sources, plain.cfg is no configuration
# file (no ZELKCFGID line), current.cfg's target c.txt already holds a.txt.
fixture() {
    rm -rf row && mkdir row && cd row || exit 1
    printf 'ZELKCFGID\nTARGET t.txt\nSOURCE\na.txt\nEND\n' >daily.cfg
    printf 'ZELKCFGID\nTARGET t.txt\nSOURCE\nEND\n' >nosource.cfg
    printf 'TARGET t.txt\n' >plain.cfg
    printf 'ZELKCFGID\nTARGET c.txt\nSOURCE\na.txt\nEND\n' >current.cfg
    echo a >a.txt
    echo a >c.txt
}
# Every file but the run's own output, with its content.
snapshot() {
    find . -type f ! -name out.txt ! -name err.txt -printf '%P\n' | LC_ALL=C sort |
        while read -r f; do printf '%s %s\n' "$f" "$(md5sum <"$f")"; done
}
# The files that appeared or changed between two snapshots, sorted, blank-separated.
changed() {
    LC_ALL=C comm -13 "$1" "$2" | cut -d' ' -f1 | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}

usage_screen >usage.txt
zelk --help
cp out.txt help.txt
# @help ends with the host's set-up: on Debian the package's examples and
# units and the manual page; on Windows the program without a window and
# the .zip's task, examples and README, and no crontab, units or man.
if [ -z "${ZELK_RUNNER:-}" ]; then
    same_bytes "@help: the Debian set-up" <(sed -n '/^  \/usr\/share\/doc\/zelk\/examples\/$/,$p' help.txt) \
        '  /usr/share/doc/zelk/examples/
                   configurations with their files, a crontab line and the
                   systemd units: the user units zelk.service and zelk.timer
                   run ~/.config/zelk/zelk.cfg once a day, the system units
                   zelk-system.service and zelk-system.timer run
                   /etc/zelk/system.cfg as root

Read more: man zelk, and /usr/share/doc/zelk/README.md.gz (README.md in the
sources).\n'
else
    same_bytes "@help: the Windows set-up" <(sed -n '/^  zelkw\.exe /,$p' help.txt) \
        '  zelkw.exe        zelk without a console window, for Task Scheduler: it
                   shows nothing, so a task names a LOG
  examples\\        beside zelk.exe in the .zip: a Task Scheduler task
                   (zelk-task.xml) that runs zelkw.exe at each sign-in and
                   daily, and makes a missed run when the computer is on
                   again; a wallpaper and a signature configuration with
                   their files; README.txt says how to set them up

Read more: README.txt in the .zip (README.md in the sources), its section
"Windows": the scheduled task, Controlled Folder Access, SmartScreen.\n'
    check "@help on Windows: no crontab, units, journal or manual page" \
        test "$(grep -ci 'crontab\|systemd\|journal\|man zelk\|/usr/' help.txt)" -eq 0
fi
printf '%b' "$VERSION" >version.txt
printf '%b' "$SIGNON" >signon.txt
: >empty.txt
# The check of daily at Christmas, 09:00, as its canonical command line prints it.
fixture
zelk_at "$XMAS" --check daily --at "12/25 09:00"
cd ..
cp row/out.txt check.txt
# And of nosource, which warns.
fixture
zelk_at "$XMAS" --check nosource --at "12/25 09:00"
cd ..
cp row/out.txt checkwarn.txt
# (On Windows names ignore case: daily.CFG is found itself, and so named.)
check "the check's report is one" \
    test "$(head -n 1 check.txt | tr A-Z a-z)" = "daily.cfg: note: checking a run at 12/25 09:00"
same_bytes "the check's warning" <(tr A-Z a-z <checkwarn.txt | sed -n 3,4p) \
    "nosource.cfg:2: warning: block of lines 2-4 has no sources and no override\nnosource.cfg: 1 warning\n"

# --verify of daily, whose t.txt does not exist yet, and of current.
fixture
zelk_at "$XMAS" --verify daily --at "12/25 09:00"
cd ..
cp row/out.txt verifystale.txt
fixture
zelk_at "$XMAS" --verify current
cd ..
cp row/out.txt verifycurrent.txt
same_bytes "the verify of a missing target" <(tr A-Z a-z <verifystale.txt) \
    "daily.cfg: note: verifying the targets at 12/25 09:00\ndaily.cfg:2: stale: block of lines 2-5: target t.txt does not exist\ndaily.cfg: 1 of 1 target stale\n"
same_bytes "the verify of a current target" <(tr A-Z a-z <verifycurrent.txt) \
    "current.cfg: note: verifying the targets at 12/25 12:34\ncurrent.cfg:2: current: block of lines 2-5: target c.txt holds a.txt\ncurrent.cfg: every target is current\n"

TRY="\nTry 'zelk --help' for more information.\n"
COPIED="${STAMP}ZELK copied A.TXT to T.TXT\r\n"
NO_CONFIG="${STAMP}ZELK error accessing configuration file"
NOT_ID="${STAMP}ZELK error-- PLAIN.CFG fails security check\r\n${STAMP}ZELK \"ZELKCFGID\" must appear on 1st line of cfg file\r\n${STAMP}ZELK please refer to the ZELK documentation for details\r\n"

# command line | standard output | standard error | exit | files written
# The command line is read by the shell; @ names an output file made above;
# in standard error, @T is the line that points to --help and @S the stamp,
# @COPIED the log line of daily's copy, @NOCFG the start of the line of a
# missing configuration file and @NOTID the lines of plain.cfg.
while IFS='|' read -r line stdout stderr code writes; do
    line=$(echo "$line" | sed 's/ *$//')
    stdout=$(echo "$stdout" | tr -d ' ')
    stderr=$(echo "$stderr" | sed 's/^ *//; s/ *$//')
    code=$(echo "$code" | tr -d ' ')
    writes=$(echo "$writes" | sed 's/^ *//; s/ *$//')
    [ "$writes" = - ] && writes=
    [ "$stderr" = - ] && stderr=
    stderr=${stderr//@T/$TRY}
    stderr=${stderr//@S/$STAMP}
    stderr=${stderr//@COPIED/$COPIED}
    stderr=${stderr//@NOCFG/$NO_CONFIG}
    stderr=${stderr//@NOTID/$NOT_ID}
    fixture
    snapshot >../before.txt
    eval "zelk_at \"\$XMAS\" $line"
    snapshot >../after.txt
    expect_code "zelk $line: exit" "$code"
    same_file "zelk $line: standard output" out.txt "../${stdout#@}.txt"
    same_bytes "zelk $line: standard error" err.txt "$stderr"
    got=$(changed ../before.txt ../after.txt)
    CHECKS=$((CHECKS + 1))
    [ "$got" = "$writes" ] || fail "zelk $line: wrote [$got], expected [$writes]"
    cd ..
done <<'TABLE'
                                  | @usage   | -                                                     | 0 | -
'/?'                              | @usage   | -                                                     | 0 | -
-q '/?'                           | @usage   | -                                                     | 0 | -
--strict                          | @usage   | -                                                     | 0 | -
--                                | @usage   | -                                                     | 0 | -
'/?' run                          | @signon  | -                                                     | 0 | run.LOG
-- '/?'                           | @signon  | @NOCFG /?.CFG\r\n                                     | 0 | -
--help                            | @help    | -                                                     | 0 | -
-h                                | @help    | -                                                     | 0 | -
daily --help                      | @help    | -                                                     | 0 | -
daily run -h                      | @help    | -                                                     | 0 | -
--chek --help                     | @help    | -                                                     | 0 | -
--check --help                    | @help    | -                                                     | 0 | -
--version                         | @version | -                                                     | 0 | -
daily -q --version --help         | @version | -                                                     | 0 | -
--chek daily                      | @empty   | zelk: unrecognized option '--chek'@T                  | 2 | -
--dry-run x                       | @empty   | zelk: unrecognized option '--dry-run'@T               | 2 | -
daily run --verify                | @empty   | zelk: option '--verify' needs a value@T               | 2 | -
--verify=                         | @empty   | zelk: option '--verify' needs a value@T               | 2 | -
daily --quiet=yes                 | @empty   | zelk: unrecognized option '--quiet=yes'@T             | 2 | -
--help=x                          | @empty   | zelk: unrecognized option '--help=x'@T                | 2 | -
--check                           | @empty   | zelk: option '--check' needs a value@T                | 2 | -
--check=                          | @empty   | zelk: option '--check' needs a value@T                | 2 | -
--check --at 12/25 daily          | @empty   | zelk: option '--check' needs a value@T                | 2 | -
--check daily --at                | @empty   | zelk: option '--at' needs a value@T                   | 2 | -
--at 12/25 daily                  | @empty   | zelk: option '--at' works only with '--check' or '--verify'@T | 2 | -
--check daily run                 | @empty   | zelk: unexpected argument 'run'@T                     | 2 | -
--verify daily run                | @empty   | zelk: unexpected argument 'run'@T                     | 2 | -
--check daily --verify daily      | @empty   | zelk: options '--check' and '--verify' cannot be used together@T | 2 | -
--verify current --check current  | @empty   | zelk: options '--check' and '--verify' cannot be used together@T | 2 | -
daily                             | @signon  | @COPIED                                               | 0 | t.txt
daily run                         | @signon  | -                                                     | 0 | run.LOG t.txt
daily run x                       | @signon  | @COPIED                                               | 0 | t.txt
-x                                | @signon  | @NOCFG -X.CFG\r\n                                     | 0 | -
-qh                               | @signon  | @NOCFG -QH.CFG\r\n                                    | 0 | -
-- --help                         | @signon  | @NOCFG --HELP.CFG\r\n                                 | 0 | -
daily -- --odd                    | @signon  | -                                                     | 0 | --odd.LOG t.txt
-q daily run                      | @empty   | -                                                     | 0 | run.LOG t.txt
daily --quiet                     | @empty   | @COPIED                                               | 0 | t.txt
--strict daily                    | @signon  | @COPIED                                               | 0 | t.txt
daily --strict --quiet run        | @empty   | -                                                     | 0 | run.LOG t.txt
-q missing                        | @empty   | @NOCFG MISSING.CFG\r\n                                | 0 | -
-q --strict missing               | @empty   | @NOCFG MISSING.CFG\r\n                                | 1 | -
nosource                          | @signon  | @SZELK no SOURCE file for target T.TXT\r\n            | 0 | -
--strict nosource                 | @signon  | @SZELK no SOURCE file for target T.TXT\r\n            | 1 | -
plain                             | @signon  | @NOTID                                                | 0 | -
-q --strict plain                 | @empty   | @NOTID                                                | 1 | -
--check daily --at "12/25 09:00"  | @check   | -                                                     | 0 | -
--check=daily --at='12/25 09:00'  | @check   | -                                                     | 0 | -
--at "12/25 09:00" --check daily  | @check   | -                                                     | 0 | -
--check daily --at 12/25 09:00    | @check   | -                                                     | 0 | -
-q --strict --check daily --at "12/25 09:00" | @check | -                                           | 0 | -
--check nosource --at "12/25 09:00" | @checkwarn | -                                               | 1 | -
--check plain                     | @empty   | @NOTID                                                | 2 | -
--check daily --at 13/40          | @empty   | zelk: --at wants a moment as "MM/DD HH:MM", "MM/DD" or "YYYY-MM-DD HH:MM", not "13/40"\n | 2 | -
--check missing                   | @empty   | @NOCFG MISSING.CFG\r\n                                | 2 | -
--verify daily --at "12/25 09:00" | @verifystale | -                                                 | 1 | -
--verify=daily --at='12/25 09:00' | @verifystale | -                                                 | 1 | -
--at "12/25 09:00" --verify daily | @verifystale | -                                                 | 1 | -
--verify current                  | @verifycurrent | -                                               | 0 | -
-q --strict --verify current      | @verifycurrent | -                                               | 0 | -
--verify plain                    | @empty   | @NOTID                                                | 2 | -
--verify missing                  | @empty   | @NOCFG MISSING.CFG\r\n                                | 2 | -
--verify daily --at 13/40         | @empty   | zelk: --at wants a moment as "MM/DD HH:MM", "MM/DD" or "YYYY-MM-DD HH:MM", not "13/40"\n | 2 | -
TABLE

# --strict on real files: a target another process holds, and a log it
# holds, are each something not done; the same runs without --strict end
# with 0.
printf 'ZELKCFGID\nTARGET held.txt\nSOURCE\na.txt\nEND\n' >held.cfg
printf 'ZELKCFGID\nTARGET free.txt\nSOURCE\na.txt\nEND\n' >free.cfg
echo a >a.txt
echo old >held.txt
: >held.LOG
hold_lock held.txt
hold_lock held.LOG
for strict in "" --strict; do
    expected=0
    [ -z "$strict" ] || expected=1
    zelk_at "$XMAS" -q $strict held
    expect_code "target in use ${strict:-without --strict}" "$expected"
    same_bytes "target in use ${strict:-without --strict}: console" err.txt \
        "${STAMP}ZELK target file HELD.TXT in use\r\n"
    zelk_at "$XMAS" -q $strict free held
    expect_code "log in use ${strict:-without --strict}" "$expected"
    same_bytes "log in use ${strict:-without --strict}: console" err.txt \
        "${STAMP}ZELK log file HELD.LOG in use\r\n${STAMP}ZELK copied A.TXT to FREE.TXT\r\n"
done
# A failing file operation stops the run with its status and its line on
# standard output, --quiet or not, --strict or not: a target under another
# process's shared lock cannot be replaced.
printf 'ZELKCFGID\nTARGET shared.txt\nSOURCE\na.txt\nEND\n' >shared.cfg
echo old >shared.txt
hold_lock shared.txt -s
for strict in "" --strict; do
    zelk_at "$XMAS" -q $strict shared
    expect_code "-q $strict, target under a shared lock" 162
    same_bytes "-q $strict, target under a shared lock: the stop line" out.txt \
        "Runtime error 162 at 0004:0040.\r\n"
    same_bytes "-q $strict, target under a shared lock: no log line" err.txt ""
done
release_locks

# Journal priorities: only when standard error is the very stream that
# JOURNAL_STREAM names (device and inode), as the service manager sets it.
# zelk_at writes standard error to err.txt, which keeps its inode.
printf 'ZELKCFGID\nTARGET j.txt\nSOURCE\na.txt\nEND\nTARGET j.txt\nSOURCE\nEND\n' >journal.cfg
: >err.txt
stream=$(stat -c '%d:%i' err.txt)
PLAIN="${STAMP}ZELK copied A.TXT to J.TXT\r\n${STAMP}ZELK no SOURCE file for target J.TXT\r\n"
JOURNAL_STREAM=$stream zelk_at "$XMAS" -q journal
expect_code "journal" 0
check "journal: nothing on standard output" test ! -s out.txt
if [ -z "${ZELK_RUNNER:-}" ]; then
    same_bytes "journal: a priority on each line" err.txt \
        "<6>${STAMP}ZELK copied A.TXT to J.TXT\r\n<3>${STAMP}ZELK no SOURCE file for target J.TXT\r\n"
else
    same_bytes "journal on Windows, which has none: no priority" err.txt "$PLAIN"
fi
for other in "$(stat -c '%d:%i' a.txt)" "" "x:y"; do
    JOURNAL_STREAM=$other zelk_at "$XMAS" -q journal
    same_bytes "JOURNAL_STREAM [$other] names another stream: no priority" err.txt "$PLAIN"
done

finish
