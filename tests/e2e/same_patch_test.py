#!/usr/bin/env python3
"""qlpatch.exe under Wine and the native qlpatch write the same version-2 bytes, LZMA2
sections included (both builds must use the same liblzma release).

  same_patch_test.py NATIVE_QLPATCH WINDOWS_QLPATCH WINE_PREFIX SOURCE_DIR WINDOWS_INSTALLER

Skipped (status 77) when the native build has not been made.
"""
import hashlib
import random
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

NATIVE, WINDOWS, WINE_PREFIX, SOURCE_DIR = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], Path(sys.argv[4])
INSTALLER = Path(sys.argv[5])
WINE = [str(SOURCE_DIR / "cmake" / "wine-run.sh"), WINE_PREFIX]


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def rebuilt_code(size: int, seed: int):
    """Code-like bytes and the same with most 4-byte displacements moved."""
    rng = random.Random(seed)
    old = bytearray()
    while len(old) < size:
        old += bytes([0xE8]) + rng.randrange(1 << 20).to_bytes(4, "little") + bytes(rng.choice([b"\x48\x89\xC3",
                                                                                               b"\x90", b"\xC3"]))
    new = bytearray(old)
    for at in range(0, len(new) - 5):
        if new[at] == 0xE8 and rng.random() < 0.8:
            value = (int.from_bytes(new[at + 1:at + 5], "little") + 0x40) & 0xFFFFFFFF
            new[at + 1:at + 5] = value.to_bytes(4, "little")
    return bytes(old), bytes(new)


class SamePatch(unittest.TestCase):
    def test_both_builds_write_the_same_version_2_bytes(self):
        with tempfile.TemporaryDirectory() as work:
            root = Path(work)
            subprocess.run([sys.executable, str(SOURCE_DIR / "bench" / "make_pair.py"), "2", "5",
                            str(root / "gen-fr.bin"), str(root / "gen-es.bin")], check=True)
            old, new = rebuilt_code(400000, 6)
            (root / "code-fr.bin").write_bytes(old)
            (root / "code-es.bin").write_bytes(new)
            lzma2_sections = 0
            for pair in ("gen", "code"):
                with self.subTest(pair):
                    fr, es = root / f"{pair}-fr.bin", root / f"{pair}-es.bin"
                    native, windows = root / f"{pair}-native.qlpatch", root / f"{pair}-windows.qlpatch"
                    subprocess.run([str(NATIVE), "make", str(fr), str(es), str(native)], check=True,
                                   capture_output=True)
                    subprocess.run(WINE + [str(WINDOWS), "make", windows_path(fr), windows_path(es),
                                           windows_path(windows)], check=True, capture_output=True)
                    self.assertEqual(native.read_bytes()[:8], b"QLPATCH2")
                    self.assertTrue(native.read_bytes() == windows.read_bytes(), "the two builds' patches differ")
                    info = subprocess.run([str(NATIVE), "info", str(native)], check=True, capture_output=True,
                                          text=True).stdout
                    lzma2_sections += info.count("comprimido con LZMA2")
            self.assertGreater(lzma2_sections, 0, "no LZMA2 section was compared")

    def test_inputs_read_in_parts_at_once(self):
        # From 64 MiB on an input is read by several threads through one handle; an odd
        # size leaves the last part longer than the others.
        with tempfile.TemporaryDirectory() as work:
            root = Path(work)
            fr, es = root / "fr.bin", root / "es.bin"
            subprocess.run([sys.executable, str(SOURCE_DIR / "bench" / "make_pair.py"), "65", "8", str(fr), str(es)],
                           check=True)
            for path, tail in ((fr, b"fin francesa"), (es, b"fin")):
                with path.open("ab") as file:
                    file.write(tail * 777)
            self.assertGreater(fr.stat().st_size, 64 << 20)
            native, windows = root / "native.qlpatch", root / "windows.qlpatch"
            subprocess.run([str(NATIVE), "make", str(fr), str(es), str(native)], check=True, capture_output=True)
            subprocess.run(WINE + [str(WINDOWS), "make", windows_path(fr), windows_path(es), windows_path(windows)],
                           check=True, capture_output=True)
            self.assertTrue(native.read_bytes() == windows.read_bytes(), "the two builds' patches differ")
            applied = root / "aplicado.bin"
            subprocess.run(WINE + [str(WINDOWS), "apply", windows_path(fr), windows_path(windows),
                                   windows_path(applied)], check=True, capture_output=True)
            self.assertTrue(applied.read_bytes() == es.read_bytes(), "the patch applied is not the Spanish file")
            installer = root / "instalador.exe"
            subprocess.run(WINE + [str(WINDOWS), "installer", "--base", windows_path(INSTALLER), windows_path(windows),
                                   windows_path(installer)], check=True, capture_output=True)
            info = subprocess.run([str(NATIVE), "info", str(installer)], check=True, capture_output=True,
                                  text=True).stdout
            self.assertIn(f"destino: {hashlib.sha256(es.read_bytes()).hexdigest()} {es.stat().st_size} bytes", info)


if __name__ == "__main__":
    if not NATIVE.exists():
        print(f"no native qlpatch at {NATIVE}: skipped")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
