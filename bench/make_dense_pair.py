#!/usr/bin/env python3
"""Writes a French/Spanish pair of random files with one byte in ten changed.

    make_dense_pair.py SIZE_MIB FRENCH SPANISH

The worst case for the memory of `qlpatch make`: a shared run every ten bytes and none
long enough to end a piece of the operation stream. Measure it with
`/usr/bin/time -v qlpatch make FRENCH SPANISH p.qlpatch` (maximum resident set size).
The same arguments give the same files.
"""
import random
import sys
from pathlib import Path


def main():
    size = int(sys.argv[1]) << 20
    rng = random.Random(1)
    french = bytearray()
    while len(french) < size:
        french += rng.randbytes(1 << 24)
    del french[size:]
    spanish = bytearray(french)
    spanish[9::10] = bytes(b ^ 0x5A for b in french[9::10])
    Path(sys.argv[2]).write_bytes(french)
    Path(sys.argv[3]).write_bytes(spanish)


if __name__ == "__main__":
    main()
