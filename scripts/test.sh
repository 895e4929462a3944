#!/usr/bin/env bash
# The whole test suite: the native Linux build, the native build again with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build (under
# Wine), then the translators' release archive from those builds. Installs what is
# missing first. QUILLMERE_WARNINGS_AS_ERRORS=ON (as CI sets it) makes every compiler
# warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
stop_wine() { [ -d build/windows/wineprefix ] && cmake/wine-run.sh build/windows/wineprefix --stop; true; }
trap stop_wine EXIT

status=0
for preset in native sanitize windows; do
  echo "== $preset"
  cmake --preset "$preset" -DBUILD_TESTING=ON \
    -DQUILLMERE_WARNINGS_AS_ERRORS="${QUILLMERE_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  # Under Wine a program now and then ends with status 1 and prints nothing when many run
  # at once (seen in about one full run in two, each time another test): a Windows test
  # that fails is run once more, and a fault that fails both times still fails the suite.
  repeat=()
  [ "$preset" = windows ] && repeat=(--repeat until-pass:2)
  ctest --preset "$preset" -j"$jobs" "${repeat[@]}" || status=1
done

# The translators' release archive from the two builds above: its entries checked, and
# made twice to the same bytes.
echo "== release archive"
if QUILLMERE_JOBS=$jobs scripts/release.sh >build/release-first.txt; then
  cat build/release-first.txt
  archive=$(tail -1 build/release-first.txt | awk '{print $2}')
  python3 tools/release/pack.py --check "$archive" || status=1
  QUILLMERE_JOBS=$jobs scripts/release.sh >build/release-second.txt || status=1
  cmp build/release-first.txt build/release-second.txt || { echo "the archive is not reproducible"; status=1; }
else
  status=1
fi
exit $status
