# The lines that recur with the calendar, on real files with the clock
# stopped: CYCLE brings each entry once in N periods and the same one all
# period long, on every machine alike unless HOST is given; WEEKLY holds its
# override (here a folder) on its weekdays and times; --verify says whether
# a target holds what the moment allows.
source "$(dirname "$0")/lib.sh"
need_faketime

mkdir -p pics season
for n in 1 2 3 4 5; do echo "picture $n" >pics/p$n.txt; done
echo "holiday a" >season/a.txt
echo "holiday b" >season/b.txt

# The content of the target after a run at MOMENT of CONFIG.
run_at() {
    zelk_at "$1" -q "$2"
    expect_code "run at $1: exit" 0
    cat "$3" 2>/dev/null
}

# Folders are named with their separator, so that the names found read alike
# on every host.
crlf_file daily.cfg ZELKCFGID "TARGET wall.txt" "CYCLE DAY" SOURCE pics/ END
# Five days in a row, across the year end: each picture once.
seen=
for moment in "2026-12-30 06:15:00.00" "2026-12-31 23:59:59.99" "2027-01-01 00:00:00.00" \
    "2027-01-02 12:00:00.00" "2027-01-03 18:30:00.00"; do
    got=$(run_at "$moment" daily.cfg wall.txt)
    # Later the same day, at another time of day: the same picture.
    day=${moment%% *}
    again=$(run_at "$day 23:59:58.12" daily.cfg wall.txt)
    check "daily cycle: the same picture all day $day" test "$got" = "$again"
    seen="$seen$got
"
done
check "daily cycle: five days bring each of the five pictures once" \
    test "$(printf '%s' "$seen" | sort -u | grep -c picture)" = 5
# --verify: current the day the target was written, stale the next day.
zelk_at "2027-01-03 20:00:00.00" --verify daily.cfg
expect_code "verify on the day of the copy" 0
check "verify says current" grep -q '^daily.cfg:2: current: block of lines 2-6: target wall.txt holds the cycle.s entry pics/p' out.txt
zelk_at "2027-01-04 00:00:00.00" --verify daily.cfg
expect_code "verify on the next day" 1
check "verify says stale" grep -q '^daily.cfg:2: stale: block of lines 2-6: target wall.txt does not hold the cycle.s entry pics/p' out.txt
check "verify copies nothing" test "$(cat wall.txt)" = "$got"

# A sixth file: any six days in a row bring each of the six once.
echo "picture 6" >pics/p6.txt
seen=
for day in 05 06 07 08 09 10; do seen="$seen$(run_at "2027-01-$day 09:00:00.00" daily.cfg wall.txt)
"; done
check "daily cycle: after a sixth file, six days bring each once" \
    test "$(printf '%s' "$seen" | sort -u | grep -c picture)" = 6
rm pics/p6.txt

# Weeks start on Monday: Sunday night and Monday morning differ, the week
# through it does not.
crlf_file weekly.cfg ZELKCFGID "TARGET week.txt" "CYCLE WEEK" SOURCE pics/ END
monday=$(run_at "2027-01-04 00:00:00.00" weekly.cfg week.txt)
sunday=$(run_at "2027-01-03 23:59:00.00" weekly.cfg week.txt)
check "weekly cycle: a new week begins on Monday" test "$monday" != "$sunday"
check "weekly cycle: the same all week" \
    test "$(run_at "2027-01-10 23:59:00.00" weekly.cfg week.txt)" = "$monday"

# WEEKLY: Friday 22:00 to Saturday 02:00 the holiday folder, else the cycle.
crlf_file season.cfg ZELKCFGID "TARGET motd.txt" "CYCLE DAY" "WEEKLY season/ FRI 22:00 02:00" \
    SOURCE pics/ END
for case in "2027-01-08 21:59:59.99|picture" "2027-01-08 22:00:00.00|holiday" \
    "2027-01-09 01:59:59.99|holiday" "2027-01-09 02:00:00.00|picture" \
    "2027-01-15 23:00:00.00|holiday" "2027-01-14 23:00:00.00|picture"; do
    IFS='|' read -r moment kind <<<"$case"
    got=$(run_at "$moment" season.cfg motd.txt)
    check "weekly window at $moment: $kind" test "${got% *}" = "$kind"
done
zelk_at "2027-01-15 23:00:00.00" season.cfg
check "the override's file is logged as the override's" grep -q 'ZELK \[OVERRIDE\] copied SEASON/[AB].TXT to MOTD.TXT' err.txt
zelk_at "2027-01-15 23:30:00.00" --verify season.cfg
expect_code "verify while the weekly override holds" 0
zelk_at "2027-01-16 12:00:00.00" --verify season.cfg
expect_code "verify once the weekly window has ended" 1
zelk_at "2027-01-16 12:00:00.00" --check season.cfg
check "the check says the window does not hold" grep -q '^season.cfg:4: note: weekly override season/ does not hold at 01/16 12:00 (Saturday)$' out.txt
check "the check says the cycle's entry now and next" grep -q "a run copies the cycle's entry among 5 entries; this day that is pics/p[1-5].txt, the next day pics/p[1-5].txt$" out.txt

# HOST: two machines with the same word agree; with HOST they go their own
# ways. The host's name is the system's (uname), set in a namespace of its own.
if ! windows_lacks "host names of a namespace"; then
    need_tool "unshare (util-linux)" unshare --uts true
    for n in $(seq 6 24); do echo "picture $n" >pics/p$n.txt; done
    crlf_file plain.cfg ZELKCFGID "TARGET host.txt" "CYCLE DAY lobby" SOURCE pics/ END
    crlf_file host.cfg ZELKCFGID "TARGET host.txt" "CYCLE DAY HOST" SOURCE pics/ END
    on_host() {
        unshare --uts sh -c 'hostname "$1" && shift && exec "$@"' sh "$1" \
            env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@2027-01-${2} 09:00:00" "$ZELK" -q "$3" \
            </dev/null >/dev/null 2>&1
        cat host.txt
    }
    same=0 differ=0
    for day in 11 12 13 14 15 16 17 18; do
        [ "$(on_host desk-a $day plain.cfg)" = "$(on_host desk-b $day plain.cfg)" ] && same=$((same + 1))
        [ "$(on_host desk-a $day host.cfg)" != "$(on_host desk-b $day host.cfg)" ] && differ=$((differ + 1))
    done
    check "machines with the same word agree on every day ($same of 8)" test "$same" = 8
    check "with HOST two machines differ on most days ($differ of 8)" test "$differ" -ge 6
fi

finish
