#!/usr/bin/env bash
# Runs the README's recipes on a tree made of the samples and checks what
# they write.
# Usage: recipes_test.sh CLEFDEX SAMPLES_DIR [EMULATOR [ARG...]]
# With an emulator (a cross build's), the recipes' clefdex starts CLEFDEX
# through it.
set -euo pipefail
clefdex=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
samples=$(cd "$2" && pwd)
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if (( $# > 0 )); then
  # The recipes call clefdex by name: here that name starts the emulator.
  mkdir "$work/bin"
  {
    echo '#!/usr/bin/env bash'
    printf 'exec'
    printf ' %q' "$@" "$clefdex"
    echo ' "$@"'
  } >"$work/bin/clefdex"
  chmod +x "$work/bin/clefdex"
  PATH=$work/bin:$PATH
else
  PATH=$(dirname "$clefdex"):$PATH
fi
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Scores: the samples, again in a subfolder and in a folder whose name holds
# a template code.
mkdir -p Scores/Piano "Scores/Solo^tViolin" Scores/Empty
cp "$samples"/*.mus "$samples"/*.MUS Scores/
cp "$samples"/Prelude.mus Scores/Piano/
cp "$samples"/Sonata.mus "Scores/Solo^tViolin/"

# The whole tree in one table: paths from the folder searched, a "^" in a
# folder's name kept as it is.
clefdex -s Scores >tree.txt
grep -qxF $'Piano/Prelude.mus\tPrelude\r' tree.txt || fail "-s: no Piano/Prelude.mus"
grep -qxF $'Solo^tViolin/Sonata.mus\tSonata in C major\r' tree.txt ||
  fail "-s: the folder name is not kept"
grep -qxF $'NOCTURNE.MUS\tNocturne for strings\r' tree.txt || fail "-s: no NOCTURNE.MUS"
[[ $(wc -l <tree.txt) == 7 ]] || fail "-s: $(wc -l <tree.txt) lines, not 7"

# A table per folder, the simple way: right for every folder without "^".
find Scores -type d -exec clefdex {} "-t{}/^f^i^t" \; >tree.txt
grep -qxF $'Scores/Piano/Prelude.mus\tPrelude\r' tree.txt || fail "tree: no Piano/Prelude.mus"
grep -qxF $'Scores/NOCTURNE.MUS\tNocturne for strings\r' tree.txt || fail "tree: no NOCTURNE.MUS"
[[ $(wc -l <tree.txt) == 7 ]] || fail "tree: $(wc -l <tree.txt) lines, not 7"
# ... and what goes wrong with a "^" in a folder's name.
grep -qF $'Scores/SoloSonata in C majorViolin/Sonata.mus\tSonata in C major\r' tree.txt ||
  fail "tree: the ^t of a folder name was not taken for the title"

# The whole tree with every "^" of a folder name doubled.
find Scores -type d -exec sh -c \
  'for d; do clefdex "$d" "-t$(printf %s "$d" | sed "s/\^/^^/g")/^f^i^t"; done' sh {} + >tree2.txt
grep -qxF $'Scores/Solo^tViolin/Sonata.mus\tSonata in C major\r' tree2.txt ||
  fail "tree with ^^: the folder name is not kept"
[[ $(wc -l <tree2.txt) == 7 ]] || fail "tree with ^^: $(wc -l <tree2.txt) lines, not 7"

# A spreadsheet: a header row, then one TAB-separated row per score, all
# UTF-8; the messages (here of a folder named as a score) go to standard
# error, so none lands in it.
mkdir Scores/Old.mus
{ printf 'File\tTitle\tComposer\tCopyright\tCreated by\tLast edited by\n'
  clefdex --utf8 Scores "/t^f^i^t^i^c^i^p^i^r^i^m"; } > scores.tsv 2>messages.txt
[[ $(head -n 1 scores.tsv) == $'File\tTitle\tComposer\tCopyright\tCreated by\tLast edited by' ]] ||
  fail "spreadsheet: no header row"
[[ $(wc -l <scores.tsv) == 6 ]] || fail "spreadsheet: $(wc -l <scores.tsv) rows, not 6"
awk -F'\t' 'NF != 6 { exit 1 }' scores.tsv || fail "spreadsheet: a row without 6 columns"
grep -qF $'Prelude.mus\tPrelude\t\t' scores.tsv || fail "spreadsheet: an empty composer is no empty cell"
iconv -f UTF-8 -t UTF-8 scores.tsv >/dev/null || fail "spreadsheet: not all UTF-8"
grep -F 'Antonín Dvořák' scores.tsv | grep -qF '©' ||
  fail "spreadsheet: Humoresque's UTF-8 composer and Windows-1252 © are not both UTF-8"
[[ $(cat messages.txt) == 'Cannot read the file: Old.mus: File access denied' ]] ||
  fail "spreadsheet: the message is not on standard error alone"
echo "recipes checked"
