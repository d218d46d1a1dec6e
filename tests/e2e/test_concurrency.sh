# 200 runs started at once on one configuration and one log file: every log line is whole (stamp, message, CR LF) and
# none is interleaved; runs that share the log never push each other's lines
# to the console; a run that finds the log held by another program reports
# on the console; every target is a complete copy of one of its sources; no
# temporary file remains.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C

RUNS=200
printf '%b' "$SIGNON" >signon.txt
# A target locked by another run: at the create, or at the rename when it
# appeared while the copy was made.
printf '%bRuntime error 162 at 0004:0040.\r\n' "$SIGNON" >stop162.txt
printf '%bRuntime error 162 at 0004:00A0.\r\n' "$SIGNON" >stop162commit.txt
# For awk through the environment: -v would take the backslashes as escapes.
export STAMP_RE MESSAGE_RE IN_USE_RE
STAMP_RE='  [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-2][0-9]:[0-5][0-9]:[0-5][0-9] '
MESSAGE_RE='ZELK (copied S1[ABC]\.BIN to T1\.BIN|copied S2[AB]\.BIN to T2\.BIN|\[OVERRIDE\] copied O3\.BIN to T3\.BIN|target file T[123]\.BIN in use)'
IN_USE_RE='ZELK log file RUN\.LOG in use'

# Sources of different sizes, so that the copies of the runs overlap.
head -c $((4 * 1024 * 1024)) /dev/urandom >s1a.bin
head -c $((512 * 1024)) /dev/urandom >s1b.bin
printf 'small\n' >s1c.bin
head -c $((1024 * 1024)) /dev/urandom >s2a.bin
: >s2b.bin
head -c 100000 /dev/urandom >o3.bin
cat >conc.cfg <<'EOF'
ZELKCFGID
TARGET t1.bin
SOURCE
s1a.bin
s1b.bin
s1c.bin
END
TARGET t2.bin
SOURCE
s2a.bin
s2b.bin
END
TARGET t3.bin
OVERRIDE o3.bin
SOURCE
s1a.bin
END
EOF

# start_together COUNT PREFIX: COUNT runs wait on a gate that this shell
# holds locked, then all start at once when it is opened.
start_together() {
    local count=$1 prefix=$2 i
    : >gate.lock
    exec 9>gate.lock
    flock -x 9
    local inode
    inode=$(stat -c %i gate.lock)
    PIDS=()
    for i in $(seq 1 "$count"); do
        (
            # Every run writes its sign-on line first: one that wrote nothing
            # and ended with 1 never started (wine_never_started).
            local attempt code
            for attempt in 1 2 3; do
                flock -s gate.lock "$ZELK" conc.cfg run </dev/null >"$prefix.out.$i" 2>"$prefix.err.$i"
                code=$?
                wine_never_started "$code" "$prefix.out.$i" "$prefix.err.$i" || break
                echo "note: $prefix run $i: wine did not start zelk (exit 1, no output); started again" >&2
            done
            echo "$code" >"$prefix.code.$i"
        ) 9>&- &
        PIDS+=($!)
    done
    # Open the gate once every run waits at it.
    for i in $(seq 1 200); do
        [ "$(grep -c -- "-> FLOCK.*:$inode " /proc/locks)" -ge "$count" ] && break
        sleep 0.05
    done
    flock -u 9
    exec 9>&-
    for i in "${PIDS[@]}"; do wait "$i"; done
}

# check_runs COUNT PREFIX: each run ended with 0, or with the stop of a copy
# that found its target locked by another run; its console holds only
# reports on the locked log, each followed by the message.
LOCKED_LOG=0 STOPPED=0
check_runs() {
    local count=$1 prefix=$2 i code
    for i in $(seq 1 "$count"); do
        code=$(cat "$prefix.code.$i")
        CHECKS=$((CHECKS + 1))
        case $code in
            0) cmp -s "$prefix.out.$i" signon.txt || fail "$prefix run $i: standard output" ;;
            162)
                STOPPED=$((STOPPED + 1))
                cmp -s "$prefix.out.$i" stop162.txt || cmp -s "$prefix.out.$i" stop162commit.txt || {
                    fail "$prefix run $i: stop line"
                    cat -A "$prefix.out.$i" >&2
                }
                ;;
            *)
                # What the run printed says where it stopped and why.
                fail "$prefix run $i: exit code $code"
                echo "--- standard output" >&2
                cat -A "$prefix.out.$i" >&2
                echo "--- standard error" >&2
                cat -A "$prefix.err.$i" >&2
                ;;
        esac
        CHECKS=$((CHECKS + 1))
        awk '
            BEGIN { stamp = "^" ENVIRON["STAMP_RE"] }
            !sub(/\r$/, "") { bad = 1 }
            NR % 2 == 1 && $0 !~ (stamp ENVIRON["IN_USE_RE"] "$") { bad = 1 }
            NR % 2 == 0 && $0 !~ (stamp ENVIRON["MESSAGE_RE"] "$") { bad = 1 }
            END { exit bad || NR % 2 }' "$prefix.err.$i" || {
            fail "$prefix run $i: console lines"
            cat -A "$prefix.err.$i" >&2
        }
        LOCKED_LOG=$((LOCKED_LOG + $(grep -c "$IN_USE_RE" "$prefix.err.$i")))
    done
}

# check_log: every line whole, none interleaved.
check_log() {
    CHECKS=$((CHECKS + 1))
    awk 'BEGIN { line = "^" ENVIRON["STAMP_RE"] ENVIRON["MESSAGE_RE"] "\r$" }
        $0 !~ line { print "bad line " NR ": " $0; bad = 1 }
        END { exit bad }' run.LOG | cat -A >&2
    [ "${PIPESTATUS[0]}" = 0 ] || fail "log lines"
    check "log ends with CR LF" test "$(tail -c 2 run.LOG | od -An -tx1 | tr -d ' ')" = 0d0a
}

check_targets() {
    local t
    CHECKS=$((CHECKS + 1))
    cmp -s t1.bin s1a.bin || cmp -s t1.bin s1b.bin || cmp -s t1.bin s1c.bin ||
        fail "t1.bin is no copy of its sources"
    CHECKS=$((CHECKS + 1))
    cmp -s t2.bin s2a.bin || cmp -s t2.bin s2b.bin || fail "t2.bin is no copy of its sources"
    same_file "t3.bin is the override" t3.bin o3.bin
    check "no temporary file" test -z "$(find . -name '.t*.bin.zelk-*')"
}

start_together "$RUNS" all
check_runs "$RUNS" all
check_log
check_targets
LINES=$(wc -l <run.LOG)
COPIES=$(grep -c ' copied ' run.LOG)
# Every run that ended with 0 reported at least once.
ended=$(cat all.code.* | grep -c '^0$')
reported=$((LINES + LOCKED_LOG))
CHECKS=$((CHECKS + 1))
[ "$reported" -ge "$ended" ] || fail "$reported reports for $ended runs"
CHECKS=$((CHECKS + 1))
[ "$LOCKED_LOG" = 0 ] || fail "$LOCKED_LOG reports pushed to the console by runs sharing the log"
echo "$RUNS runs at once: $LINES log lines ($COPIES copies), $LOCKED_LOG reports of a locked log, $STOPPED runs stopped on a locked target"

# While another process holds the log, every report reaches the console.
cp run.LOG log.before
hold_lock run.LOG
LOCKED_LOG=0 STOPPED=0
start_together 10 held
check_runs 10 held
same_file "held log unchanged" run.LOG log.before
for i in $(seq 1 10); do
    if [ "$(cat "held.code.$i")" = 0 ]; then
        check "held log: run $i reported on the console" grep -q "$IN_USE_RE" "held.err.$i"
    fi
done
check_targets
release_locks
echo "10 runs with the log held: $LOCKED_LOG reports of a locked log, $STOPPED runs stopped on a locked target"
finish
