#!/usr/bin/env python3
"""The Windows executable as a file: what it imports, its manifest and version
resource, and that it and qlpatch.exe are reproducible; and the installer qlpatch.exe
writes from it, which keeps all of that.

  windows_program_test.py EXE SOURCE_DIR OBJDUMP PATCH_FILE QLPATCH WINE_PREFIX BUNDLE
"""
import hashlib
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

EXE, SOURCE_DIR, OBJDUMP, PATCH_FILE = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], sys.argv[4]
QLPATCH, WINE_PREFIX, BUNDLE = Path(sys.argv[5]), sys.argv[6], Path(sys.argv[7])


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def dump(option: str, exe: Path):
    """objdump's report without its first lines, which name the file."""
    report = subprocess.run([OBJDUMP, option, str(exe)], check=True, capture_output=True, text=True).stdout
    return report.split("\n")[3:]


class WindowsProgram(unittest.TestCase):
    def test_imports_only_system_dlls(self):
        dump = subprocess.run([OBJDUMP, "-p", str(EXE)], check=True, capture_output=True, text=True).stdout
        dlls = sorted(set(name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)))
        # advapi32 and shell32 only to tell whether the process runs elevated and to run
        # it again as administrator; mpr to give that run a mapped drive's share name.
        self.assertEqual(dlls, ["advapi32.dll", "bcrypt.dll", "kernel32.dll", "mpr.dll", "msvcrt.dll", "shell32.dll"])
        self.assertIn("Time/Date\t\tThu Jan  1 00:00:00 1970", dump)  # no link timestamp

    def test_manifest_and_version_resource(self):
        data = EXE.read_bytes()
        manifest = re.search(rb"<assembly .*?</assembly>", data, re.S)
        self.assertIsNotNone(manifest)
        xml = manifest.group(0).decode()
        self.assertIn('level="asInvoker"', xml)
        self.assertRegex(xml, r"<longPathAware[^>]*>true</longPathAware>")
        for windows in ("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", "1f676c76-80e1-4239-95bb-83d0f6d0da78"):
            self.assertIn(windows, xml)
        for text in ("FileDescription", "Parche en español de Quillmere", "ProductName",
                     "Quillmere en español", "FileVersion", "1.0.0"):
            self.assertIn(text.encode("utf-16-le"), data, text)

    def test_the_written_installer_keeps_the_program(self):
        with tempfile.TemporaryDirectory() as folder:
            written = Path(folder) / "escrito.exe"
            subprocess.run([str(SOURCE_DIR / "cmake" / "wine-run.sh"), WINE_PREFIX, str(QLPATCH), "installer", "--base",
                            windows_path(EXE), windows_path(BUNDLE), windows_path(written)],
                           check=True, capture_output=True)
            # The same headers but for the sizes and the checksum, the same imports,
            # subsystem and timestamp, and one read-only section more, the last.
            base_report, written_report = dump("-p", EXE), dump("-p", written)
            changed = [(a, b) for a, b in zip(base_report, written_report) if a != b]
            self.assertEqual(len(base_report), len(written_report))
            self.assertEqual(sorted(a.split()[0] for a, _ in changed), ["CheckSum", "SizeOfImage",
                                                                         "SizeOfInitializedData"])
            base_sections, written_sections = dump("-h", EXE), dump("-h", written)
            added = written_sections[len(base_sections) - 1:]
            self.assertEqual(written_sections[:len(base_sections) - 1], base_sections[:-1])
            self.assertRegex(" ".join(added), r"\.qlpay .*CONTENTS, ALLOC, LOAD, READONLY, DATA")
            data = written.read_bytes()
            for text in ("Parche en español de Quillmere", "Quillmere en español"):
                self.assertIn(text.encode("utf-16-le"), data, text)
            self.assertIn(b'level="asInvoker"', data)

    def test_info_tells_the_signed_installer_as_it_is(self):
        # The team signs the installer qlpatch wrote; the SHA-256 to publish is then
        # the signed file's, which info tells.
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            written, signed = root / "escrito.exe", root / "firmado.exe"
            run = [str(SOURCE_DIR / "cmake" / "wine-run.sh"), WINE_PREFIX, str(QLPATCH)]
            subprocess.run(run + ["installer", "--base", windows_path(EXE), windows_path(BUNDLE),
                                  windows_path(written)], check=True, capture_output=True)
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Prueba",
                            "-days", "2", "-keyout", str(root / "clave.pem"), "-out", str(root / "cert.pem")],
                           check=True, capture_output=True)
            subprocess.run(["osslsigncode", "sign", "-certs", str(root / "cert.pem"), "-key", str(root / "clave.pem"),
                            "-h", "sha256", "-in", str(written), "-out", str(signed)], check=True, capture_output=True)
            done = subprocess.run(run + ["info", windows_path(signed)], check=True, capture_output=True)
            lines = done.stdout.decode("utf-8").replace("\r\n", "\n").split("\n")
            data = signed.read_bytes()
            self.assertNotEqual(data, written.read_bytes())
            self.assertEqual(lines[:3], [f"instalador de Windows: {windows_path(signed)}", f"tamaño: {len(data)} bytes",
                                         "SHA-256: " + hashlib.sha256(data).hexdigest()])

    def test_two_build_folders_give_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            for folder in (first, second):
                subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", folder, "-DBUILD_TESTING=OFF",
                                "-DCMAKE_BUILD_TYPE=Release", f"-DPATCH_FILE={PATCH_FILE}",
                                f"-DCMAKE_TOOLCHAIN_FILE={SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"],
                               check=True, capture_output=True)
                subprocess.run(["cmake", "--build", folder, "--target", "quillmere-parche-es", "qlpatch", "-j2"],
                               check=True, capture_output=True)
            built = [(Path(f) / "patcher" / "quillmere-parche-es.exe").read_bytes() for f in (first, second)]
            self.assertEqual(built[0], built[1])
            self.assertEqual(built[0], EXE.read_bytes())
            # qlpatch.exe too, which the release archive holds beside it.
            tools = [(Path(f) / "tools" / "qlpatch" / "qlpatch.exe").read_bytes() for f in (first, second)]
            self.assertEqual(tools[0], tools[1])
            self.assertEqual(tools[0], QLPATCH.read_bytes())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
