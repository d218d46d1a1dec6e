# Windows only: sharing modes as the in-use test, a copy ended by force,
# Windows names, the program's own path. Run by the Windows build under wine.
source "$(dirname "$0")/lib.sh"
if [ -z "${ZELK_RUNNER:-}" ] || [ -z "${ZELK_HOLD_FILE:-}" ]; then
    echo "FAIL: only for a Windows zelk.exe (ZELK_RUNNER and ZELK_HOLD_FILE unset)" >&2
    exit 1
fi
need_faketime

echo "one" >s1.txt
echo "old" >t.txt
crlf_file one.cfg ZELKCFGID "TARGET t.txt" SOURCE s1.txt END

# A reader that shares reading only: the source is still copied, but the
# target cannot be replaced (that reader denies writing), though its probe
# passes; the wait for it ends after about a second.
hold_lock s1.txt -s
zelk_at "$XMAS" one.cfg
expect_code "shared reader on the source" 0
same_bytes "source shared for reading: copied" err.txt "${STAMP}ZELK copied S1.TXT to T.TXT\r\n"
same_file "target is the source" t.txt s1.txt
release_locks
echo "old" >t.txt
hold_lock t.txt -s
zelk_at "$XMAS" one.cfg
expect_code "shared reader on the target" 162
same_bytes "shared reader on the target: stop line" out.txt "${SIGNON}Runtime error 162 at 0004:0040.\r\n"
same_bytes "shared reader on the target: target kept" t.txt 'old\n'
release_locks

temporaries() { ls -A | grep '^\.t\.txt\.zelk-' || true; }

# A viewer holds the target open sharing everything: the probe and the hold
# pass. Where the system replaces a file that others hold open (Windows 10
# from 1809, NTFS) the copy is made under the viewer; elsewhere (wine) the
# rename waits for it and the run ends there, the target as it was.
hold_lock t.txt -v
zelk_at "$XMAS" one.cfg
viewer_stops_rename=
if [ "$CODE" = 0 ]; then
    same_file "viewer on the target: copied" t.txt s1.txt
else
    viewer_stops_rename=1
    expect_code "viewer on the target: rename waited out" 162
    same_bytes "viewer on the target: stop at the rename" out.txt \
        "${SIGNON}Runtime error 162 at 0004:00A0.\r\n"
    same_bytes "viewer on the target: target kept" t.txt 'old\n'
fi
check "viewer on the target: no temporary file" test -z "$(temporaries)"

# Ctrl-C while the rename waits: 255 at once, no temporary file, the target
# as it was. (A job in the background of a script ignores SIGINT unless
# told otherwise.)
if [ -n "$viewer_stops_rename" ]; then
    env --default-signal=INT "$ZELK" one.cfg </dev/null >out.txt 2>err.txt &
    run=$!
    sleep 0.6
    kill -INT "$run"
    wait "$run"
    CODE=$?
    expect_code "Ctrl-C while the rename waits" 255
    same_bytes "Ctrl-C while the rename waits: no message" out.txt "$SIGNON"
    same_bytes "Ctrl-C while the rename waits: target kept" t.txt 'old\n'
    check "Ctrl-C while the rename waits: no temporary file" test -z "$(temporaries)"
fi
release_locks

# A holder that lets go within the second (an antivirus, an indexer) is
# waited out, at the target and at the log.
started_holder_goes() {
    LD_PRELOAD=$FAKETIME_LIB FAKETIME="${XMAS}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$ZELK" "$@" </dev/null >out.txt 2>err.txt &
    local run=$!
    sleep 0.3
    release_locks
    wait "$run"
    CODE=$?
}
hold_lock t.txt
started_holder_goes one.cfg
expect_code "holder gone within the second" 0
same_bytes "holder gone within the second: copied" err.txt "${STAMP}ZELK copied S1.TXT to T.TXT\r\n"
same_file "holder gone within the second: target" t.txt s1.txt
echo "old" >t.txt
: >held.log
hold_lock held.log
started_holder_goes one.cfg held.log
expect_code "log holder gone within the second" 0
same_bytes "log holder gone within the second: the line" held.log \
    "${STAMP}ZELK copied S1.TXT to T.TXT\r\n"
same_bytes "log holder gone within the second: nothing on the console" err.txt ''

# A log that another program follows (reads, sharing everything) still
# takes the run's lines.
echo "old" >t.txt
: >follow.log
hold_lock follow.log -v
zelk_at "$XMAS" one.cfg follow.log
expect_code "followed log" 0
same_bytes "followed log: the line is in the log" follow.log "${STAMP}ZELK copied S1.TXT to T.TXT\r\n"
same_bytes "followed log: nothing on the console" err.txt ''
release_locks

# A source that is its own target (the same name, a hard link, an override
# naming the target) is left as it is and reported as copied: our own read
# of it never makes it in use.
printf 'own bytes\n' >same.txt
touch -d '2001-02-03 04:05:06' same.txt
ln same.txt hard.txt
while IFS=';' read -r what lines line; do
    IFS='|' read -r -a cfg <<<"$lines"
    crlf_file own.cfg "${cfg[@]}"
    zelk_at "$XMAS" own.cfg
    expect_code "$what: exit code" 0
    same_bytes "$what: report" err.txt "${STAMP}$line\r\n"
    same_bytes "$what: target bytes" same.txt 'own bytes\n'
    check "$what: target time" test "$(stat -c %Y same.txt)" = 981173106
done <<'EOF_CASES'
the same name;ZELKCFGID|TARGET same.txt|SOURCE|same.txt|END;ZELK copied SAME.TXT to SAME.TXT
a hard link;ZELKCFGID|TARGET same.txt|SOURCE|hard.txt|END;ZELK copied HARD.TXT to SAME.TXT
an override naming the target;ZELKCFGID|TARGET same.txt|OVERRIDE same.txt|SOURCE|s1.txt|END;ZELK [OVERRIDE] copied SAME.TXT to SAME.TXT
EOF_CASES
check "own target: no temporary file" test -z "$(ls -A | grep '^\.same\.txt\.zelk-' || true)"

# The configuration file as its own log: appended to, never in use to our
# own read of it (the run may read its own line back: rely on neither), also
# when a text end mark makes the log cut first. Another reader that shares
# reading only still makes that log in use.
for end in '' '\x1a'; do
    crlf_file c.cfg ZELKCFGID "TARGET c.out" SOURCE s1.txt END
    printf "$end" >>c.cfg
    zelk_at "$XMAS" c.cfg c.cfg
    expect_code "log is the configuration${end:+, cut}: exit code" 0
    same_bytes "log is the configuration${end:+, cut}: console" err.txt ''
    prefix_of "log is the configuration${end:+, cut}: the line appended" c.cfg \
        "ZELKCFGID\r\nTARGET c.out\r\nSOURCE\r\ns1.txt\r\nEND\r\n${STAMP}ZELK copied S1.TXT to C.OUT\r\n"
done
crlf_file c.cfg ZELKCFGID "TARGET c.out" SOURCE s1.txt END
hold_lock c.cfg -s
zelk_at "$XMAS" c.cfg c.cfg
expect_code "log is the configuration, another reader: exit code" 0
check "log is the configuration, another reader: the line on the console" \
    grep -q "ZELK copied S1.TXT to C.OUT" err.txt
same_bytes "log is the configuration, another reader: file kept" c.cfg \
    'ZELKCFGID\r\nTARGET c.out\r\nSOURCE\r\ns1.txt\r\nEND\r\n'
release_locks

# Names: bytes that are UTF-8 are read as UTF-8, other bytes in the ANSI code
# page (Windows-1252 under wine). Both configurations name café.txt, which
# wine keeps as UTF-8; the reports show the bytes as written.
for encoding in utf8:'\xc3\xa9' latin1:'\xe9'; do
    name=${encoding%%:*} e=${encoding#*:}
    rm -f café.txt
    crlf_file "$name.cfg" ZELKCFGID "TARGET caf$(printf '%b' "$e").txt" SOURCE s1.txt END
    zelk_at "$XMAS" "$name.cfg"
    expect_code "$name name" 0
    same_file "$name name: café.txt" café.txt s1.txt
    same_bytes "$name name: report" err.txt "${STAMP}ZELK copied S1.TXT to CAF$e.TXT\r\n"
done

# Arguments arrive wide and stay exact: a configuration named in UTF-8, and a
# log named with full-width letters, which is a file and never the console.
cp one.cfg "tägl.cfg"
echo "old" >t.txt
LC_ALL=C.UTF-8 zelk_at "$XMAS" tägl.cfg "ｃｏｎ"
expect_code "wide arguments" 0
same_bytes "full-width con is a file" "ｃｏｎ.LOG" "${STAMP}ZELK copied S1.TXT to T.TXT\r\n"
same_bytes "full-width con: nothing on the console" err.txt ''

# A backslash ends a directory part: CON.d\x.log is a file, not the console.
mkdir -p CON.d
zelk_at "$XMAS" one.cfg 'CON.d\x.log'
expect_code "backslash log name" 0
same_bytes "backslash log name: the line" CON.d/x.log "${STAMP}ZELK copied S1.TXT to T.TXT\r\n"
same_bytes "backslash log name: nothing on the console" err.txt ''

# On a real console (a terminal: wine then gives the program one) the line
# shows its characters, whatever the console's code page.
if command -v script >/dev/null; then
    LC_ALL=C.UTF-8 timeout 60 script -qec "$ZELK utf8.cfg" /dev/null </dev/null >tty.txt 2>&1
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' tty.txt >shown.txt
    check "console shows CAFé.TXT" grep -q "CAFé.TXT" shown.txt
fi

# A copy ended by force: the temporary file goes with the process.
echo "old" >t.txt
said=$(mktemp /tmp/zelk-said.XXXXXX)
$ZELK_RUNNER "$ZELK_HOLD_FILE" -r t.txt </dev/null >"$said" 2>&1 &
pid=$!
for i in $(seq 1 200); do grep -q replacing "$said" && break; sleep 0.05; done
check "copy under way has a temporary file" test -n "$(ls -A | grep '^\.t\.txt\.zelk-' || true)"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
rm -f "$said"
left=
for i in $(seq 1 100); do
    left=$(ls -A | grep '^\.t\.txt\.zelk-' || true)
    [ -z "$left" ] && break
    sleep 0.05
done
check "killed copy: no temporary file [$left]" test -z "$left"
same_bytes "killed copy: target kept" t.txt 'old\n'

# Backslashes and drive letters are names as Windows reads them.
mkdir -p sub
winwork="Z:$(printf '%s' "$WORK" | tr / '\\')"
crlf_file names.cfg ZELKCFGID "TARGET sub\\back.txt" SOURCE s1.txt END \
    "TARGET $winwork\\sub\\drive.txt" SOURCE "$winwork\\s1.txt" END
zelk_at "$XMAS" names.cfg
expect_code "Windows names" 0
upper=$(printf '%s' "$winwork" | tr a-z A-Z)
same_bytes "Windows names reported" err.txt \
    "${STAMP}ZELK copied S1.TXT to SUB\\\\BACK.TXT\r\n${STAMP}ZELK copied ${upper//\\/\\\\}\\\\S1.TXT to ${upper//\\/\\\\}\\\\SUB\\\\DRIVE.TXT\r\n"
same_file "backslash target" sub/back.txt s1.txt
same_file "drive letter target" sub/drive.txt s1.txt

# Device names are never opened. A folder's nul.jpg (WSL, a NAS or a sync
# client can make one) is the null device to Windows: it is no picture, and
# never empties the target. A COM1 source is no file; a new target LPT1 is a
# target the run may not use: reported, and the run ends as for any such
# target. A camera's IMG_0002.JPG matches *.jpg, as `dir *.jpg` finds it.
mkdir -p pics cam
printf 'picture\n' >pics/a.jpg
printf 'not a device\n' >pics/nul.jpg
printf 'camera\n' >cam/IMG_0002.JPG
crlf_file dev.cfg ZELKCFGID "TARGET wall.jpg" SOURCE 'pics\*.jpg' END "TARGET cam.jpg" SOURCE 'cam\*.jpg' END
for s in 0 1 2 3 4 5; do
    zelk_at "2026-12-25 12:34:5$s.78" dev.cfg
    expect_code "folder with nul.jpg ($s)" 0
    same_file "folder with nul.jpg ($s): the picture" wall.jpg pics/a.jpg
    same_file "upper-case camera file ($s)" cam.jpg cam/IMG_0002.JPG
done
crlf_file com.cfg ZELKCFGID "TARGET c.txt" SOURCE COM1 END
timeout 60 env LD_PRELOAD=$FAKETIME_LIB FAKETIME="${XMAS}5" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    "$ZELK" com.cfg </dev/null >out.txt 2>err.txt
CODE=$?
expect_code "COM1 source" 0
same_bytes "COM1 source: reported" err.txt "${STAMP}ZELK error accessing source file COM1\r\n"
crlf_file lpt.cfg ZELKCFGID "TARGET LPT1" SOURCE s1.txt END
zelk_at "$XMAS" lpt.cfg
expect_code "LPT1 target" 0
same_bytes "LPT1 target: reported" err.txt "${STAMP}ZELK error accessing target file LPT1\r\n"
crlf_file stream.cfg ZELKCFGID "TARGET t.txt:s" SOURCE s1.txt END
zelk_at "$XMAS" stream.cfg
expect_code "stream target" 0
same_bytes "stream target: reported" err.txt "${STAMP}ZELK error accessing target file T.TXT:S\r\n"
check "stream target: no temporary file" test -z "$(temporaries)"

# The rules of trust for the configuration file, a log and a target. Wine
# shows a file of another Unix user as owned by no account of ours
# (ANONYMOUS LOGON), lets Everyone write what its mode lets others write, and
# runs every program elevated; so these cases show here as on Windows.
mkdir trust shared
cp s1.txt trust/s1.txt
crlf_file trust/open.cfg ZELKCFGID "TARGET trust\\t.txt" SOURCE trust\\s1.txt END
chmod o+w trust/open.cfg
zelk_at "$XMAS" --strict trust/open.cfg
expect_code "configuration everybody may change: --strict" 1
same_bytes "configuration everybody may change: refused" err.txt \
    "${STAMP}ZELK error accessing configuration file TRUST/OPEN.CFG\r\n"
check "configuration everybody may change: nothing copied" test ! -e trust/t.txt
zelk --check trust/open.cfg
expect_code "configuration everybody may change: --check" 2
check "configuration everybody may change: --check says why" \
    grep -qF 'zelk: trust/open.cfg may be changed by Everyone, so a run does not read it: remove that right (icacls trust/open.cfg /inheritance:d, then icacls trust/open.cfg /remove:g "Everyone")' err.txt
crlf_file trust/theirs.cfg ZELKCFGID "TARGET trust\\t.txt" SOURCE trust\\s1.txt END
chown nobody trust/theirs.cfg
zelk_at "$XMAS" trust/theirs.cfg
same_bytes "another user's configuration, elevated: refused" err.txt \
    "${STAMP}ZELK error accessing configuration file TRUST/THEIRS.CFG\r\n"
zelk --check trust/theirs.cfg
check "another user's configuration: --check says why and what to do" \
    grep -qF ', and an elevated run reads no configuration file that is not its user'"'"'s, the Administrators'"'"' or the system'"'"'s: run it as that user, or take ownership of it (takeown /f trust/theirs.cfg)' err.txt
# Of two spellings (wine keeps both on a Unix disk), a refused one is passed
# over: the run reads the other.
crlf_file trust/two.CFG ZELKCFGID "TARGET trust\\planted.txt" SOURCE trust\\s1.txt END
chmod o+w trust/two.CFG
crlf_file trust/two.cfg ZELKCFGID "TARGET trust\\t.txt" SOURCE trust\\s1.txt END
zelk_at "$XMAS" 'trust\two'
same_bytes "a refused spelling passed over" err.txt \
    "${STAMP}ZELK copied TRUST\\S1.TXT to TRUST\\T.TXT\r\n"
check "a refused spelling passed over: it steers nothing" test ! -e trust/planted.txt
# In a folder others may write, another user's log is not written (the
# lines go to the console) and another user's target not replaced.
chmod 777 shared
: >shared/run.log
echo "old" >shared/t.txt
chown nobody shared/run.log shared/t.txt
crlf_file shared.cfg ZELKCFGID "TARGET shared\\t.txt" SOURCE s1.txt END
zelk_at "$XMAS" shared.cfg 'shared\run.log'
expect_code "another user's log and target in a shared folder" 0
same_bytes "another user's log: the line on the console" err.txt \
    "${STAMP}ZELK error writing log file 'SHARED\\RUN.LOG'\r\n${STAMP}ZELK error accessing target file SHARED\\T.TXT\r\n"
same_bytes "another user's log: not written" shared/run.log ''
same_bytes "another user's target: kept" shared/t.txt 'old\n'
zelk --check shared.cfg
check "another user's target: --check says whose it is" \
    grep -qF 'target shared\t.txt cannot be opened (access denied): it is a link or file of ' out.txt
chown root shared/run.log shared/t.txt
zelk_at "$XMAS" shared.cfg 'shared\run.log'
same_bytes "the run's own log and target in a shared folder" shared/run.log \
    "${STAMP}ZELK copied S1.TXT to SHARED\\T.TXT\r\n"
same_file "the run's own target in a shared folder: copied" shared/t.txt s1.txt

# NOTIFY: the program is started by its command line, each word one
# argument however it is quoted for Windows, the target's name last or in
# place of {}; its exit status is logged. NOTIFY WALLPAPER is the system's
# own call, which wine answers too.
crlf_file notify.cfg ZELKCFGID "TARGET t.txt" "NOTIFY cmd /c exit 3" SOURCE s1.txt END \
    "TARGET t.txt" "NOTIFY cmd /c echo {} \"two words\" end" SOURCE s1.txt END \
    "TARGET w.bmp" "NOTIFY wallpaper" SOURCE s1.txt END
zelk_at "$XMAS" --strict notify.cfg
expect_code "notify: a failed program fails --strict" 1
same_bytes "notify: the log, and what cmd echoed" err.txt \
    "${STAMP}ZELK copied S1.TXT to T.TXT\r\n${STAMP}ZELK notify CMD failed (status 3)\r\n${STAMP}ZELK copied S1.TXT to T.TXT\r\nt.txt \"\\\\\"two\" \"words\\\\\"\" end\r\n${STAMP}ZELK notified CMD\r\n${STAMP}ZELK copied S1.TXT to W.BMP\r\n${STAMP}ZELK notified WALLPAPER\r\n"

# The usage screen names the program as Windows does.
zelk
exe="Z:$(printf '%s' "$ZELK_EXE" | tr / '\\')"
check "usage names $exe" grep -qF "(executed from $exe)" out.txt

finish
