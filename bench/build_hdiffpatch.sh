#!/bin/sh
# Builds HDiffPatch's hdiffz and hpatchz, a peer for bench/compare.py, from a tree of
# its public repository checked out beforehand (nothing is downloaded here): with the
# zstd, bzip2 and zlib back ends linked from Debian's packages, no lzma, no md5, no
# directory diffs. Then run compare.py with --hdiffpatch SOURCE_DIR.
#   bench/build_hdiffpatch.sh SOURCE_DIR
set -eu
[ $# -eq 1 ] && [ -f "$1/Makefile" ] && [ -f "$1/hdiffz.cpp" ] || {
  echo "usage: bench/build_hdiffpatch.sh SOURCE_DIR (a checked-out tree of HDiffPatch)" >&2
  exit 2
}
missing=
for package in libzstd-dev libbz2-dev zlib1g-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
[ -z "$missing" ] || apt-get install -y -q $missing
make -C "$1" -j3 LDEF=0 ZLIB=2 LZMA=0 ZSTD=2 BZIP2=2 MD5=0 XXH=0 VCD=0 BSD=1 DIR_DIFF=0 MT=1 \
  hdiffz hpatchz >/dev/null
"$1/hdiffz" -v
echo "built $1/hdiffz and $1/hpatchz: python3 bench/compare.py --hdiffpatch $1"
