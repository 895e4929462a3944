#!/usr/bin/env bash
# The installer's main job on a demo: two French releases of the game (the standard
# one and a collector's edition) with their Spanish translations, a patch for each made
# by qlpatch, one bundle of both, the installer written for that bundle by
# `qlpatch installer` from the built one (no second build), and a player's game folder
# of the collector's edition to install it into. Then translation 1.1 of both editions,
# whose bundle names the first one as translation 1.0, and its installer run on the
# same folder: it updates 1.0 from the French copy kept beside the game. Run it again to
# see the already-installed outcome; pass --fresh to start again from a French folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --native

demo=build/demo
game="$demo/Quillmère"
if [ "${1:-}" = "--fresh" ]; then rm -rf "$game"; fi

# One build: qlpatch and the installer it starts from, side by side once installed.
cmake -S . -B "$demo/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPATCH_FILE= >/dev/null
cmake --build "$demo/build" -j"$(nproc)" >/dev/null
cmake --install "$demo/build" --prefix "$demo/install" >/dev/null
qlpatch="$demo/install/bin/qlpatch"
releases="$demo/releases"
if [ ! -f "$releases/es-coleccionista-1.1/Quillmere.exe" ]; then
  python3 tools/demo/make_demo_game.py releases "$releases"
fi
"$qlpatch" make "$releases/fr/Quillmere.exe" "$releases/es/Quillmere.exe" "$demo/steam.qlpatch"
"$qlpatch" make "$releases/fr-coleccionista/Quillmere.exe" "$releases/es-coleccionista/Quillmere.exe" \
  "$demo/coleccionista.qlpatch"
"$qlpatch" bundle "$demo/demo.qlpatch" "Steam 1.0.3=$demo/steam.qlpatch" \
  "GOG 1.0.3 (edición coleccionista)=$demo/coleccionista.qlpatch"
echo "== the installer, written by qlpatch installer from the built one and the bundle (no second build)"
installer="$demo/quillmere-parche-es"
"$qlpatch" installer --linux "$demo/demo.qlpatch" "$installer"

# Translation 1.1: a patch for each edition, and one bundle that also updates the first
# bundle's translations, named "traducción 1.0".
"$qlpatch" make "$releases/fr/Quillmere.exe" "$releases/es-1.1/Quillmere.exe" "$demo/steam-1.1.qlpatch"
"$qlpatch" make "$releases/fr-coleccionista/Quillmere.exe" "$releases/es-coleccionista-1.1/Quillmere.exe" \
  "$demo/coleccionista-1.1.qlpatch"
"$qlpatch" bundle "$demo/demo-1.1.qlpatch" "Steam 1.0.3=$demo/steam-1.1.qlpatch" \
  "GOG 1.0.3 (edición coleccionista)=$demo/coleccionista-1.1.qlpatch" \
  --anterior "traducción 1.0=$demo/demo.qlpatch"
echo "== the 1.1 installer, written the same way"
update="$demo/quillmere-parche-es-1.1"
"$qlpatch" installer --linux "$demo/demo-1.1.qlpatch" "$update"

if [ ! -d "$game" ]; then
  python3 tools/demo/make_demo_game.py folder "$game" coleccionista
fi

show_folder() {
  echo "== the game folder afterwards"
  ls -l "$game" "$game/sauvegardes"
  python3 - "$game/sauvegardes/config.sav" <<'PY'
import pickle, sys
print("saved language:", pickle.load(open(sys.argv[1], "rb"))["langue"])
PY
}

echo "== bundle: $demo/demo.qlpatch"
"$qlpatch" info "$demo/demo.qlpatch"
echo "== the installer, run on $game"
echo
if cmp -s "$game/Quillmere.exe" "$releases/es-coleccionista-1.1/Quillmere.exe"; then
  echo "(translation 1.1 is installed already: the 1.0 installer would not know it; --fresh starts over)"
else
  "$installer" "$game" </dev/null || true
fi
echo
show_folder

echo
echo "== bundle of translation 1.1: $demo/demo-1.1.qlpatch"
"$qlpatch" info "$demo/demo-1.1.qlpatch"
echo "== the 1.1 installer, run on $game"
echo
"$update" "$game" </dev/null || true
echo
show_folder
