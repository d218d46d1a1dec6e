# The bash completion: options first, configuration and log files after,
# --at after --check CONFIG. _filedir (from Debian's bash-completion) is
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
--|--check\n--help\n--version\n
--c|--check\n
d|files:@(cfg|CFG)\n
--check d|files:@(cfg|CFG)\n
daily r|files:@(log|LOG)\n
--check daily --|--at\n
--check daily --at 12/25|
daily run x|
CASES

finish
