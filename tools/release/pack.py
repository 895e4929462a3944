#!/usr/bin/env python3
"""The translators' release archive, reproducibly: the same files give the same bytes.

  pack.py OUT.zip FOLDER VERSION TIME GUIDE PROGRAM...   write the archive
  pack.py --list ARCHIVE                                 print its entries
  pack.py --check ARCHIVE                                check them (CI)

Every entry lies in FOLDER/, sorted by name, dated TIME (seconds since 1970, as a
commit's time), with fixed permissions: 0755 for the programs, 0644 for the guide
(LEEME.txt, from GUIDE with @VERSION@ filled in and CRLF line endings, which every
Windows editor shows as lines). No owner, no extra fields.
"""
import re
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path


def entry(name: str, stamp: int, mode: int) -> zipfile.ZipInfo:
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(stamp, 315532800))[:6])
    info.create_system = 3  # Unix, so that the permissions below are read
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def pack(out: Path, folder: str, version: str, stamp: int, guide: Path, programs):
    # The guide is kept with LF endings in the repository, like every other text file
    # there, so that diffs and merges stay plain; the archive's copy is for Notepad.
    text = guide.read_text(encoding="utf-8").replace("\r\n", "\n").replace("@VERSION@", version)
    files = {"LEEME.txt": (text.replace("\n", "\r\n").encode("utf-8"), 0o644)}
    for program in programs:
        files[Path(program).name] = (Path(program).read_bytes(), 0o755)
    partial = out.with_name(out.name + ".parcial")
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(files):
            data, mode = files[name]
            archive.writestr(entry(f"{folder}/{name}", stamp, mode), data, compresslevel=9)
    partial.replace(out)


def listing(path: Path):
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            print(f"{info.external_attr >> 16 & 0o7777:04o} {info.file_size:>10} {info.filename}")


PROGRAMS = {"qlpatch.exe": b"MZ", "quillmere-parche-es.exe": b"MZ", "qlpatch": b"\x7fELF",
            "quillmere-parche-es": b"\x7fELF"}
GUIDE_STEPS = [".\\qlpatch.exe", "el ejecutable francés y el español", "Suelta los dos", "qlpatch.exe make ",
               "qlpatch.exe bundle ", "qlpatch.exe installer ", "qlpatch.exe installer --linux ", "signtool sign ",
               "osslsigncode sign ", "qlpatch.exe info para-jugadores", "Este es el archivo que das a los jugadores",
               "--anterior \"traducción 1.0=", "Guarda de cada versión"]


# What the Linux programs may need from the system: the C library's own objects.
C_LIBRARY = {"linux-vdso.so.1", "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
             "ld-linux-x86-64.so.2"}


def check_linux_program(path: Path, name: str, data: bytes, guide: str):
    """The program needs no shared library beyond the C library's, of no later
    version than the guide says."""
    stated = re.search(r"glibc\s+(\d+)\.(\d+)\s+o\s+posterior", guide)
    if not stated:
        sys.exit(f"{path}: the guide does not say which C library the Linux programs need")
    with tempfile.TemporaryDirectory() as folder:
        program = Path(folder) / name
        program.write_bytes(data)
        program.chmod(0o755)
        ldd = subprocess.run(["ldd", str(program)], check=True, capture_output=True, text=True).stdout
        symbols = subprocess.run(["objdump", "-T", str(program)], check=True, capture_output=True, text=True).stdout
    needed = {Path(line.split()[0]).name for line in ldd.splitlines() if line.strip()}
    if not needed <= C_LIBRARY:
        sys.exit(f"{path}: {name} needs {sorted(needed - C_LIBRARY)} besides the C library")
    versions = [tuple(map(int, v)) for v in re.findall(r"GLIBC_(\d+)\.(\d+)", symbols)]
    if max(versions) > tuple(map(int, stated.groups())):
        sys.exit(f"{path}: {name} needs glibc {max(versions)}, the guide says {' '.join(stated.group(0).split())}")


def check(path: Path):
    """The five entries in one folder, with their permissions, each program of its
    platform, the Linux ones needing only the C library the guide names, and the guide
    walking through every step in order, with CRLF endings."""
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        guide = next((archive.read(info).decode("utf-8") for info in infos if info.filename.endswith("/LEEME.txt")),
                     "")
        folder = infos[0].filename.split("/")[0]
        names = [info.filename for info in infos]
        expected = sorted(f"{folder}/{name}" for name in list(PROGRAMS) + ["LEEME.txt"])
        if names != expected or not folder.startswith("quillmere-parche-es-herramientas-"):
            sys.exit(f"{path}: entries {names}, expected {expected}")
        for info in infos:
            name = info.filename.split("/")[1]
            data = archive.read(info)
            mode = info.external_attr >> 16 & 0o7777
            if name in PROGRAMS and (mode != 0o755 or not data.startswith(PROGRAMS[name])):
                sys.exit(f"{path}: {name} is not a program of its platform (mode {mode:o})")
            if name in PROGRAMS and PROGRAMS[name] == b"\x7fELF":
                check_linux_program(path, name, data, guide)
            if name == "LEEME.txt":
                text = data.decode("utf-8")
                places = [text.find(step) for step in GUIDE_STEPS]
                if mode != 0o644 or -1 in places or places != sorted(places) or "@VERSION@" in text:
                    sys.exit(f"{path}: the guide misses a step or has them out of order: {places}")
                if not text.endswith("\r\n") or text.count("\n") != text.count("\r\n") or "\r\r" in text:
                    sys.exit(f"{path}: the guide's lines do not all end in CRLF, as Notepad needs")
    print(f"{path}: {len(infos)} entries checked")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--list":
        listing(Path(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "--check":
        check(Path(sys.argv[2]))
    elif len(sys.argv) >= 7:
        pack(Path(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), Path(sys.argv[5]), sys.argv[6:])
    else:
        sys.exit(__doc__)
