# The shipped examples are true: they check clean, the times their crontab
# line and timer run them at reach every override they carry, and the
# crontab line prints (so cron mails) only what went wrong.
source "$(dirname "$0")/lib.sh"
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "SKIP: the examples are for cron and systemd"
    exit 77
fi
need_faketime
EXAMPLES=$(cd "$(dirname "$0")/../../examples" && pwd)
cp -r "$EXAMPLES/motd" "$EXAMPLES/desktop" "$EXAMPLES/wallpaper" .

# holding CONFIG MOMENT...: the overrides that hold at any of the moments,
# one a line, sorted.
holding() {
    local config=$1 moment
    shift
    for moment in "$@"; do
        "$ZELK" --check "$config" --at "$moment" </dev/null
    done | sed -n 's/^[^ ]*: note: override \(.*\) holds at .*/\1/p' | sort -u
}

# Every example checks clean all year round.
for moment in "01/01 00:00" "07/01 06:15" "12/24 00:00" "12/25 09:15" "12/31 23:59"; do
    for config in motd/motd.cfg desktop/zelk.cfg wallpaper/wallpaper.cfg; do
        cd "${config%/*}" && zelk --check "${config#*/}" --at "$moment" && cd ..
        expect_code "$config at $moment" 0
    done
done

# The crontab line's times reach both overrides of motd.cfg, and a run before
# 08:00 does not copy the office signature.
line=$(grep -v '^#' "$EXAMPLES/crontab" | grep zelk)
read -r minute hours _ <<<"$line"
moments=()
for hour in ${hours//,/ }; do
    for day in 07/01 12/25; do moments+=("$day $(printf '%02d:%02d' "$hour" "$minute")"); done
done
check "crontab runs at 06:15 and 09:15" test "${moments[*]}" = "07/01 06:15 12/25 06:15 07/01 09:15 12/25 09:15"
same_bytes "crontab reaches both overrides" <(cd motd && holding motd.cfg "${moments[@]}") \
    'seasonal/office.txt\nseasonal/winter.txt\n'
same_bytes "06:15 copies no office signature" <(cd motd && holding motd.cfg "07/01 06:15") ''

# The timer runs the desktop example at midnight: the Christmas files from
# the first minute of 24 December to the last day of the window.
check "timer: daily" grep -qx 'OnCalendar=daily' "$EXAMPLES/systemd/zelk.timer"
check "service runs zelk.cfg, quiet and strict" \
    grep -qx 'ExecStart=/usr/bin/zelk --quiet --strict zelk.cfg' "$EXAMPLES/systemd/zelk.service"
for day in 12/24 12/26; do
    same_bytes "desktop on $day" <(cd desktop && holding zelk.cfg "$day 00:00") \
        'christmas/christmas.svg\nchristmas/greeting.txt\n'
done
same_bytes "desktop on 12/27" <(cd desktop && holding zelk.cfg "12/27 00:00") ''
# A run on Christmas Day, as the timer starts it.
cd desktop && zelk_at "2026-12-25 00:00:00.00" zelk.cfg && cd ..
expect_code "desktop run" 0
same_file "Christmas wallpaper" desktop/wallpaper.svg desktop/christmas/christmas.svg
same_file "Christmas message" desktop/motd.txt desktop/christmas/greeting.txt

# The crontab line as cron runs it: silent when all went well, exit 1 when a
# block was not done, the stop line when a copy failed.
command=$(printf '%s\n' "$line" | sed -E 's/^([^ ]+ +){5}//; s|/usr/bin/zelk|"$ZELK"|')
mkdir -p home && cp -r motd home/zelk
HOME=$PWD/home ZELK=$ZELK sh -c "$command" >cron.txt 2>&1
CODE=$?
expect_code "cron line" 0
same_bytes "cron line prints nothing" cron.txt ''
check "cron line logs two copies" test "$(grep -c ' ZELK .*copied ' home/zelk/run.LOG)" -eq 2
mv home/zelk/seasonal/office.txt home/zelk/office.txt
LD_PRELOAD=$FAKETIME_LIB FAKETIME="2026-07-01 09:15:00" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    HOME=$PWD/home ZELK=$ZELK sh -c "$command" >cron.txt 2>&1
CODE=$?
expect_code "cron line without the office signature" 1
same_bytes "cron line without the office signature prints nothing" cron.txt ''
check "the log says why" grep -q 'ZELK error accessing source file SEASONAL/OFFICE.TXT' home/zelk/run.LOG
mv home/zelk/office.txt home/zelk/seasonal/office.txt
rm -f home/zelk/out/motd.txt && ln -s /dev/full home/zelk/out/motd.txt
HOME=$PWD/home ZELK=$ZELK sh -c "$command" >cron.txt 2>&1
check "a failed copy is printed" grep -q '^Runtime error 101 at ' cron.txt

finish
