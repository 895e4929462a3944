#!/usr/bin/env bash
# The translators' release archive: qlpatch and the base installer it starts from,
# for Windows and for Linux, with the Spanish guide (tools/release/LEEME.txt), in
# build/release/quillmere-parche-es-herramientas-VERSION.zip. Builds the two programs
# with the native and windows presets first (only those targets; quick when they are
# built). The archive is reproducible: the same sources give the same bytes, its
# entries dated by the last commit. Prints the archive's listing, size and SHA-256.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUILLMERE_JOBS:-3}

for preset in native windows; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" --target qlpatch quillmere-parche-es >/dev/null
done

version=$(sed -n 's/^project(quillmere_parche .*VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
name="quillmere-parche-es-herramientas-$version"
stamp=$(git log -1 --format=%ct 2>/dev/null || echo "${SOURCE_DATE_EPOCH:-315532800}")
mkdir -p build/release
archive="build/release/$name.zip"
python3 tools/release/pack.py "$archive" "$name" "$version" "$stamp" tools/release/LEEME.txt \
  build/windows/tools/qlpatch/qlpatch.exe build/windows/patcher/quillmere-parche-es.exe \
  build/native/tools/qlpatch/qlpatch build/native/patcher/quillmere-parche-es
python3 tools/release/pack.py --list "$archive"
echo "$archive: $(stat -c %s "$archive") bytes"
sha256sum "$archive"
