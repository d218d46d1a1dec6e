# Windows only: the examples of the Windows .zip are true. The task runs at
# each sign-in and daily, catches up a missed run, opens no window and runs
# each configuration as it is shipped; the configurations check clean all
# year round, and a run as the task starts it copies what they say.
source "$(dirname "$0")/lib.sh"
if [ -z "${ZELK_RUNNER:-}" ] || [ -z "${ZELK_WINDOWLESS:-}" ] || [ -z "${ZELK_START_BARE:-}" ]; then
    echo "SKIP: only for a Windows zelk.exe (ZELK_RUNNER, ZELK_WINDOWLESS or ZELK_START_BARE unset)"
    exit 77
fi
need_faketime
need_tool "xmllint (Debian package libxml2-utils)" xmllint --version
EXAMPLES=$(cd "$(dirname "$0")/../../examples/windows" && pwd)
TASK=$EXAMPLES/ZELK/zelk-task.xml

# task XPATH: the text of the task's elements there, one a line (the task's
# namespace left out of the path).
task() {
    local path
    path=$(printf '%s' "$1" | sed -E "s|/([A-Za-z]+)|/*[local-name()='\\1']|g")
    xmllint --xpath "$path" "$TASK" 2>/dev/null | sed -E 's/<[^>]*>/\n/g' | sed '/^$/d'
}

check "task: well-formed" xmllint --noout "$TASK"
# At each sign-in of the account the set-up puts in, and daily at 07:00
# with a random delay (the pick is seeded from the time of day).
check "task: at sign-in" test "$(task '/Task/Triggers/LogonTrigger/Enabled')" = true
same_bytes "task: sign-in of the account put in" <(task '/Task/Triggers/LogonTrigger/UserId') 'YOUR-ACCOUNT\n'
check "task: daily" test "$(task '/Task/Triggers/CalendarTrigger/ScheduleByDay/DaysInterval')" = 1
check "task: daily at 07:00" test "$(task '/Task/Triggers/CalendarTrigger/StartBoundary' | cut -dT -f2)" = 07:00:00
check "task: a random start" test "$(task '/Task/Triggers/CalendarTrigger/RandomDelay')" = PT10M
# A missed run is made when the computer is on again, on battery too; one
# that hangs ends long before the next start.
check "task: catches up missed runs" test "$(task '/Task/Settings/StartWhenAvailable')" = true
check "task: on battery" test "$(task '/Task/Settings/DisallowStartIfOnBatteries')" = false
check "task: a hung run ends" test "$(task '/Task/Settings/ExecutionTimeLimit')" = PT5M
# As the user who registers it, without elevation, no console window.
check "task: the user's own rights" test "$(task '/Task/Principals/Principal/RunLevel')" = LeastPrivilege
check "task: in the user's session" test "$(task '/Task/Principals/Principal/LogonType')" = InteractiveToken
same_bytes "task: zelkw.exe, twice" <(task '/Task/Actions/Exec/Command' | sed 's/.*\\//') 'zelkw.exe\nzelkw.exe\n'
same_bytes "task: in the profile folder" <(task '/Task/Actions/Exec/WorkingDirectory' | sort -u) '%USERPROFILE%\n'
mapfile -t ACTIONS < <(task '/Task/Actions/Exec/Arguments')
same_bytes "task: the two configurations, one log" <(printf '%s\n' "${ACTIONS[@]}") \
    'ZELK\\wallpaper.cfg ZELK\\zelk.log\nZELK\\signature.cfg ZELK\\zelk.log\n'
# The set-up registers this file, putting the account in.
check "how-to: registers zelk-task.xml" grep -qF '"$env:USERPROFILE\ZELK\zelk-task.xml"' "$EXAMPLES/README.txt"
check "how-to: puts the account in" grep -qF "-replace 'YOUR-ACCOUNT', \"\$env:USERDOMAIN\\\$env:USERNAME\"" \
    "$EXAMPLES/README.txt"

# The profile folder as the set-up leaves it.
mkdir profile
cp -r "$EXAMPLES/ZELK" "$EXAMPLES/Pictures" profile/
cd profile || exit 1
CONFIGS=()
for action in "${ACTIONS[@]}"; do CONFIGS+=("${action%% *}"); done
for picture in Pictures/Wallpapers/*.bmp Pictures/Wallpapers/Seasonal/*.bmp; do
    check "$picture: a picture" test "$(head -c 2 "$picture")" = BM
done

# Every configuration checks clean all year round, also at the daily start.
for moment in "01/01 00:00" "07/01 07:05" "12/20 07:00" "12/25 07:00" "12/31 23:59"; do
    for config in "${CONFIGS[@]}"; do
        zelk --check "$config" --at "$moment"
        expect_code "$config at $moment" 0
        check "$config at $moment: no warnings" grep -q ': no warnings$' out.txt
    done
done
# holding MOMENT: the overrides of both configurations that hold then.
holding() {
    local config
    for config in "${CONFIGS[@]}"; do
        zelk --check "$config" --at "$1"
        sed -n 's/^[^ ]*: note: override \(.*\) holds at .*/\1/p' out.txt
    done
}
same_bytes "the daily start at Christmas reaches both overrides" <(holding "12/25 07:00") \
    'Pictures\\Wallpapers\\Seasonal\\christmas.bmp\nZELK\\signatures\\season.txt\n'
same_bytes "the daily start in July: no override" <(holding "07/01 07:00") ''

# bare MOMENT ARGS...: zelkw.exe started as Task Scheduler starts it: in
# the profile folder, without a console or any standard handle. What the
# helper itself prints in out.txt and err.txt, the exit code in CODE.
WINDOWLESS="Z:$(printf '%s' "$ZELK_WINDOWLESS" | tr / '\\')"
bare() {
    local moment=$1
    shift
    LD_PRELOAD=$FAKETIME_LIB FAKETIME="$moment" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$ZELK_RUNNER" "$ZELK_START_BARE" "$WINDOWLESS" "$@" </dev/null >out.txt 2>err.txt
    CODE=$?
}
# task_run MOMENT: the task's actions at MOMENT, each with its arguments.
# Exit codes in CODES.
task_run() {
    local action
    CODES=
    for action in "${ACTIONS[@]}"; do
        read -r -a args <<<"$action"
        bare "$1" "${args[@]}"
        CODES="$CODES$CODE "
        check "run at $1 of ${args[0]}: nothing shown" test ! -s out.txt -a ! -s err.txt
    done
}
task_run "2026-12-25 07:03:11.27"
check "run at Christmas: both end with 0" test "$CODES" = "0 0 "
same_file "run at Christmas: the Christmas picture" ZELK/wallpaper.bmp Pictures/Wallpapers/Seasonal/christmas.bmp
same_file "run at Christmas: the season's signature" ZELK/signature.txt ZELK/signatures/season.txt
same_bytes "run at Christmas: the log" ZELK/zelk.log \
    "  25 Dec 07:03:11 ZELK [OVERRIDE] copied PICTURES\\\\WALLPAPERS\\\\SEASONAL\\\\CHRISTMAS.BMP to ZELK\\\\WALLPAPER.BMP\r\n  25 Dec 07:03:11 ZELK notified WALLPAPER\r\n  25 Dec 07:03:11 ZELK [OVERRIDE] copied ZELK\\\\SIGNATURES\\\\SEASON.TXT to ZELK\\\\SIGNATURE.TXT\r\n"
# On other days a picture and a signature of the lists, never the one the
# target holds (NOREPEAT), also when runs at the same time of day draw the
# same entry first.
: >ZELK/zelk.log
for moment in "2026-07-01 07:04:42.13" "2026-07-02 07:04:42.13" "2026-07-03 07:04:42.13"; do
    shown=$(md5sum <ZELK/wallpaper.bmp)
    signed=$(md5sum <ZELK/signature.txt)
    task_run "$moment"
    check "run at $moment: both end with 0" test "$CODES" = "0 0 "
    check "run at $moment: a picture of the list" sh -c \
        'for f in Pictures/Wallpapers/*.bmp; do cmp -s "$f" ZELK/wallpaper.bmp && exit 0; done; exit 1'
    check "run at $moment: a signature of the list" sh -c \
        'for f in ZELK/signatures/daily/*.txt; do cmp -s "$f" ZELK/signature.txt && exit 0; done; exit 1'
    check "run at $moment: another picture" test "$(md5sum <ZELK/wallpaper.bmp)" != "$shown"
    check "run at $moment: another signature" test "$(md5sum <ZELK/signature.txt)" != "$signed"
done
check "runs in July: six lines logged" test "$(grep -c ' ZELK copied ' ZELK/zelk.log)" -eq 6
check "runs in July: the desktop told each time" test "$(grep -c ' ZELK notified WALLPAPER' ZELK/zelk.log)" -eq 3

# Without standard handles the exit code still tells: --strict gives 1 for
# a block not done (the log says which), a failing file operation its
# status (a target that may not be written, as in a folder that Controlled
# Folder Access protects: access denied).
mv Pictures/Wallpapers Pictures/Elsewhere
bare "2026-07-04 07:00:00" --strict ZELK\\wallpaper.cfg ZELK\\zelk.log
expect_code "no pictures, --strict" 1
check "no pictures: the log says so" grep -q 'ZELK no SOURCE file for target ZELK\\WALLPAPER.BMP' ZELK/zelk.log
mv Pictures/Elsewhere Pictures/Wallpapers
chmod a-w ZELK/signature.txt
cp ZELK/signature.txt signature.before
bare "2026-07-04 07:00:00" ZELK\\signature.cfg ZELK\\zelk.log
expect_code "target not writable" 5
same_file "target not writable: kept" ZELK/signature.txt signature.before
chmod u+w ZELK/signature.txt

finish
