# The shipped examples are true: they check clean, the times their crontab
# line and timer run them at reach every override they carry, and the
# crontab line prints (so cron mails) only what went wrong.
source "$(dirname "$0")/lib.sh"
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "FAIL: the examples are for cron and systemd: not for a Windows zelk" >&2
    exit 1
fi
need_faketime
EXAMPLES=$(cd "$(dirname "$0")/../../examples" && pwd)
cp -r "$EXAMPLES/motd" "$EXAMPLES/desktop" "$EXAMPLES/wallpaper" .
# The system example as root sets it up, under a root of its own: the
# configuration's absolute targets point there, /etc/motd is the link to
# the file in /var/lib/zelk.
mkdir -p sysroot/etc sysroot/var/lib/zelk
cp -r "$EXAMPLES/system" sysroot/etc/zelk
sed -i "s|/etc/motd|$WORK/sysroot/etc/motd|; s|/var/lib/zelk/|$WORK/sysroot/var/lib/zelk/|" \
    sysroot/etc/zelk/system.cfg
ln -s "$WORK/sysroot/var/lib/zelk/motd" sysroot/etc/motd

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
    for config in motd/motd.cfg desktop/zelk.cfg wallpaper/wallpaper.cfg sysroot/etc/zelk/system.cfg; do
        cd "$WORK/${config%/*}" && zelk --check "${config##*/}" --at "$moment"
        cd "$WORK" || exit 1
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

# The system units: the service runs system.cfg in /etc/zelk, as root, and
# may write only its state folder /var/lib/zelk, where every target of the
# example lies (/etc/motd through its link).
SYSTEM_UNIT=$EXAMPLES/systemd/zelk-system.service
check "system service: in /etc/zelk" grep -qx 'WorkingDirectory=/etc/zelk' "$SYSTEM_UNIT"
check "system service: until system.cfg is there, nothing" \
    grep -qx 'ConditionPathExists=/etc/zelk/system.cfg' "$SYSTEM_UNIT"
check "system service runs system.cfg" grep -qx 'ExecStart=/usr/bin/zelk --quiet --strict system.cfg' "$SYSTEM_UNIT"
check "system service: writes /var/lib/zelk" grep -qx 'StateDirectory=zelk' "$SYSTEM_UNIT"
check "system service: the rest read-only" grep -qx 'ProtectSystem=strict' "$SYSTEM_UNIT"
same_bytes "system example: its targets" \
    <(sed -n 's/^TARGET *\([^ ]*\).*/\1/p' "$EXAMPLES/system/system.cfg") \
    '/etc/motd\n/var/lib/zelk/greeter.svg\n'
check "system example: the link to make" grep -q 'ln -sf /var/lib/zelk/motd /etc/motd' \
    "$EXAMPLES/system/system.cfg" "$SYSTEM_UNIT"
# A run as the timer starts it: the message through the link, the picture.
cd sysroot/etc/zelk && zelk_at "2026-07-01 00:03:17.41" system.cfg && cd "$WORK"
expect_code "system run" 0
check "system run: /etc/motd still the link" test -L sysroot/etc/motd
check "system run: a message" sh -c 'for f in "$1"/*.txt; do cmp -s "$f" "$2" && exit 0; done; exit 1' \
    - sysroot/etc/zelk/motd sysroot/var/lib/zelk/motd
check "system run: a picture" test -s sysroot/var/lib/zelk/greeter.svg
check "system run: nothing else written" test "$(ls -A sysroot/var/lib/zelk | tr '\n' ' ')" = "greeter.svg motd "

# Both timers start at a random moment of ten minutes after midnight. Why:
# the pick is seeded from the time of day, so a timer that fires at the
# same moment daily shows the three greeter pictures (NOREPEAT) as two that
# take turns; runs spread over those minutes show all three.
for timer in zelk.timer zelk-system.timer; do
    check "$timer: daily" grep -qx 'OnCalendar=daily' "$EXAMPLES/systemd/$timer"
    check "$timer: a random start" grep -qx 'RandomizedDelaySec=10min' "$EXAMPLES/systemd/$timer"
done
# shown MOMENT...: the greeter picture after a run at each moment, one a line.
shown() {
    local moment
    rm -f sysroot/var/lib/zelk/greeter.svg
    for moment in "$@"; do
        (cd sysroot/etc/zelk && zelk_at "2026-07-01 $moment" system.cfg)
        md5sum <sysroot/var/lib/zelk/greeter.svg
    done
}
fixed=()
spread=()
for day in 1 2 3 4 5 6 7 8 9; do
    fixed+=("00:00:00.00")
    spread+=("$(printf '00:%02d:%02d.%02d' $((day % 10)) $((day * 7 % 60)) $((day * 37 % 100)))")
done
check "a fixed moment: two pictures" test "$(shown "${fixed[@]}" | sort -u | wc -l)" -eq 2
check "a fixed moment: taking turns" test "$(shown "${fixed[@]}" | uniq | wc -l)" -eq 9
check "spread moments: all three pictures" test "$(shown "${spread[@]}" | sort -u | wc -l)" -eq 3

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
