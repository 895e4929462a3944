#!/usr/bin/env bash
# Installs a generated French/Spanish pair of SIZE MiB (default 64) through the real
# programs of both builds and prints what they used: wall time and maximum resident
# set size (GNU time), as medians of RUNS runs (default 3). Needs /usr/bin/time.
#   bench/install_large.sh [SIZE_MIB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-64}
runs=${2:-3}
work=build/bench-large
mkdir -p "$work"

python3 - "$work" "$size" <<'PY'
import random, sys
from pathlib import Path
work, size = Path(sys.argv[1]), int(sys.argv[2]) << 20
rng = random.Random(64)
chunks = [rng.randbytes(64 << 10) for _ in range(32)]
french = bytearray()
while len(french) < size:
    french += chunks[rng.randrange(len(chunks))] + rng.randbytes(rng.randrange(1, 4096))
french = bytes(french[:size])
spanish = bytearray(french)
# Texts of other lengths every few hundred KiB: everything after them shifts.
for at in range(size - 1000, 0, -(300 << 10)):
    spanish[at:at + 40] = rng.randbytes(rng.randrange(20, 80))
(work / "fr.exe").write_bytes(french)
(work / "es.exe").write_bytes(bytes(spanish))
PY

for preset in native windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)" --target qlpatch >/dev/null
done
build/native/tools/qlpatch/qlpatch make "$work/fr.exe" "$work/es.exe" "$work/large.qlpatch"
build/native/tools/qlpatch/qlpatch info "$work/large.qlpatch"

measure() {  # name command...
  local name=$1; shift
  local times=() rss=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/game"
    mkdir -p "$work/game"
    cp "$work/fr.exe" "$work/game/Quillmere.exe"
    /usr/bin/time -v -o "$work/time.txt" "$@" "$work/game" </dev/null >"$work/out.txt"
    cmp -s "$work/game/Quillmere.exe" "$work/es.exe" || { echo "$name: wrong result"; exit 1; }
    cmp -s "$work/game/Quillmere (original FR).exe" "$work/fr.exe" || { echo "$name: backup lost"; exit 1; }
    [ ! -e "$work/game/Quillmere.exe.patching" ] || { echo "$name: temporary file left"; exit 1; }
    times+=("$(grep 'Elapsed (wall' "$work/time.txt" | awk '{print $NF}')")
    rss+=("$(grep 'Maximum resident' "$work/time.txt" | awk '{print $NF}')")
  done
  local median=$((runs / 2))
  printf '%-8s wall %s  max RSS %s KiB  (medians of %d)\n' "$name" \
    "$(printf '%s\n' "${times[@]}" | sort | sed -n "$((median + 1))p")" \
    "$(printf '%s\n' "${rss[@]}" | sort -n | sed -n "$((median + 1))p")" "$runs"
  tail -3 "$work/out.txt"
}

for preset in native windows; do
  cmake -S . -B "$work/$preset" --preset "$preset" -DBUILD_TESTING=OFF \
    -DPATCH_FILE="$PWD/$work/large.qlpatch" >/dev/null
  cmake --build "$work/$preset" -j"$(nproc)" --target quillmere-parche-es >/dev/null
done
measure native "$work/native/patcher/quillmere-parche-es"
prefix="$PWD/build/windows/wineprefix"
measure windows cmake/wine-run.sh "$prefix" "$work/windows/patcher/quillmere-parche-es.exe"
cmake/wine-run.sh "$prefix" --stop
