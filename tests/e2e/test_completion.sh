# The shell completions: options anywhere, configuration and log files for
# the names, a configuration file after --check, nothing after --at; "--"
# ends the options. In bash and zsh the file completers of the shell's
# completion system (_filedir, _files) are replaced by stand-ins that record
# what they were asked for (files:cfg for *.cfg and *.CFG, files:log for
# *.log and *.LOG); fish completes for real, on files in a folder.
source "$(dirname "$0")/lib.sh"
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "FAIL: the completions are for the shells of Debian: not for a Windows zelk" >&2
    exit 1
fi
PACKAGING=$(cd "$(dirname "$0")/../../packaging" && pwd)
need_tool "zsh (Debian package zsh)" command -v zsh
need_tool "fish (Debian package fish)" command -v fish

# bash_complete WORD...: what completing the last word of "zelk WORD..." offers.
bash_complete() {
    bash -c '
        _filedir() {
            case $1 in
            "@(cfg|CFG)") COMPREPLY=(files:cfg) ;;
            "@(log|LOG)") COMPREPLY=(files:log) ;;
            *) COMPREPLY=("files:$1") ;;
            esac
        }
        source "$0"
        COMP_WORDS=(zelk "$@")
        COMP_CWORD=$#
        COMPREPLY=()
        _zelk
        [ "${#COMPREPLY[@]}" -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' \
        "$PACKAGING/zelk.bash-completion" "$@"
}

# zsh_complete WORD...: the same in zsh, the completion installed as _zelk in
# a folder of fpath, as the package puts it.
mkdir zfunc && cp "$PACKAGING/zelk.zsh-completion" zfunc/_zelk
zsh_complete() {
    zsh -f -c '
        fpath=("$PWD/zfunc" $fpath)
        autoload -Uz _zelk
        compadd() { local w; for w in "${@:2}"; do [[ $w == ${PREFIX}* ]] && print -r -- "$w"; done; }
        _files() {
            case $2 in
            "*.(cfg|CFG)") print files:cfg ;;
            "*.(log|LOG)") print files:log ;;
            *) print -r -- "files:$2" ;;
            esac
        }
        words=(zelk "$@")
        CURRENT=$#words
        PREFIX=${words[-1]}
        _zelk' zsh "$@"
}

check "bash: registered for zelk" bash -c 'source "$0"; complete -p zelk | grep -q "_zelk zelk"' \
    "$PACKAGING/zelk.bash-completion"
# compinit registers the zsh one for zelk from its first line.
check "zsh: registered for zelk" zsh -f -c '
    fpath=("$PWD/zfunc" $fpath)
    autoload -Uz compinit && compinit -u -d "$PWD/zcompdump"
    [[ $_comps[zelk] == _zelk ]]'
while IFS='|' read -r words expected; do
    for shell in bash zsh; do
        # shellcheck disable=SC2086
        same_bytes "$shell: completing [$words]" <(${shell}_complete $words) "$expected"
    done
done <<'CASES'
--|--check\n--verify\n--at\n--quiet\n--strict\n--help\n--version\n--\n
--c|--check\n
--s|--strict\n
d|files:cfg\n
--check d|files:cfg\n
-q --strict d|files:cfg\n
daily r|files:log\n
-q daily --strict r|files:log\n
daily --q|--quiet\n
--check daily --|--check\n--verify\n--at\n--quiet\n--strict\n--help\n--version\n--\n
--check daily --at 12/25|
--check daily x|
--at 12/25 --check d|files:cfg\n
--v|--verify\n--version\n
--verify d|files:cfg\n
--verify=daily x|
--verify daily --at 12/25 x|
-- --|files:cfg\n
-- --x r|files:log\n
daily run x|
CASES

# fish: what "zelk WORDS" completes to among the files of a folder (sorted,
# as fish sorts them).
mkdir fishdir && touch fishdir/a.cfg fishdir/b.CFG fishdir/c.log fishdir/d.LOG fishdir/e.txt
mkdir fishdir/sub
fish_complete() {
    (cd fishdir && fish --no-config -c 'source $argv[1]; complete -C "$argv[2]"' \
        "$PACKAGING/zelk.fish-completion" "$1" | cut -f 1)
}
while IFS='|' read -r line expected; do
    same_bytes "fish: completing [$line]" <(fish_complete "$line") "$expected"
done <<'CASES'
zelk --|--\n--at\n--check\n--help\n--quiet\n--strict\n--verify\n--version\n
zelk --c|--check\n
zelk --s|--strict\n
zelk |a.cfg\nb.CFG\nsub/\n
zelk s|sub/\n
zelk --check |a.cfg\nb.CFG\nsub/\n
zelk -q --strict |a.cfg\nb.CFG\nsub/\n
zelk daily |c.log\nd.LOG\nsub/\n
zelk -q daily --strict |c.log\nd.LOG\nsub/\n
zelk daily --q|--quiet\n
zelk --check daily --|--\n--at\n--check\n--help\n--quiet\n--strict\n--verify\n--version\n
zelk --check daily --at |
zelk --check daily |
zelk --at 12/25 --check |a.cfg\nb.CFG\nsub/\n
zelk --v|--verify\n--version\n
zelk --verify |a.cfg\nb.CFG\nsub/\n
zelk --verify daily |
zelk --verify=daily |
zelk -- --|
zelk -- --x |c.log\nd.LOG\nsub/\n
zelk daily run |
CASES

finish
