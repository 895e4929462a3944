#!/bin/sh
# Runs a Windows program under Wine in the build tree's own prefix:
#   wine-run.sh PREFIX PROGRAM [ARGS...]   run PROGRAM
#   wine-run.sh PREFIX --start             boot the prefix and keep a wineserver running
#   wine-run.sh PREFIX --stop              stop that wineserver
# The wineserver and Wine's services are started here with their output sent to
# /dev/null: started by a test instead, they would inherit the test runner's output
# pipe and keep it open for good.
set -u
mkdir -p "$1"
prefix=$(cd "$1" && pwd)  # Wine wants it absolute
shift
# No Mono or Gecko: nothing here needs them, and a fresh prefix would offer to fetch them.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

# True when a wineserver serves this prefix: its working directory is named after the
# prefix's device and inode.
running() {
  id=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix"))
  for process in /proc/[0-9]*; do
    # A process may end between the glob and the read: the shell's own complaint about
    # the missing file is silenced with the braces, which a redirection after "<" is not.
    { read -r name <"$process/comm"; } 2>/dev/null || continue
    case "$name" in wineserver|wineserver64) ;; *) continue ;; esac
    case "$(readlink "$process/cwd" 2>/dev/null)" in */"$id") return 0 ;; esac
  done
  return 1
}

start() {
  running && return 0
  (
    flock 9
    running && exit 0
    "$wineserver" -p >/dev/null 2>&1 </dev/null 9>&-
    # wineboot starts the services (and creates the prefix the first time).
    "$wine" wineboot --init >/dev/null 2>&1 </dev/null 9>&-
  ) 9>"$prefix.lock"
}

case "${1:-}" in
  --start) start ;;
  --stop) "$wineserver" -k >/dev/null 2>&1 </dev/null; exit 0 ;;
  *) start; exec "$wine" "$@" ;;
esac
