# Extended attributes of a replaced target, of every size the file system
# allows, stay with it: on tmpfs and on ext4 (a loop-mounted image with large
# attribute values), a value of a few bytes, one above 4 KiB, one of 64 KiB
# (the most Linux allows), and on tmpfs more names than fit in 4 KiB (ext4
# keeps all names in one 4 KiB block).
source "$(dirname "$0")/lib.sh"
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "FAIL: POSIX extended attributes: not for a Windows zelk" >&2
    exit 1
fi
export LC_ALL=C
[ "$(id -u)" = 0 ] || { fail "the file systems are mounted as root"; finish; }
for tool in setfattr getfattr mkfs.ext4 unshare; do
    command -v "$tool" >/dev/null || { fail "$tool is missing (packages attr, e2fsprogs)"; finish; }
done

printf 'new\n' >src.txt
truncate -s 64M ext4.img
mkfs.ext4 -q -O ea_inode ext4.img || fail "mkfs.ext4 -O ea_inode"
mkdir tmpfs ext4

# In a private mount namespace: both file systems, a target on each with its
# attributes, one run that replaces both, and what each target holds then.
unshare -m sh -ec '
    mount -t tmpfs -o size=16m tmpfs tmpfs
    mount -o loop ext4.img ext4
    cfg="ZELKCFGID\n"
    for fs in tmpfs ext4; do
        targets="big max"
        [ $fs = ext4 ] || targets="big max names"
        for t in $targets; do
            printf "old\n" >"$fs/$t"
            setfattr -n user.small -v kept "$fs/$t"
            cfg="${cfg}TARGET $fs/$t\nSOURCE\nsrc.txt\nEND\n"
        done
        setfattr -n user.big -v "$(head -c 6000 /dev/zero | tr "\0" b)" "$fs/big"
        setfattr -n user.max -v "$(head -c 65536 /dev/zero | tr "\0" m)" "$fs/max"
        i=0
        while [ $fs = tmpfs ] && [ $i -lt 30 ]; do
            setfattr -n "user.$(printf "%0200d" $i)" -v "$i" "$fs/names"
            i=$((i + 1))
        done
        (cd $fs && getfattr -d -m - $targets) >"$fs.before"
    done
    printf "$cfg" >run.cfg
    "$1" run.cfg run.log >out.txt 2>err.txt || echo "exit code $?" >>err.txt
    for fs in tmpfs ext4; do
        targets="big max"
        [ $fs = ext4 ] || targets="big max names"
        (cd $fs && getfattr -d -m - $targets) >"$fs.after"
        (cd $fs && cat $targets) >"$fs.copied"
    done
    umount tmpfs ext4' - "$ZELK" >mounts.txt 2>&1 || fail "the mounts: $(head -c 300 mounts.txt)"

check "the run" test ! -s err.txt
cat src.txt src.txt src.txt >tmpfs.expected
cat src.txt src.txt >ext4.expected
for fs in tmpfs ext4; do
    same_file "$fs: the targets replaced" "$fs.copied" "$fs.expected"
    same_file "$fs: every attribute kept, each value whole" "$fs.after" "$fs.before"
done
check "tmpfs: 35 attributes set" test "$(grep -c '^user\.' tmpfs.before)" = 35
check "ext4: 4 attributes set" test "$(grep -c '^user\.' ext4.before)" = 4
rm -f ext4.img

finish
