#!/usr/bin/env bash
# Runs zelk on the shipped example in a scratch copy and shows what it did:
# once now, what --check says a run on 25 December at 09:00 would copy (both
# override windows hold then), and that run itself when libfaketime is there.
set -eu
zelk=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch=${2:-$(mktemp -d)}
rm -rf "$scratch/motd"
mkdir -p "$scratch"
cp -r "$here/motd" "$scratch/motd"
cd "$scratch/motd"

echo "== zelk motd run          (in $scratch/motd)"
"$zelk" motd run
echo "== zelk --check motd --at \"12/25 09:00\"   (what a run then copies: both overrides)"
"$zelk" --check motd --at "12/25 09:00" || true
faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
if [ -e "$faketime" ]; then
    echo "== zelk motd run on 25 December at 09:00 (the two override windows hold)"
    LD_PRELOAD=$faketime FAKETIME="$(date +%Y)-12-25 09:00:00" NO_FAKE_STAT=1 "$zelk" motd run
fi
echo "== run.LOG"
cat run.LOG
echo "== out/motd.txt"
cat out/motd.txt
echo "== out/signature.txt"
cat out/signature.txt
