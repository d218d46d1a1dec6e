# A large copy killed at random moments, with SIGKILL and with the signals
# the program handles: afterwards the target holds its old content or the new
# one, byte for byte, never anything else, and no temporary file remains (the
# temporary file has no name until it is put in place).
#
# ZELK_TEMPORARY=named: the zelk under test is one whose host refuses
# unnamed files, so the temporary file has a (random) name from its create
# on. Then a SIGKILL during the copy leaves that file, which no later run can
# tell from another's and so removes (the test counts and removes them); the
# signals the program handles must still leave none.
#
# CI: a 64 MiB copy, 20 SIGKILL, 5 of each other signal. ZELK_LONG_TESTS=1:
# 256 MiB, 100 SIGKILL, 20 of each other signal. ZELK_KILL_DIR: the
# directory to copy in (a tmpfs or a loop-mounted file system) instead of a
# temporary one; ZELK_KILL_SEED: the seed of the random moments, which the
# test prints.
source "$(dirname "$0")/lib.sh"
SEED=${ZELK_KILL_SEED:-$(((RANDOM << 15) | RANDOM))}
RANDOM=$SEED
echo "seed $SEED (ZELK_KILL_SEED=$SEED repeats these moments)"
if [ -n "${ZELK_KILL_DIR:-}" ]; then
    KILL_WORK=$(mktemp -d "$ZELK_KILL_DIR/zelk-kill.XXXXXX")
    cd "$KILL_WORK" || exit 1
    trap 'cleanup; rm -rf "$KILL_WORK"' EXIT
fi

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
# After a Windows run ended hard: at most the temporary file of the fixed
# name, which the next rotation removes (checked after the last run).
left_by_windows() {
    CHECKS=$((CHECKS + 1))
    local n
    n=$(temporaries)
    [ "$n" = 0 ] || { [ "$n" = 1 ] && [ -e .target.bin.zelk-swap ]; } ||
        fail "$1: temporary files left: $(find . -maxdepth 1 -name '.target.bin.zelk-*')"
}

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
    before=$(temporaries)
    attempt KILL
    case $CODE in
        137) killed=$((killed + 1)) ;;
        0) completed=$((completed + 1)) ;;
        *) fail "SIGKILL run $i: exit code $CODE" ;;
    esac
    # (Under wine the server may still be making the file for the killed run.)
    [ -z "${ZELK_RUNNER:-}" ] || sleep 0.2
    # Only a kill in the microseconds between naming the temporary file and
    # the rename leaves it (the Windows host names it at once, marked for
    # deletion but for a moment at its create and its rename); the next
    # rotation of the target removes it: on Windows one of the fixed name.
    n=$(($(temporaries) - before))
    [ "$n" -le 0 ] || leftovers=$((leftovers + n))
    [ -z "${ZELK_RUNNER:-}" ] || left_by_windows "SIGKILL run $i"
    [ "${ZELK_TEMPORARY:-}" != named ] || find . -maxdepth 1 -name '.target.bin.zelk-*' -delete
done
# On the named path nearly every kill during the copy leaves its file: none
# at all means the path under test was not the named one.
if [ "${ZELK_TEMPORARY:-}" = named ] && [ "$killed" -ge 5 ]; then
    check "named path: the killed runs left their named temporary files" test "$leftovers" -gt 0
fi
next=$([ "$STATE" = one ] && echo two || echo one)
zelk "to-$next.cfg"
expect_code "run after the SIGKILLs" 0
STATE=$next
check "after the SIGKILLs and one more run: no temporary file" test "$(temporaries)" = 0

# interrupted_output SIGNAL RUN: a run ended by the signal wrote no message
# of its own: at most the sign-on (or the first of its two writes, when the
# signal fell between them) and, when the signal came after the copy was in
# place, that copy's log line, which is then true.
interrupted_output() {
    CHECKS=$((CHECKS + 1))
    printf '%b' "$SIGNON" >signon.txt
    head -c "$(stat -c %s out.txt)" signon.txt | cmp -s - out.txt ||
        fail "$1 run $2: output beyond the sign-on"
    [ -s err.txt ] || return 0
    CHECKS=$((CHECKS + 1))
    grep -qx "  [0-9][0-9] [A-Z][a-z][a-z] [0-9:]* ZELK copied ${STATE^^}.BIN to TARGET.BIN"$'\r' err.txt &&
        [ "$(wc -l <err.txt)" = 1 ] || fail "$1 run $2: console holds more than the true log line"
}

# SIGINT ends the run with 255, every other signal as its default action
# does, each after removing the temporary file. Under wine only INT and TERM
# mean anything to a Windows program.
SIGNALS="INT TERM HUP USR1 ALRM"
[ -z "${ZELK_RUNNER:-}" ] || SIGNALS="INT TERM"
SUMMARY=()
for signal in $SIGNALS; do
    ended=0 done_before=0 before_start=0
    default=$((128 + $(kill -l "$signal")))
    expected=$default
    [ "$signal" != INT ] || expected=255
    for i in $(seq 1 "$INTERRUPTS"); do
        attempt "$signal"
        case $CODE in
            "$expected") ended=$((ended + 1)) ;;
            0) done_before=$((done_before + 1)) ;;
            # Before the program could install its handling: the default action.
            "$default") before_start=$((before_start + 1)) ;;
            *) fail "SIG$signal run $i: exit code $CODE" ;;
        esac
        CHECKS=$((CHECKS + 1))
        # wine ends a Windows program hard on SIGTERM, as taskkill /F does.
        if [ -n "${ZELK_RUNNER:-}" ] && [ "$signal" = TERM ]; then
            left_by_windows "SIG$signal run $i"
        else
            [ "$(temporaries)" = 0 ] || fail "SIG$signal run $i: a temporary file remains"
        fi
        [ "$CODE" != "$expected" ] || interrupted_output "SIG$signal" "$i"
    done
    SUMMARY+=("SIG$signal: $INTERRUPTS sent, $ended ended the run (exit $expected), $done_before after it, $before_start before start-up")
done

# The target still rotates afterwards.
next=$([ "$STATE" = one ] && echo two || echo one)
zelk "to-$next.cfg"
expect_code "run after the kills" 0
check "run after the kills: new content" test "$(target_state)" = "$next"
check "run after the kills: no temporary file" test "$(temporaries)" = 0

echo "${SIZE_MIB} MiB copy, a whole run ${DURATION_MS} ms"
echo "SIGKILL: $KILLS sent, $killed during the run, $completed after it; $leftovers times a temporary file stood named at the kill, $(temporaries) left now"
printf '%s\n' "${SUMMARY[@]}"
finish
