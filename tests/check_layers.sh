#!/usr/bin/env bash
# Checks that no `#include "..."` of the program's sources runs upward
# through its layers, and names each one that does as FILE:LINE.
#   platform/  includes only platform/
#   text/      includes only text/ (a leaf of pure text rules)
#   io/        includes io/, platform/, text/
#   score/     includes score/, io/, platform/, text/
#   app/       includes any layer
# An include outside the layers (tests/, fixtures/, ...) is refused too: the
# program never depends on its tests. A quoted name is found as a compiler
# finds it: beside the including file first, then from the source root.
# Usage: tests/check_layers.sh [ROOT]   (ROOT: the source tree, default the
# one this script is in). Exit status 0 when every include keeps the rule,
# 1 when one does not, 2 when ROOT holds no layer's sources.
set -euo pipefail
root=$(realpath "${1:-$(dirname "$0")/..}")

declare -A allowed=(
  [platform]="platform"
  [text]="text"
  [io]="io platform text"
  [score]="score io platform text"
  [app]="app score io platform text"
)
layers="platform text io score app"

# The folder of ROOT that `path` (absolute) lies in, or nothing when it lies
# outside ROOT or directly in it.
top_folder() {
  local relative=${1#"$root"/}
  if [[ $relative != "$1" && $relative == */* ]]; then
    echo "${relative%%/*}"
  fi
}

# The folder that the include `name` of the file `from` reaches.
included_folder() {
  local from=$1 name=$2 candidate
  for candidate in "$(dirname "$from")/$name" "$root/$name"; do
    if [[ -e $candidate ]]; then
      top_folder "$(realpath -m "$candidate")"
      return
    fi
  done
  # Not in the tree (a generated header): the folder its name begins with.
  if [[ $name == */* ]]; then
    top_folder "$root/$name"
  else
    top_folder "$from"
  fi
}

# A line that includes a quoted name; its first quote opens the name.
quoted_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"'

faults=0
sources=0
for layer in $layers; do
  [[ -d $root/$layer ]] || continue
  while IFS= read -r -d '' file; do
    sources=$((sources + 1))
    while IFS=: read -r line text; do
      name=${text#*\"}
      name=${name%%\"*}
      folder=$(included_folder "$file" "$name")
      [[ -z $folder || " ${allowed[$layer]} " == *" $folder "* ]] && continue
      if [[ " $layers " == *" $folder "* ]]; then
        only=$(printf "%s/ " ${allowed[$layer]})
        why="$layer/ includes only ${only% }"
      else
        why="$folder/ is no layer of the program"
      fi
      echo "${file#"$root"/}:$line: includes \"$name\" from $folder/: $why" >&2
      faults=$((faults + 1))
    done < <(grep -nE "$quoted_include" "$file" || true)
  done < <(find "$root/$layer" -type f -print0 | sort -z)
done

if (( sources == 0 )); then
  echo "check_layers.sh: no sources of the layers ($layers) under $root" >&2
  exit 2
fi
if (( faults > 0 )); then
  echo "check_layers.sh: $faults include(s) against the layers" >&2
  exit 1
fi
