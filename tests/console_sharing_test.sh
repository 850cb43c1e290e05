#!/usr/bin/env bash
# Usage: console_sharing_test.sh SCRIPT WINE CLEFDEX_EXE SAMPLES_DIR
# The console refuses, on Windows, an open of its screen buffer that does
# not share both reading and writing; Wine does not, so the test reads what
# clefdex asks for in Wine's trace of each CreateFileW. clefdex runs on a
# pseudo-terminal (a console under Wine) with standard output redirected to
# a file, so the table must reach the console through an open of its own.
set -euo pipefail
script_program=$1 wine=$2 exe=$3 samples=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf -v command 'WINEDEBUG=+file %q %q %q > %q' \
  "$wine" "$exe" "Z:$samples" "$work/stdout.txt"
"$script_program" -qec "$command" /dev/null > "$work/terminal.txt"

fail() { echo "FAIL: $*" >&2; exit 1; }
console_opens=$(grep -a 'trace:file:CreateFileW L"' "$work/terminal.txt" |
  grep -ai 'CreateFileW L"\(CONOUT\$\|CONIN\$\|CON\)"' || true)
[ -n "$console_opens" ] || fail "no open of the console in the trace"
echo "$console_opens"
if grep -v 'FILE_SHARE_READ FILE_SHARE_WRITE' <<<"$console_opens"; then
  fail "a console open above does not share reading and writing"
fi
[ ! -s "$work/stdout.txt" ] || fail "the table went to standard output"
grep -aq 'Sonata.mus.*Sonata in C major' "$work/terminal.txt" ||
  fail "the table did not reach the console"
echo "PASS"
