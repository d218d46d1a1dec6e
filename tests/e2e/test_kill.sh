# A large copy killed at random moments, with SIGKILL, SIGINT and SIGTERM:
# afterwards the target holds its old content or the new one, byte for byte,
# never anything else. After SIGINT or SIGTERM no temporary file remains;
# after SIGKILL one may, named .TARGET.zelk-PID-N beside the target.
#
# CI: a 64 MiB copy, 20 SIGKILL, 5 SIGINT and 5 SIGTERM. ZELK_LONG_TESTS=1:
# 256 MiB, 100 SIGKILL, 20 SIGINT and 20 SIGTERM.
source "$(dirname "$0")/lib.sh"

if [ "${ZELK_LONG_TESTS:-0}" = 1 ]; then
    SIZE_MIB=256 KILLS=100 INTERRUPTS=20
else
    SIZE_MIB=64 KILLS=20 INTERRUPTS=5
fi
# A background job ignores SIGINT unless it is started with its default action.
need_tool "env --default-signal (coreutils 8.31 or later)" env --default-signal=INT true

head -c "${SIZE_MIB}M" /dev/urandom >one.bin
head -c "${SIZE_MIB}M" /dev/urandom >two.bin
cp two.bin target.bin
for name in one two; do
    printf 'ZELKCFGID\nTARGET target.bin\nSOURCE\n%s.bin\nEND\n' "$name" >"to-$name.cfg"
done
STATE=two
SIGNON='\r\nZELK v2.00 - rotates files at random. (c) 2026 the ZELK developers.\r\n'

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The content the target holds now: one, two, or torn.
target_state() {
    if cmp -s target.bin one.bin; then
        echo one
    elif cmp -s target.bin two.bin; then
        echo two
    else
        echo torn
    fi
}

temporaries() { find . -maxdepth 1 -name '.target.bin.zelk-*' | wc -l; }

# One whole copy, to learn how long a run takes here.
start=$(now_ms)
zelk to-one.cfg
DURATION_MS=$(($(now_ms) - start))
expect_code "whole copy" 0
check "whole copy: new content" test "$(target_state)" = one
STATE=one
[ "$DURATION_MS" -ge 1 ] || DURATION_MS=1

# attempt SIGNAL: a run that copies the other file over the target, hit by
# the signal at a random moment within the time a whole run takes (and a
# little after). Sets CODE and the target's STATE.
attempt() {
    local signal=$1 next
    next=$([ "$STATE" = one ] && echo two || echo one)
    local delay=$(((RANDOM * 32768 + RANDOM) % (DURATION_MS * 11 / 10 + 1)))
    # A job started in the background of a script ignores SIGINT unless told
    # otherwise; the program keeps an ignored SIGINT ignored.
    env --default-signal=INT "$ZELK" "to-$next.cfg" </dev/null >out.txt 2>err.txt &
    local pid=$!
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill "-$signal" "$pid" 2>/dev/null
    { wait "$pid"; } 2>/dev/null
    CODE=$?
    # Under wine a SIGINT before the Windows program runs ends wine itself,
    # with 0 and no output: the default action, as 130 is here.
    if [ -n "${ZELK_RUNNER:-}" ] && [ "$signal" = INT ] && [ "$CODE" = 0 ] && [ ! -s out.txt ]; then
        CODE=130
    fi
    local was=$STATE
    STATE=$(target_state)
    CHECKS=$((CHECKS + 1))
    if [ "$STATE" = torn ]; then
        fail "$signal after ${delay} ms: the target is neither its old nor its new content"
        cp "$next.bin" target.bin
        STATE=$next
    elif [ "$CODE" = 0 ] && [ "$STATE" != "$next" ]; then
        fail "$signal after ${delay} ms: exit code 0 but the old content stayed"
    elif [ "$STATE" != "$was" ] && [ "$STATE" != "$next" ]; then
        fail "$signal after ${delay} ms: unexpected content"
    fi
}

killed=0 completed=0 leftovers=0
for i in $(seq 1 "$KILLS"); do
    attempt KILL
    case $CODE in
        137) killed=$((killed + 1)) ;;
        0) completed=$((completed + 1)) ;;
        *) fail "SIGKILL run $i: exit code $CODE" ;;
    esac
    # A hard kill can leave the temporary file; it holds no target's name.
    # (Under wine the server may still be making it for the killed run.)
    [ -z "${ZELK_RUNNER:-}" ] || sleep 0.2
    n=$(temporaries)
    leftovers=$((leftovers + n))
    find . -maxdepth 1 -name '.target.bin.zelk-*' -delete
done

interrupted=0 int_completed=0 before_start=0
for i in $(seq 1 "$INTERRUPTS"); do
    attempt INT
    case $CODE in
        255) interrupted=$((interrupted + 1)) ;;
        0) int_completed=$((int_completed + 1)) ;;
        # Before the program could install its handling: the default action.
        130) before_start=$((before_start + 1)) ;;
        *) fail "SIGINT run $i: exit code $CODE" ;;
    esac
    CHECKS=$((CHECKS + 1))
    [ "$(temporaries)" = 0 ] || fail "SIGINT run $i: a temporary file remains"
    # Under wine, Ctrl-C reaches the program's handler on a thread of its
    # own, some milliseconds late: a run whose copy was done and logged by
    # then still ends with 255 (its target is whole, its log line true).
    late=
    [ -n "${ZELK_RUNNER:-}" ] && [ "$CODE" = 255 ] &&
        grep -q "ZELK copied ${STATE^^}.BIN to TARGET.BIN" err.txt && late=1
    if [ "$CODE" = 255 ] && [ -z "$late" ]; then
        # No message of its own: at most the sign-on, and no log line.
        CHECKS=$((CHECKS + 1))
        printf '%b' "$SIGNON" >signon.txt
        { [ ! -s out.txt ] || cmp -s out.txt signon.txt; } && [ ! -s err.txt ] ||
            fail "SIGINT run $i: output beyond the sign-on"
    fi
done

# SIGTERM abandons the copy as cleanly, then ends the run as SIGTERM does.
terminated=0 term_completed=0
for i in $(seq 1 "$INTERRUPTS"); do
    attempt TERM
    case $CODE in
        143) terminated=$((terminated + 1)) ;;
        0) term_completed=$((term_completed + 1)) ;;
        *) fail "SIGTERM run $i: exit code $CODE" ;;
    esac
    CHECKS=$((CHECKS + 1))
    [ "$(temporaries)" = 0 ] || fail "SIGTERM run $i: a temporary file remains"
done

# The target still rotates afterwards.
next=$([ "$STATE" = one ] && echo two || echo one)
zelk "to-$next.cfg"
expect_code "run after the kills" 0
check "run after the kills: new content" test "$(target_state)" = "$next"
check "run after the kills: no temporary file" test "$(temporaries)" = 0

echo "${SIZE_MIB} MiB copy, a whole run ${DURATION_MS} ms"
echo "SIGKILL: $KILLS sent, $killed during the run, $completed after it; $leftovers temporary files left"
echo "SIGINT: $INTERRUPTS sent, $interrupted interrupted (exit 255), $int_completed after the run, $before_start before start-up"
echo "SIGTERM: $INTERRUPTS sent, $terminated during the run, $term_completed after it"
finish
