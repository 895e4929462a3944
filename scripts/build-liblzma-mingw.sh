#!/usr/bin/env bash
# Cross-builds liblzma (xz-utils) as a static 64-bit Windows library, from Debian's own
# source package, into build/liblzma-mingw (include/, lib/), where the mingw-w64
# toolchain file finds it. The Linux build uses Debian's liblzma-dev; both must be the
# same upstream release, so that qlpatch writes the same bytes on both: when they are
# not, liblzma-dev is brought to the source package's version. Quick when already
# built; needs no standard input. Root (or sudo) only for apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$PWD/build/liblzma-mingw
[ -f "$prefix/lib/liblzma.a" ] && [ -f "$prefix/include/lzma.h" ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

# apt-get source needs deb-src entries; the system's sources usually list binary
# packages only. Derive them from the system's own entries, into a file of our own.
own=/etc/apt/sources.list.d/quillmere-deb-src.sources
if ! grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources; then
  derived=$(mktemp)
  # deb822 stanzas whose types include deb, with deb-src instead; then one-line entries.
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t\n]|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file" >>"$derived"
  done
  # One-line entries ("deb [options] URI suite components") as deb822 stanzas.
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\)[[:space:]]*\(.*\)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
      "$file" >>"$derived"
  done
  if [ ! -s "$derived" ]; then
    echo "no Debian package source to derive a deb-src entry from" >&2
    exit 1
  fi
  "${sudo[@]}" install -m 0644 "$derived" "$own"
  rm -f "$derived"
  "${sudo[@]}" apt-get update -qq
fi

work=$PWD/build/liblzma-mingw-src
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source -qq xz-utils </dev/null >/dev/null)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'xz-utils-*' | head -1)
dsc=$(find "$work" -maxdepth 1 -name 'xz-utils_*.dsc' | head -1)
[ -n "$source_dir" ] && [ -n "$dsc" ] || { echo "apt-get source xz-utils gave no source tree" >&2; exit 1; }
source_version=$(sed -n 's/^Version: //p' "$dsc")
upstream=${source_version#*:}
upstream=${upstream%-*}
installed=$(dpkg-query -W -f='${Version}' liblzma-dev 2>/dev/null || true)
installed_upstream=${installed#*:}
installed_upstream=${installed_upstream%-*}
if [ "$installed_upstream" != "$upstream" ]; then
  echo "liblzma-dev $installed is not xz-utils $upstream: installing liblzma-dev $source_version"
  "${sudo[@]}" apt-get install -y -qq "liblzma-dev=$source_version" "liblzma5=$source_version" >/dev/null
fi

echo "Cross-building liblzma $source_version for Windows"
build=$work/build
mkdir -p "$build"
(
  cd "$build"
  "$source_dir/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
    CC=x86_64-w64-mingw32-gcc-posix CFLAGS=-O2 \
    --disable-shared --enable-static --disable-threads --disable-nls --disable-doc \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts >configure.log 2>&1 || { tail -30 configure.log >&2; exit 1; }
  make -C src/liblzma -j3 >make.log 2>&1 || { tail -30 make.log >&2; exit 1; }
  make -C src/liblzma install >>make.log 2>&1 || { tail -30 make.log >&2; exit 1; }
)
echo "$source_version" >"$prefix/VERSION"
rm -rf "$work"
