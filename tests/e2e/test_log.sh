# The log line format, the log name rules, the Ctrl-Z cut and the console
# fallback for a log in use or read-only.
source "$(dirname "$0")/lib.sh"
need_nobody
need_faketime

STAMP="  05 Mar 09:07:03 "
MSG="ZELK error accessing configuration file NONE.CFG"

# Argument table: the second of exactly two arguments names the log.
zelk_at "2026-03-05 09:07:03.00" none daily
expect_code "log to DAILY" 0
same_bytes "new log daily.LOG" daily.LOG "$STAMP$MSG\r\n"
check "nothing on the console" test ! -s err.txt
zelk_at "2026-03-05 09:07:03.00" none daily
same_bytes "appended to daily.LOG" daily.LOG "$STAMP$MSG\r\n$STAMP$MSG\r\n"
zelk_at "2026-03-05 09:07:03.00" none daily extra
same_bytes "three arguments: console" err.txt "$STAMP$MSG\r\n"
rm -f daily.LOG

# Month names and leading zeros against a stopped clock.
months=(Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
for m in $(seq 1 12); do
    zelk_at "2026-$(printf %02d "$m")-0$((m % 9 + 1)) 0$((m % 10)):0$((m % 7)):0$((m % 6)).00" none
    same_bytes "stamp in month $m" err.txt \
        "  0$((m % 9 + 1)) ${months[m - 1]} 0$((m % 10)):0$((m % 7)):0$((m % 6)) $MSG\r\n"
done

# Names: any dot counts; a lower-case .log is used when only it exists.
mkdir -p logs.dir
zelk_at "2026-03-05 09:07:03.00" none logs.dir/daily
check "dot in directory: no extension added" test -f logs.dir/daily
echo -n "" >run.log
zelk_at "2026-03-05 09:07:03.00" none run
same_bytes "existing run.log used" run.log "$STAMP$MSG\r\n"
check "no run.LOG made" test ! -e run.LOG

# The Ctrl-Z cut of the last 128 bytes.
printf 'old\r\n\032' >cut1.log
zelk_at "2026-03-05 09:07:03.00" none cut1.log
same_bytes "last byte 26 removed" cut1.log "old\r\n$STAMP$MSG\r\n"
printf 'old\r\n\032%040d' 0 >cut2.log
zelk_at "2026-03-05 09:07:03.00" none cut2.log
same_bytes "26 and 40 bytes removed" cut2.log "old\r\n$STAMP$MSG\r\n"
far=$(printf 'x\032%0130d' 0)
printf '%s' "$far" >cut3.log
zelk_at "2026-03-05 09:07:03.00" none cut3.log
same_bytes "26 far from the end kept" cut3.log "$far$STAMP$MSG\r\n"

# A log held by another process: two console lines, each with its stamp.
printf 'kept\r\n' >held.log
hold_lock held.log
zelk_at "2026-03-05 09:07:03.00" none held.log
expect_code "log in use" 0
same_bytes "in use report" err.txt "${STAMP}ZELK log file HELD.LOG in use\r\n$STAMP$MSG\r\n"
same_bytes "held log unchanged" held.log 'kept\r\n'
release_locks

# A read-only log, as an unprivileged user.
mkdir -p ro && printf 'kept\r\n' >ro/daily.LOG && chmod 0444 ro/daily.LOG && chmod 0777 ro
(cd ro && as_nobody env LD_PRELOAD=$FAKETIME_LIB FAKETIME="2026-03-05 09:07:03.005" \
    "$ZELK" none daily </dev/null >../out.txt 2>../err.txt)
CODE=$?
expect_code "read-only log" 0
same_bytes "read-only report" err.txt \
    "${STAMP}ZELK error writing log file 'DAILY.LOG'\r\n$STAMP$MSG\r\n"
same_bytes "read-only log unchanged" ro/daily.LOG 'kept\r\n'

# Control bytes in a name reach no report raw: a name argument holding CR LF,
# an escape and the text end mark gives one line with "?" in their place, on
# the console as in the log, and the next run's open cuts nothing.
bad=$'none\r\n  05 Mar 09:07:03 ZELK forged\e[2J\032end'
shown="${STAMP}ZELK error accessing configuration file NONE??  05 MAR 09:07:03 ZELK FORGED?[2J?END.CFG\r\n"
zelk_at "2026-03-05 09:07:03.00" "$bad" ctl.log
expect_code "control bytes in the name" 0
zelk_at "2026-03-05 09:07:03.00" "$bad" ctl.log
same_bytes "control bytes shown as ?, two whole lines" ctl.log "$shown$shown"
zelk_at "2026-03-05 09:07:03.00" "$bad"
same_bytes "control bytes on the console" err.txt "$shown"
# A target name from a configuration file, with an escape in it.
printf 'ZELKCFGID\r\nTARGET out\033[1mx.txt\r\nSOURCE\r\nsrc.txt\r\nEND\r\n' >esc.cfg
printf 'new\r\n' >src.txt
zelk_at "2026-03-05 09:07:03.00" esc esc.log
expect_code "escape in a target name" 0
if [ -z "${ZELK_RUNNER:-}" ]; then
    same_bytes "the target is written under its own name" $'out\e[1mx.txt' 'new\r\n'
    same_bytes "escape shown as ?" esc.log "${STAMP}ZELK copied SRC.TXT to OUT?[1MX.TXT\r\n"
else
    # Windows takes no control byte in a file name; the report names it all the same.
    same_bytes "escape shown as ?" esc.log "${STAMP}ZELK error accessing target file OUT?[1MX.TXT\r\n"
fi

# A full disk while logging is the fatal I/O stop.
ln -s /dev/full full.log
zelk none full.log
CODE_FULL=$CODE
same_bytes "full disk stop line" out.txt \
    "${SIGNON}Runtime error 101 at 0005:0010.\r\n"
CODE=$CODE_FULL expect_code "full disk exit code" 101

finish
