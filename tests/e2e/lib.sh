# Helpers for the end-to-end tests. Each test script sources this file and is
# run by CTest as `bash test_x.sh PATH-TO-ZELK`; a test that cannot run fails.
set -u

ZELK=$(readlink -f "${1:?usage: test_x.sh PATH-TO-ZELK}")
# A Windows zelk.exe runs under the program in ZELK_RUNNER (wine64): ZELK then
# names a small script that starts it, so "$ZELK" works in every command.
ZELK_RUN_DIR=
if [ -n "${ZELK_RUNNER:-}" ]; then
    ZELK_RUN_DIR=$(mktemp -d /tmp/zelk-run.XXXXXX)
    chmod 0755 "$ZELK_RUN_DIR"
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$ZELK_RUNNER" "$ZELK" >"$ZELK_RUN_DIR/zelk"
    chmod 0755 "$ZELK_RUN_DIR/zelk"
    ZELK_EXE=$ZELK
    ZELK=$ZELK_RUN_DIR/zelk
fi
# Digits of a second that file times keep: Windows counts 100 nanoseconds.
TIME_DIGITS=9
[ -z "$ZELK_RUN_DIR" ] || TIME_DIGITS=7
# The program's path as it reports it itself: under wine the Linux root is Z:.
ZELK_SHOWN=$ZELK
[ -z "$ZELK_RUN_DIR" ] || ZELK_SHOWN="Z:$(printf '%s' "$ZELK_EXE" | tr / '\\')"
FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
# What every run prints first (printf %b escapes), the moment most tests stop
# the clock at (zelk_at "$XMAS") and the stamp of a log line written then.
SIGNON='\r\nZELK v2.00 - rotates files at random. (c) 2026 the ZELK developers.\r\n'
XMAS="2026-12-25 12:34:56.78"
STAMP="  25 Dec 12:34:56 "
# A directory that the unprivileged user of the setpriv tests can reach.
WORK=$(mktemp -d /tmp/zelk-e2e.XXXXXX)
chmod 0755 "$WORK"
cd "$WORK" || exit 1
export NO_FAKE_STAT=1
# A sanitizer build refuses to start when libfaketime is preloaded before its
# runtime; the order does not matter for these tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export TZ=UTC
FAILURES=0
CHECKS=0
HOLDER_PIDS=()

# A copy of zelk that nobody can run (need_nobody), when the build is out of
# nobody's reach.
ZELK_COPY_DIR=

cleanup() {
    local pid
    for pid in "${HOLDER_PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    cd / && rm -rf "$WORK"
    [ -z "$ZELK_RUN_DIR" ] || rm -rf "$ZELK_RUN_DIR"
    [ -z "$ZELK_COPY_DIR" ] || rm -rf "$ZELK_COPY_DIR"
}
trap cleanup EXIT

fail() {
    FAILURES=$((FAILURES + 1))
    echo "FAIL: $*" >&2
}

# check DESCRIPTION COMMAND...: the command must succeed.
check() {
    local what=$1
    shift
    CHECKS=$((CHECKS + 1))
    "$@" || fail "$what"
}

# same_bytes DESCRIPTION FILE EXPECTED-TEXT (printf %b escapes allowed in the text)
same_bytes() {
    CHECKS=$((CHECKS + 1))
    local expected
    expected=$(mktemp "$WORK/.expected.XXXXXX")
    printf '%b' "$3" >"$expected"
    if ! cmp -s "$2" "$expected"; then
        fail "$1: bytes of $2 differ"
        echo "--- expected" >&2; od -c "$expected" | head -20 >&2
        echo "--- got" >&2; od -c "$2" 2>&1 | head -20 >&2
    fi
    rm -f "$expected"
}

# same_file DESCRIPTION FILE-A FILE-B: equal bytes.
same_file() {
    CHECKS=$((CHECKS + 1))
    cmp -s "$2" "$3" || fail "$1: $2 and $3 differ"
}

# prefix_of DESCRIPTION FILE TEXT: FILE begins with TEXT (printf %b escapes).
prefix_of() {
    CHECKS=$((CHECKS + 1))
    local expected
    expected=$(mktemp "$WORK/.expected.XXXXXX")
    printf '%b' "$3" >"$expected"
    cmp -s -n "$(stat -c %s "$expected")" "$2" "$expected" || fail "$1: $2 does not begin so"
}

# same_mtime DESCRIPTION FILE-A FILE-B: equal modification times to the nanosecond.
same_mtime() {
    CHECKS=$((CHECKS + 1))
    local a b
    a=$(stat -c "%.${TIME_DIGITS}Y" "$2")
    b=$(stat -c "%.${TIME_DIGITS}Y" "$3")
    [ "$a" = "$b" ] || fail "$1: mtime $a of $2 is not $b of $3"
}

# expect_code DESCRIPTION EXPECTED
expect_code() {
    CHECKS=$((CHECKS + 1))
    [ "$CODE" = "$2" ] || fail "$1: exit code $CODE, expected $2"
}

# wine_never_started CODE OUT ERR: a Windows zelk that ended with 1 and wrote
# nothing to OUT or ERR never ran: wine's loader ended before it (it exits
# with 1 when it cannot set up a process, before it ever reaches the wine
# server; with WINEDEBUG=-all it says nothing). zelk itself ends with 0, a
# status with its "Runtime error" line, or 255, and with 1 only for --strict
# after its report. Wine was seen to fail so about once in 10,000 starts (a
# few times in some 60,000, all on a loaded machine); such a start is made
# again, and said so.
wine_never_started() {
    [ -n "${ZELK_RUNNER:-}" ] && [ "$1" = 1 ] && [ ! -s "$2" ] && [ ! -s "$3" ]
}

wine_start_failed() {
    wine_never_started "$CODE" out.txt err.txt
}

# zelk ARGS...: runs zelk; stdout in out.txt, stderr in err.txt, code in CODE.
zelk() {
    "$ZELK" "$@" </dev/null >out.txt 2>err.txt
    CODE=$?
    if wine_start_failed; then
        echo "note: wine did not start zelk (exit 1, no output); started again" >&2
        "$ZELK" "$@" </dev/null >out.txt 2>err.txt
        CODE=$?
    fi
}

# zelk_at "YYYY-MM-DD HH:MM:SS.hh" ARGS...: zelk with the clock stopped there.
zelk_at() {
    local moment=$1 attempt
    shift
    for attempt in 1 2; do
        LD_PRELOAD=$FAKETIME_LIB FAKETIME="${moment}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
            "$ZELK" "$@" </dev/null >out.txt 2>err.txt
        CODE=$?
        wine_start_failed || break
        [ "$attempt" = 2 ] || echo "note: wine did not start zelk (exit 1, no output); started again" >&2
    done
}

# hold_lock FILE [-s]: another process holds a flock lock on FILE until the test ends.
# For a Windows zelk (ZELK_HOLD_FILE set), a Windows process holds FILE open
# instead, shared with nobody (-x), shared for reading (-s) or for everything,
# as a viewer does (-v).
hold_lock() {
    local file=$1 mode=${2:--x}
    if [ -n "${ZELK_HOLD_FILE:-}" ]; then
        hold_open "$file" "$mode"
        return
    fi
    # The holder is the process that owns the lock, so killing it releases
    # the lock (flock(1) would leave its command holding it).
    # It keeps no pipe of ours open, so CTest does not wait for it.
    (exec 9<"$file" && flock "$mode" 9 && exec sleep 600) </dev/null >/dev/null 2>&1 &
    HOLDER_PIDS+=($!)
    local i
    for i in $(seq 1 200); do
        if ! flock -n -x "$file" true 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    fail "lock on $file never taken"
}

# The holder says "held" once it holds the file; the test goes on only then.
# On a loaded machine wine may take seconds to start it, or fail to start it
# at all (it ends without a word): it is started again.
hold_open() {
    local file=$1 mode=$2 said pid attempt i
    local args=("$file")
    [ "$mode" = -x ] || args=("$mode" "$file")
    said=$(mktemp /tmp/zelk-held.XXXXXX)
    for attempt in 1 2 3; do
        : >"$said"
        ${ZELK_RUNNER:-} "$ZELK_HOLD_FILE" "${args[@]}" </dev/null >"$said" 2>&1 &
        pid=$!
        for i in $(seq 1 1200); do
            if grep -q held "$said"; then
                HOLDER_PIDS+=("$pid")
                rm -f "$said"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    echo "holder said: $(cat "$said")" >&2
    rm -f "$said"
    fail "$file never held open"
}

release_locks() {
    local pid
    for pid in "${HOLDER_PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    HOLDER_PIDS=()
}

# as_nobody COMMAND...: runs as an unprivileged user (CI runs as root).
# A Windows zelk runs as it is: there the read-only attribute (mode 0444 under
# wine) refuses writing to every user, and wine runs only as its prefix's owner.
as_nobody() {
    if [ -n "${ZELK_RUNNER:-}" ]; then
        "$@"
        return
    fi
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

# need_nobody: this test runs zelk as nobody (as_nobody), so it must run as
# root, and zelk must be where nobody can run it: a build in a checkout under
# a private folder (/root, a home of mode 0700) is copied to a temporary
# folder first, and ZELK names the copy.
need_nobody() {
    [ -z "${ZELK_RUNNER:-}" ] || return 0
    if [ "$(id -u)" != 0 ]; then
        echo "FAIL: this test runs zelk as nobody through setpriv, so it must run as root (tests/run uses sudo)" >&2
        exit 1
    fi
    need_tool "setpriv (Debian package util-linux)" command -v setpriv
    as_nobody test -x "$ZELK" 2>/dev/null && return 0
    ZELK_COPY_DIR=$(mktemp -d /tmp/zelk-bin.XXXXXX) && chmod 0755 "$ZELK_COPY_DIR" &&
        cp "$ZELK" "$ZELK_COPY_DIR/zelk" && chmod 0755 "$ZELK_COPY_DIR/zelk" &&
        as_nobody test -x "$ZELK_COPY_DIR/zelk" || {
        echo "FAIL: nobody cannot run $ZELK, nor a copy of it in /tmp" >&2
        exit 1
    }
    ZELK=$ZELK_COPY_DIR/zelk
    ZELK_SHOWN=$ZELK
}

# windows_lacks WHAT: true for a Windows zelk, after saying which host
# concept is missing there; guards a POSIX-only case: windows_lacks "..." || check ...
windows_lacks() {
    [ -n "${ZELK_RUNNER:-}" ] || return 1
    echo "skipped on Windows: $1"
}

# need_tool WHAT TEST...: a tool this test cannot do without; when TEST fails
# the test fails at once (tests/run installs every tool the tests need).
need_tool() {
    local what=$1
    shift
    if ! "$@" >/dev/null 2>&1; then
        echo "FAIL: $what is missing; tests/run installs it" >&2
        exit 1
    fi
}

need_faketime() {
    need_tool "libfaketime (Debian package faketime)" test -e "$FAKETIME_LIB"
}

# The 19 lines of the usage screen, as `zelk` alone prints them.
usage_screen() {
    printf '\r\n\r\n\r\n'
    printf 'ZELK:  the file rotation utility                v2.00 \r\n'
    printf 'Written by the ZELK developers, (c) 2026, MIT licence.\r\n'
    printf 'Rotates wallpapers, greetings, signatures and banners.\r\n'
    printf -- '------------------------------------------------------\r\n'
    printf '\r\n'
    printf 'ZELK randomly picks a file from a source list and\r\n'
    printf 'copies it to a target file every time ZELK is executed\r\n'
    printf '\r\n'
    printf 'Usage:   ZELK <cfg file[.CFG]> [<log>[.LOG]]\r\n'
    printf '\r\n'
    printf '         1.  Paths must be 80 characters or less\r\n'
    printf '         2.  Maximum of 256 SOURCE files per TARGET\r\n'
    printf '         3.  Log outputs to screen if not specified\r\n'
    printf '\r\n'
    printf '(executed from %s)\r\n' "$ZELK_SHOWN"
    printf '\r\n'
}
# What --version prints (printf %b escapes).
VERSION='ZELK v2.00 - rotates files at random. (c) 2026 the ZELK developers.\nFree software under the MIT licence; there is NO WARRANTY.\n'

# Writes a file with CR LF line ends from its lines.
crlf_file() {
    local file=$1
    shift
    : >"$file"
    local line
    for line in "$@"; do printf '%s\r\n' "$line" >>"$file"; done
}

finish() {
    echo "$((CHECKS - FAILURES)) passed, $FAILURES failed"
    [ "$FAILURES" -eq 0 ]
}
