#!/usr/bin/env bash
# Usage: windows_opens_test.sh WINE CLEFDEX_EXE
# What clefdex asks of Windows where Wine does not hold a program to the
# documented contract, read in Wine's trace of each CreateFileW and
# FindFirstFileExW:
# - a communications resource (COM or LPT and a number, PRN, AUX, in the
#   plain, "\\.\" and "\\?\" forms) is opened for writing alone, with no
#   sharing and OPEN_EXISTING (Communications Resource Handles); the folder
#   is empty, so nothing is ever written to the port;
# - every other name is first looked at for reading alone, sharing all,
#   OPEN_EXISTING; a file named in the device form ("\\.\Z:\...\toc.txt")
#   that is not there yet is then made as new (CREATE_NEW), shared for
#   reading alone; a device that is no communications resource ("\\?\NUL")
#   is opened existing for reading and writing, shared for reading alone;
# - a score named as the output is refused without ever being opened for
#   writing (a write open would break other programs' oplocks and be
#   flagged by Controlled Folder Access); a table let through is reopened
#   for writing through the look's handle, with its attributes too;
# - each spelling of the console is opened as the console, "CONOUT$", and
#   never by its own name for reading and writing with OPEN_ALWAYS, which
#   the console refuses (CreateFile, Consoles); Wine accepts it;
# - the matches of a "\\.\" folder are opened in the "\\?\" form, where no
#   trailing blank is dropped;
# - a folder whose full path is near MAX_PATH (Wine has no such limit) is
#   searched as "\\?\" path "\*.mus", and so is a "\??\" folder, whose
#   matches are opened under that one prefix;
# - every open of an outside name carries SECURITY_SQOS_PRESENT |
#   SECURITY_IDENTIFICATION (CreateFile, named pipes: the server may identify
#   the client but not impersonate it), and a match is read sharing
#   deletion too (Wine does not tell a missing impersonation limit).
set -euo pipefail
wine=$1 exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The trace lines of the opens and searches of one run of clefdex.
opens() {
  WINEDEBUG=+file "$wine" "$exe" "$@" 2>&1 >/dev/null |
    grep -a -E 'trace:file:(CreateFileW|FindFirstFileExW) L"' || true
}

mkdir "$work/empty"
for port in com1 'COM1' '\\.\COM1' '\\?\COM1' lpt1 'LPT2.txt' '\\.\LPT1' \
    '\\?\LPT1' PRN aux 'Prn.log'; do
  traced=$(opens "Z:$work/empty" "$port" /t^f)
  escaped=${port//\\/\\\\}
  line=$(grep -aF "CreateFileW L\"$escaped\"" <<<"$traced" || true)
  [ -n "$line" ] || fail "no open of $port in the trace"
  echo "$line"
  grep -aqF "L\"$escaped\" GENERIC_WRITE  creation 3 " <<<"$line" ||
    fail "$port is not opened for writing alone, unshared, OPEN_EXISTING"
done

look='GENERIC_READ FILE_SHARE_READ FILE_SHARE_WRITE FILE_SHARE_DELETE  creation 3 '
winwork="Z:${work//\//\\}"
for output in '\\.\'"$winwork\\toc.txt=1" '\\?\NUL=3'; do
  creation=${output##*=} output=${output%=*}
  traced=$(opens "Z:$work/empty" "$output" /t^f)
  escaped=${output//\\/\\\\}
  lines=$(grep -aF "CreateFileW L\"$escaped\"" <<<"$traced" || true)
  [ -n "$lines" ] || fail "no open of $output in the trace"
  echo "$lines"
  grep -aqF "L\"$escaped\" $look" <<<"$lines" ||
    fail "$output is not looked at for reading first"
  grep -aqF "L\"$escaped\" GENERIC_READ GENERIC_WRITE FILE_SHARE_READ  creation $creation " \
    <<<"$lines" || fail "$output is not opened for writing, shared for reading"
done
[ -f "$work/toc.txt" ] || fail "the device-form file was not made"

mkdir "$work/scores"
printf 'ENIGMA BINARY FILE' >"$work/scores/Song.mus"
traced=$(opens "Z:$work/empty" "Z:$work/scores/Song.mus")
lines=$(grep -aF 'Song.mus"' <<<"$traced" || true)
echo "$lines"
grep -aqF "$look" <<<"$lines" || fail "the score is not looked at"
if grep -aF GENERIC_WRITE <<<"$lines"; then
  fail "a refused score is opened for writing"
fi

# An existing table let through is opened for writing through the look's
# own handle (ReOpenFile), asking GENERIC_WRITE and FILE_READ_ATTRIBUTES
# (0x40000080: the look at the open file needs the attributes, which Wine
# gives without them, Windows not), shared for reading alone.
printf 'old\r\n' >"$work/table.txt"
reopens=$(WINEDEBUG=+relay "$wine" "$exe" "Z:$work/empty" "Z:$work/table.txt" \
  2>&1 >/dev/null | grep -a 'Call KERNEL32.ReOpenFile(' || true)
echo "$reopens"
grep -aqE 'ReOpenFile\([0-9a-f]+,40000080,00000001,' <<<"$reopens" ||
  fail "an existing table is not reopened for writing and its attributes"
[ ! -s "$work/table.txt" ] || fail "the existing table was not emptied"

for console in 'CON:' 'con.txt' 'CON ' 'Z:\con' '\\.\CON'; do
  traced=$(opens "Z:$work/empty" "$console" /t^f)
  grep -aqF 'CreateFileW L"CONOUT$"' <<<"$traced" ||
    fail "$console is not opened as the console"
  if grep -aF "CreateFileW L\"${console//\\/\\\\}\"" <<<"$traced"; then
    fail "$console is opened by its own name"
  fi
done

# "x.mus " matches "*.mus" only through its short name, which Wine gives
# every name (Windows only where the volume keeps short names): this case
# holds under Wine alone, where both are found.
mkdir "$work/d"
touch "$work/d/x.mus " "$work/d/x.mus"
traced=$(opens '\\.\'"Z:$work/d" "Z:$work/toc.txt")
matches=$(grep -aF 'CreateFileW L"\\\\?\\Z:' <<<"$traced" |
  grep -ac 'x\.mus' || true)
[ "$matches" -eq 2 ] ||
  fail "the matches of a device-form (\\\\.\\) folder are not opened verbatim"

# A folder whose Windows path (Z: and the host path) is 255 characters.
long="$work/"
while [ $(( ${#long} + 2 )) -lt 240 ]; do long+="folder/"; done
long+=$(printf 'x%.0s' $(seq $(( 255 - ${#long} - 2 ))))
mkdir -p "$long"
touch "$long/x.mus"
winlong="Z:${long//\//\\}"
[ ${#winlong} -eq 255 ] || fail "the long folder is ${#winlong} characters"
# Wine's trace cuts a long name short: the start of each shows its form.
start="\\\\\\\\?\\\\Z:\\\\${work:1:20}"
start=${start//\//\\\\}
traced=$(opens "$winlong" "Z:$work/toc.txt")
grep -aqF "FindFirstFileExW L\"$start" <<<"$traced" ||
  fail "the long folder is not searched verbatim"

traced=$(opens "\\??\\$winlong" "Z:$work/toc.txt")
grep -aqF "FindFirstFileExW L\"$start" <<<"$traced" ||
  fail "an object-root (\\??\\) folder is not searched verbatim"
grep -aqF "CreateFileW L\"$start" <<<"$traced" ||
  fail "an object-root folder's match is not opened verbatim"
if grep -aF "${work:1:20}" <<<"$traced" | grep -aF '??'; then
  fail "an object-root folder's prefix reaches the system"
fi
# Every open of a name from outside (the output, the folder's matches) lets
# a named pipe's server identify clefdex but never act as it:
# SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, 0x110000 of the
# attributes, without the dynamic tracking or effective-only bits. A match
# is read sharing reading, writing and deleting, so that a program holding
# it with DELETE access does not keep it from being read.
mkdir "$work/sqos"
printf 'ENIGMA BINARY FILE\0' >"$work/sqos/Song.mus"
traced=$(opens "Z:$work/sqos" "Z:$work/sqos/toc.txt")
outside=$(grep -aF 'sqos' <<<"$traced" | grep -aF 'CreateFileW L"' || true)
echo "$outside"
grep -aqF 'toc.txt" ' <<<"$outside" || fail "no open of the output in the trace"
grep -aqF 'Song.mus" GENERIC_READ FILE_SHARE_READ FILE_SHARE_WRITE FILE_SHARE_DELETE  creation 3 ' \
  <<<"$outside" || fail "a match is not read sharing deletion too"
while read -r line; do
  attributes=${line##*attributes }
  (( (attributes & 0x1F0000) == 0x110000 )) ||
    fail "opened without the identification limit: $line"
done <<<"$outside"
echo "PASS"
