# The shell completions: options first, configuration and log files after,
# --at after --check CONFIG. In bash and zsh the file completers of the
# shell's completion system (_filedir, _files) are replaced by stand-ins
# that record the pattern they were asked for; fish completes for real, on
# files in the test's directory.
source "$(dirname "$0")/lib.sh"
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "SKIP: the completions are for the shells of Debian"
    exit 77
fi
PACKAGING=$(cd "$(dirname "$0")/../../packaging" && pwd)
COMPLETION=$PACKAGING/zelk.bash-completion
need_tool "zsh (Debian package zsh)" command -v zsh
need_tool "fish (Debian package fish)" command -v fish

# complete WORD...: what completing the last word of "zelk WORD..." offers.
complete_words() {
    bash -c '
        _filedir() { COMPREPLY=("files:$1"); }
        source "$0"
        COMP_WORDS=(zelk "$@")
        COMP_CWORD=$#
        COMPREPLY=()
        _zelk
        [ "${#COMPREPLY[@]}" -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' "$COMPLETION" "$@"
}

check "registered for zelk" bash -c 'source "$0"; complete -p zelk | grep -q "_zelk zelk"' "$COMPLETION"
while IFS='|' read -r words expected; do
    # shellcheck disable=SC2086
    same_bytes "completing [$words]" <(complete_words $words) "$expected"
done <<'CASES'
--|--check\n--help\n--version\n
--c|--check\n
d|files:@(cfg|CFG)\n
--check d|files:@(cfg|CFG)\n
daily r|files:@(log|LOG)\n
--check daily --|--at\n
--check daily --at 12/25|
daily run x|
CASES

# zsh: the file installed as _zelk in a folder of fpath, as the package puts
# it; compinit registers it for zelk from its first line.
mkdir zfunc && cp "$PACKAGING/zelk.zsh-completion" zfunc/_zelk
zsh_complete() {
    zsh -f -c '
        fpath=("$PWD/zfunc" $fpath)
        autoload -Uz _zelk
        compadd() { local w; for w in "${@:2}"; do [[ $w == ${PREFIX}* ]] && print -r -- "$w"; done; }
        _files() { print -r -- "files:$2"; }
        words=(zelk "$@")
        CURRENT=$#words
        PREFIX=${words[-1]}
        _zelk' zsh "$@"
}
check "zsh: registered for zelk" zsh -f -c '
    fpath=("$PWD/zfunc" $fpath)
    autoload -Uz compinit && compinit -u -d "$PWD/zcompdump"
    [[ $_comps[zelk] == _zelk ]]'
while IFS='|' read -r words expected; do
    # shellcheck disable=SC2086
    same_bytes "zsh: completing [$words]" <(zsh_complete $words) "$expected"
done <<'CASES'
--|--check\n--help\n--version\n
--c|--check\n
d|files:*.(cfg|CFG)\n
--check d|files:*.(cfg|CFG)\n
daily r|files:*.(log|LOG)\n
--check daily --|--at\n
--check daily --at 12/25|
daily run x|
CASES

# fish: what "zelk WORDS" completes to, among the files of a folder.
mkdir fishdir && touch fishdir/a.cfg fishdir/b.CFG fishdir/c.log fishdir/d.LOG fishdir/e.txt
mkdir fishdir/sub
fish_complete() {
    (cd fishdir && fish --no-config -c 'source $argv[1]; complete -C "$argv[2]"' \
        "$PACKAGING/zelk.fish-completion" "$1" | cut -f 1)
}
while IFS='|' read -r line expected; do
    same_bytes "fish: completing [$line]" <(fish_complete "$line") "$expected"
done <<'CASES'
zelk --|--check\n--help\n--version\n
zelk --c|--check\n
zelk -|-h\n--check\n--help\n--version\n
zelk |a.cfg\nb.CFG\nsub/\n
zelk s|sub/\n
zelk --check |a.cfg\nb.CFG\nsub/\n
zelk daily |c.log\nd.LOG\nsub/\n
zelk --check daily --|--at\n
zelk --check daily --at |
zelk daily run |
zelk --help |
CASES

finish
