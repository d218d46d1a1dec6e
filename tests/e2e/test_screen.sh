# The new picture reaches a real screen. An X server without a display
# (Xvfb) shows a root window whose background feh has set from the target;
# a run replaces the target, and only through its NOTIFY line does the screen
# change: a screenshot of the root window (ImageMagick import) then holds the
# new picture's pixels, where a replacement alone left the old ones.
source "$(dirname "$0")/lib.sh"
need_tool "Xvfb (Debian package xvfb)" command -v Xvfb
need_tool "feh (Debian package feh)" command -v feh
need_tool "import and convert (Debian package imagemagick)" command -v import
export LC_ALL=C

# Two pictures of the screen's size that differ at every point looked at.
convert -size 320x240 xc:red -fill green -draw 'rectangle 0,0 159,119' old.png
convert -size 320x240 xc:blue -fill yellow -draw 'rectangle 160,120 319,239' new.png
cp old.png wallpaper.png

# The server keeps what the last client left (-noreset): feh sets the
# background and ends.
Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp -noreset 3>display.txt 2>xvfb.log &
XVFB=$!
HOLDER_PIDS+=("$XVFB")
for _ in $(seq 100); do [ -s display.txt ] && break; sleep 0.1; done
need_tool "an X server (Xvfb started; its log: $(tail -3 xvfb.log))" test -s display.txt
export DISPLAY=:$(cat display.txt)
# What a viewer may find in a home of its own.
export HOME=$WORK

# The colours at the four quarters of a picture.
pixels() {
    convert "$1" -format '%[pixel:p{40,30}] %[pixel:p{280,30}] %[pixel:p{40,210}] %[pixel:p{280,210}]' info:
}
shot() {
    import -window root shot.png && pixels shot.png
}

check "feh shows the old picture" feh --bg-fill wallpaper.png
OLD=$(pixels old.png)
NEW=$(pixels new.png)
check "the pictures differ" test "$OLD" != "$NEW"
check "the screen shows the old picture" test "$(shot)" = "$OLD"

cat >plain.cfg <<CFG
ZELKCFGID
TARGET $WORK/wallpaper.png
SOURCE
$WORK/new.png
END
CFG
zelk plain
check "a run without NOTIFY replaced the file" cmp -s wallpaper.png new.png
check "the screen still shows the old picture" test "$(shot)" = "$OLD"

cp old.png wallpaper.png
check "feh shows the old picture again" feh --bg-fill wallpaper.png
cat >screen.cfg <<CFG
ZELKCFGID
TARGET $WORK/wallpaper.png
NOTIFY feh --bg-fill
SOURCE
$WORK/new.png
END
CFG
zelk screen
expect_code "the run with NOTIFY" 0
check "the run notified feh" grep -q "ZELK notified FEH" err.txt
check "the screen shows the new picture" test "$(shot)" = "$NEW"

finish
