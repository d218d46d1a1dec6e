# The usage screen, --help, --version and the sign-on line.
source "$(dirname "$0")/lib.sh"

usage() {
    printf '\r\n\r\n\r\n'
    printf 'ZELK:  the file rotation utility                v2.00 \r\n'
    printf 'Written by the ZELK developers, (c) 2026, MIT licence.\r\n'
    printf 'Rotates wallpapers, greetings, signatures and banners.\r\n'
    printf -- '------------------------------------------------------\r\n'
    printf '\r\n'
    printf 'ZELK randomly picks a file from a source list and\r\n'
    printf 'copies it to a target file every time ZELK is executed\r\n'
    printf '\r\n'
    printf 'Usage:   ZELK <cfg file[.CFG]> [<log>[.LOG]]\r\n'
    printf '\r\n'
    printf '         1.  Paths must be 80 characters or less\r\n'
    printf '         2.  Maximum of 256 SOURCE files per TARGET\r\n'
    printf '         3.  Log outputs to screen if not specified\r\n'
    printf '\r\n'
    printf '(executed from %s)\r\n' "$ZELK_SHOWN"
    printf '\r\n'
}
usage >expected-usage.txt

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
check "--help: synopsis first" test "$(head -n 1 help.txt)" = "Usage: zelk CONFIG [LOG]"
for named in "--check CONFIG" "--at MOMENT" "-h, --help" "--version" "Exit status:" "Files:" "man zelk"; do
    check "--help names $named" grep -qF -- "$named" help.txt
done
check "--help: at most 79 columns" test "$(awk 'length > 79' help.txt | wc -l)" -eq 0
zelk -h
expect_code "-h" 0
same_file "-h is --help" out.txt help.txt

zelk --version
expect_code "--version" 0
same_bytes "--version" out.txt "$SIGNON"

# Redirected standard output gets the sign-on; console lines still reach stderr.
zelk missing-config
expect_code "missing config" 0
same_bytes "sign-on on stdout" out.txt "$SIGNON"
check "console line on stderr" grep -q "ZELK error accessing configuration file MISSING-CONFIG.CFG" err.txt

finish
