#!/usr/bin/env bash
# Usage: run_on_terminal.sh SCRIPT COMMAND [ARG...]
# Runs COMMAND on a pseudo-terminal made by SCRIPT (script(1)), so that a
# Windows program under Wine gets a console, with CLEFDEX_EXPECT_CONSOLE set.
# What COMMAND writes is kept apart from the terminal and printed afterwards
# as plain text; the exit status is COMMAND's.
set -euo pipefail
script_program=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf -v command '%q ' "$@"
status=0
CLEFDEX_EXPECT_CONSOLE=1 "$script_program" -qec "$command > $(printf '%q' "$log") 2>&1" /dev/null \
  > /dev/null || status=$?
cat "$log"
exit "$status"
