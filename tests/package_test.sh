#!/usr/bin/env bash
# Builds the three packages from this source tree and checks each the way a
# user meets it:
#   - the .deb: its name, a computed Depends, a synopsis and extended
#     description, no lintian error, its files in place when unpacked with
#     dpkg -x, and `clefdex /?` running from there; with
#     CLEFDEX_PACKAGE_INSTALL=1 (as root) also installed and removed by dpkg;
#   - the tarball: unpacked, its clefdex needs no libstdc++ and lists the
#     samples; its README is its own short one, whose files are all there;
#   - the zip (built with the mingw-w64 toolchain): a PE32 console program,
#     README.txt (the short guide for Windows), README.md and LICENSE.txt
#     with CR LF line ends.
# Each package's short README names the full documentation that the
# package holds, and gives every exit status the program has.
# Usage: tests/package_test.sh   (from anywhere; builds in build-package*/)
# Needs the tools below; it names every one that is missing before it starts.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

# Each tool the script runs, with the Debian package that brings it.
missing=()
for tool in cmake:cmake c++:g++ make:make gzip:gzip tar:tar \
    dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev lintian:lintian file:file \
    readelf:binutils i686-w64-mingw32-g++-posix:g++-mingw-w64-i686; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    missing+=("${tool%%:*} (package ${tool#*:})")
  fi
done
if (( ${#missing[@]} > 0 )); then
  echo "package_test.sh cannot start: missing tools:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
jobs=${CLEFDEX_JOBS:-4}
version=$(sed -n 's/^project(clefdex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== build the Linux packages"
linux=build-package
cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DCLEFDEX_TESTS=OFF >/dev/null
cmake --build "$linux" -j"$jobs" --target package

echo "== build the Windows package"
win32=build-package-win32
cmake -S . -B "$win32" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCLEFDEX_TESTS=OFF >/dev/null
cmake --build "$win32" -j"$jobs" --target package

# What the samples give with the default template, in any order.
expected=$work/expected.txt
printf '%s\t%s\r\n' "NOCTURNE.MUS" "Nocturne for strings" \
  "Gymnopedie.mus" $'Gymnop\xe9die No. 1' "Humoresque.mus" "Humoresque" \
  "Prelude.mus" "Prelude" \
  "Sonata.mus" "Sonata in C major" | LC_ALL=C sort >"$expected"
lists_samples() {
  (cd "$work" && "$@" "$source_dir/samples") | LC_ALL=C sort >"$work/listed.txt"
  cmp "$expected" "$work/listed.txt" || fail "$* does not list the samples"
}

echo "== the .deb"
deb=$linux/clefdex_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends is '$depends', not computed from the program"
description=$(dpkg-deb -f "$deb" Description)
[[ $(wc -l <<<"$description") -ge 3 ]] || fail "no extended description"
lintian --fail-on error "$deb" || fail "lintian reports an error"
unpacked=$work/deb
dpkg -x "$deb" "$unpacked"
for installed in usr/bin/clefdex usr/share/man/man1/clefdex.1.gz \
    usr/share/doc/clefdex/copyright usr/share/doc/clefdex/changelog.gz; do
  [[ -f $unpacked/$installed ]] || fail "the .deb lacks /$installed"
done
[[ $(file -b "$unpacked/usr/bin/clefdex") == *", stripped"* ]] || fail "/usr/bin/clefdex is not stripped"
"$unpacked/usr/bin/clefdex" '/?' >"$work/usage.txt" || fail "clefdex /? failed"
grep -q "^Clefdex v\.$version\." "$work/usage.txt" || fail "clefdex /? printed no usage"
lists_samples "$unpacked/usr/bin/clefdex"
if [[ ${CLEFDEX_PACKAGE_INSTALL:-0} == 1 ]]; then
  dpkg -i "$deb"
  lists_samples clefdex
  [[ -f /usr/share/man/man1/clefdex.1.gz ]] || fail "no manual page after dpkg -i"
  dpkg -r clefdex
  [[ ! -e /usr/bin/clefdex ]] || fail "dpkg -r left /usr/bin/clefdex"
fi

echo "== the tarball"
tarball=$linux/clefdex-$version-linux-$(uname -m).tar.gz
[[ -f $tarball ]] || fail "no $tarball"
tar -xzf "$tarball" -C "$work"
top=$work/clefdex-$version-linux-$(uname -m)
for packed in bin/clefdex share/man/man1/clefdex.1 README LICENSE \
    share/doc/clefdex/README.md; do
  [[ -f $top/$packed ]] || fail "the tarball lacks $packed"
done
# The short README is its own, not the source's (which begins with a build
# and names a samples/ folder the tarball has not), and every file it names
# in its list is in the tarball.
[[ $(head -1 "$top/README") == "clefdex for Linux" ]] ||
  fail "the tarball's README is not its own"
cmp -s "$top/share/doc/clefdex/README.md" README.md ||
  fail "share/doc/clefdex/README.md is not the full README"
listed=$(sed -n 's|^  \([a-zA-Z/.0-9]*[a-zA-Z0-9]\)  .*|\1|p' "$top/README")
[[ -n $listed ]] || fail "the tarball's README lists no file"
for named in $listed; do
  [[ -f $top/$named ]] || fail "the tarball's README names $named, not there"
done
for status in '^0 after' '; 1 when' '128 and' '130 after Ctrl-C'; do
  grep -q "$status" "$top/README" || fail "the tarball's README lacks '$status'"
done
if readelf -d "$top/bin/clefdex" | grep -q 'NEEDED.*libstdc++'; then
  fail "the tarball's clefdex needs libstdc++"
fi
lists_samples "$top/bin/clefdex"

echo "== the zip"
zip=$win32/clefdex-$version-win32.zip
[[ -f $zip ]] || fail "no $zip"
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$source_dir/$zip")
top=$work/zip/clefdex-$version-win32
[[ $(file -b "$top/clefdex.exe") == "PE32 executable (console) Intel 80386"* ]] ||
  fail "clefdex.exe is no 32-bit console program: $(file -b "$top/clefdex.exe")"
for text in README.txt README.md LICENSE.txt; do
  [[ -s $top/$text ]] || fail "the zip lacks $text"
  if grep -q -v $'\r$' "$top/$text"; then fail "$text has a line without CR LF"; fi
done
# README.txt is the guide for Windows, not the Markdown README.
[[ $(head -1 "$top/README.txt") == $'clefdex for Windows\r' ]] ||
  fail "README.txt is not the guide for Windows"
if grep -q '^```' "$top/README.txt"; then fail "README.txt holds Markdown"; fi
# It names the full documentation beside it, and each exit status.
grep -q '^README.md, beside this file, is the full documentation' \
  "$top/README.txt" || fail "README.txt names no full documentation"
tr -d '\r' <"$top/README.md" | cmp -s - README.md ||
  fail "the zip's README.md is not the full README"
for status in 'The exit status is 0' '; 1 after' '0xC000013A'; do
  grep -q "$status" "$top/README.txt" || fail "README.txt lacks '$status'"
done

echo "packages checked: $deb $tarball $zip"
