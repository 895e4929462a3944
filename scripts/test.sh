#!/usr/bin/env bash
# The whole test suite, for the native Linux build and for the Windows build (under
# Wine). Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
stop_wine() { [ -d build/windows/wineprefix ] && cmake/wine-run.sh build/windows/wineprefix --stop; true; }
trap stop_wine EXIT

status=0
for preset in native windows; do
  echo "== $preset"
  cmake --preset "$preset" -DBUILD_TESTING=ON >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs" || status=1
done
exit $status
