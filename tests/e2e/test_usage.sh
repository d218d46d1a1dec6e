# The usage screen, --help, --version and the sign-on line.
source "$(dirname "$0")/lib.sh"

usage_screen >expected-usage.txt

for args in "" "''" "' '" "'	 '" "'' ' '"; do
    eval "zelk $args"
    expect_code "usage for [$args]" 0
    same_file "usage for [$args] on stdout" out.txt expected-usage.txt
    check "usage for [$args]: nothing on stderr" test ! -s err.txt
done
check "usage has 19 lines" test "$(grep -c $'\r$' out.txt)" -eq 19

# --help and -h: the help text, LF line ends, nothing else.
zelk --help
expect_code "--help" 0
cp out.txt help.txt
check "--help: nothing on stderr" test ! -s err.txt
check "--help: no CR" test "$(tr -cd '\r' <help.txt | wc -c)" -eq 0
check "--help: ends with a line end" test "$(tail -c 1 help.txt | od -An -c | tr -d ' ')" = '\n'
check "--help: synopsis first" test "$(head -n 1 help.txt)" = "Usage: zelk [OPTION]... CONFIG [LOG]"
for named in "-q, --quiet" "--strict" "--check CONFIG" "--at MOMENT" "-h, --help" "--version" \
    "  --  " "--check=CONFIG" "/?" "Exit status:" "Files:"; do
    check "--help names $named" grep -qF -- "$named" help.txt
done
# Where to read more, for the host it runs on.
if [ -z "${ZELK_RUNNER:-}" ]; then
    check "--help names the manual page" grep -qF "man zelk" help.txt
    check "--help names the journal priorities" grep -qF "<3>" help.txt
else
    check "--help on Windows: no manual page" test "$(grep -c "man zelk\|systemd" help.txt)" -eq 0
fi
check "--help: at most 79 columns" test "$(awk 'length > 79' help.txt | wc -l)" -eq 0
zelk -h
expect_code "-h" 0
same_file "-h is --help" out.txt help.txt

zelk --version
expect_code "--version" 0
same_bytes "--version" out.txt "$VERSION"

# Redirected standard output gets the sign-on; console lines still reach stderr.
zelk missing-config
expect_code "missing config" 0
same_bytes "sign-on on stdout" out.txt "$SIGNON"
check "console line on stderr" grep -q "ZELK error accessing configuration file MISSING-CONFIG.CFG" err.txt

finish
