#!/usr/bin/env bash
# Usage: windows_flush_test.sh WINE CLEFDEX_EXE APPEND_ONLY_STDOUT_EXE
# A disk file that clefdex writes, the table's file or a file that standard
# output is redirected to, is flushed (FlushFileBuffers) after its last
# write and before it is closed: WriteFile may leave the bytes in the
# system's buffers, and only the flush reports their failure (a share's
# write-behind on a full disk). A pipe or a device is never flushed: a
# pipe's flush waits for its reader, the console's fails by design. A
# standard output that may only append (FILE_APPEND_DATA alone, handed over
# by tests/support/append_only_stdout.cpp) is written at its end explicitly,
# an OVERLAPPED with the offset 0xFFFFFFFF, 0xFFFFFFFF (WriteFile): only a
# local file system is promised to append for the access alone. Read in
# Wine's relay trace of the calls clefdex makes.
set -euo pipefail
wine=$1 exe=$2 appendOnly=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/d"
printf 'ENIGMA BINARY FILE\0' >"$work/d/Song.mus"
winwork="Z:${work//\//\\}"

# One line for each handle that clefdex wrote to: the handle, "stdout" or
# "other", "flushed" or "unflushed" (no flush after its last write), and
# "closed-unflushed" where it was closed after a write with no flush
# between.
written_handles() {
  awk '
    /Call KERNEL32\.GetStdHandle\(fffffff5\)/ { askStd = 1; next }
    askStd && /Ret  KERNEL32\.GetStdHandle\(\)/ {
      match($0, /retval=[0-9a-f]+/); std = substr($0, RSTART + 7, 8)
      askStd = 0; next
    }
    match($0, /Call KERNEL32\.(WriteFile|FlushFileBuffers|CloseHandle)\([0-9a-f]+/) {
      call = substr($0, RSTART + 14, RLENGTH - 14)
      split(call, part, "(")
      name = part[1]; handle = part[2]
      if (name == "WriteFile") { written[handle] = 1; flushed[handle] = 0 }
      else if (name == "FlushFileBuffers" && handle in written) {
        flushed[handle] = 1
      } else if (name == "CloseHandle" && handle in written &&
                 !flushed[handle]) {
        closedUnflushed[handle] = 1
      }
    }
    END {
      for (h in written) {
        print h, (h == std ? "stdout" : "other"),
              (flushed[h] ? "flushed" : "unflushed"),
              (h in closedUnflushed ? "closed-unflushed" : "")
      }
    }'
}

# The handles of one run, standard output sent to `$1` (a file or "pipe"),
# the table to `$2`; an extra parameter makes a message on standard output.
run() {
  local out=$1 toc=$2
  if [ "$out" = pipe ]; then
    WINEDEBUG=+relay "$wine" "$exe" "$winwork\\d" "$toc" /t^f extra \
      2>&1 | written_handles
  else
    WINEDEBUG=+relay "$wine" "$exe" "$winwork\\d" "$toc" /t^f extra \
      2>&1 >"$out" | written_handles
  fi
}

handles=$(run "$work/out.txt" "$winwork\\toc.txt")
echo "$handles"
[ "$(cat "$work/toc.txt")" = $'Song.mus\r' ] || fail "the table was not written"
grep -q "^[0-9a-f]* other flushed $" <<<"$handles" ||
  fail "the table's file is not flushed after its last write"
grep -q "^[0-9a-f]* stdout flushed $" <<<"$handles" ||
  fail "standard output redirected to a file is not flushed"
grep -q "closed-unflushed" <<<"$handles" &&
  fail "a written disk file is closed before it is flushed"

handles=$(run pipe "$winwork\\toc2.txt")
echo "$handles"
grep -q "^[0-9a-f]* stdout unflushed $" <<<"$handles" ||
  fail "standard output on a pipe is flushed"
grep -q "^[0-9a-f]* other flushed $" <<<"$handles" ||
  fail "the table's file is not flushed when standard output is a pipe"

handles=$(run pipe 'NUL')
echo "$handles"
grep -q "^[0-9a-f]* other unflushed" <<<"$handles" ||
  fail "the device NUL is flushed"
# The writes to standard output, each "WriteFile(HANDLE,...,OVERLAPPED)",
# when the run's standard output is $1 opened to append alone.
printf 'earlier line\r\n' >"$work/log.txt"
traced=$(WINEDEBUG=+relay "$wine" "$appendOnly" "$winwork\\log.txt" \
  "$exe" "$winwork\\d" "$winwork\\toc3.txt" /t^f extra 2>&1 >/dev/null)
[ "$(cat "$work/log.txt")" = $'earlier line\r\nExtra parameter: extra\r' ] ||
  fail "the append-only standard output lost a line"
std=$(grep -a -A1 'Call KERNEL32.GetStdHandle(fffffff5)' <<<"$traced" |
  grep -a -o 'Ret  KERNEL32.GetStdHandle() retval=[0-9a-f]*' | tail -n 1)
std=${std##*=}
[ -n "$std" ] || fail "no standard output handle in the trace"
writes=$(grep -a -o "Call KERNEL32.WriteFile($std,[0-9a-f,]*" <<<"$traced" ||
  true)
echo "$writes"
[ -n "$writes" ] || fail "no write to the append-only standard output"
if grep -q ',00000000$' <<<"$writes"; then
  fail "the append-only standard output is written without an offset"
fi
echo "PASS"
