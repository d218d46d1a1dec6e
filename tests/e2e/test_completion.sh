# The bash completion: options anywhere, configuration and log files for the
# names, a configuration file after --check, nothing after --at; "--" ends
# the options. _filedir (from Debian's bash-completion) is
# replaced by a stand-in that records the pattern it was asked for.
source "$(dirname "$0")/lib.sh"
if [ -n "${ZELK_RUNNER:-}" ]; then
    echo "SKIP: the completion is for bash on Debian"
    exit 77
fi
COMPLETION=$(cd "$(dirname "$0")/../../packaging" && pwd)/zelk.bash-completion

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
--|--check\n--at\n--quiet\n--strict\n--help\n--version\n--\n
--c|--check\n
--s|--strict\n
d|files:@(cfg|CFG)\n
--check d|files:@(cfg|CFG)\n
-q --strict d|files:@(cfg|CFG)\n
daily r|files:@(log|LOG)\n
-q daily --strict r|files:@(log|LOG)\n
daily --q|--quiet\n
--check daily --|--check\n--at\n--quiet\n--strict\n--help\n--version\n--\n
--check daily --at 12/25|
--check daily x|
--at 12/25 --check d|files:@(cfg|CFG)\n
-- --|files:@(cfg|CFG)\n
-- --x r|files:@(log|LOG)\n
daily run x|
CASES

finish
