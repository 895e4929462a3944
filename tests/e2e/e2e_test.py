#!/usr/bin/env python3
"""The real, installed programs in real game folders, as a player runs them.

Configured by ctest through the environment:
  QUILLMERE_E2E_BIN       folder with the installed quillmere-parche-es(.exe)
  QUILLMERE_E2E_BROKEN    the installer built with a damaged patch
  QUILLMERE_E2E_BUNDLE    the installer built with a bundle for both editions
  QUILLMERE_E2E_BUNDLE_PATCH  that bundle, as qlpatch wrote it
  QUILLMERE_E2E_INTERRUPTED  the installer that ends abruptly after its Nth file operation
  QUILLMERE_E2E_UPDATE    the installer of translation 1.1 for both editions, whose bundle
                          names the bundle above as translation 1.0
  QUILLMERE_E2E_UPDATE_INTERRUPTED  that installer, ending abruptly as above
  QUILLMERE_E2E_UPDATE_PATCH  the bundle built into it
  QUILLMERE_E2E_QLPATCH   the qlpatch of the same build
  QUILLMERE_E2E_RELEASES  folder with the demo's releases: fr/Quillmere.exe and
                          es/Quillmere.exe, and the same for the collector's edition in
                          fr-coleccionista/ and es-coleccionista/; translation 1.1 in
                          es-1.1/ and es-coleccionista-1.1/
  QUILLMERE_E2E_WORK      scratch folder
  QUILLMERE_E2E_WINE_PREFIX  for the Windows build: the Wine prefix to run it in
"""
import hashlib
import json
import os
import pickle
import pty
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

ENV = os.environ
SOURCE_DIR = Path(__file__).resolve().parents[2]
WINE_PREFIX = ENV.get("QUILLMERE_E2E_WINE_PREFIX", "")
WINE = [str(SOURCE_DIR / "cmake" / "wine-run.sh"), WINE_PREFIX] if WINE_PREFIX else []
WINDOWS = bool(WINE)
EXE = ".exe" if WINDOWS else ""
BIN = Path(ENV.get("QUILLMERE_E2E_BIN", "."))
PROGRAM = BIN / f"quillmere-parche-es{EXE}"
BROKEN = Path(ENV.get("QUILLMERE_E2E_BROKEN", "."))
BUNDLE = Path(ENV.get("QUILLMERE_E2E_BUNDLE", "."))
BUNDLE_PATCH = Path(ENV.get("QUILLMERE_E2E_BUNDLE_PATCH", "."))
INTERRUPTED = Path(ENV.get("QUILLMERE_E2E_INTERRUPTED", "."))
UPDATE = Path(ENV.get("QUILLMERE_E2E_UPDATE", "."))
UPDATE_INTERRUPTED = Path(ENV.get("QUILLMERE_E2E_UPDATE_INTERRUPTED", "."))
UPDATE_PATCH = Path(ENV.get("QUILLMERE_E2E_UPDATE_PATCH", "."))
QLPATCH = Path(ENV.get("QUILLMERE_E2E_QLPATCH", "."))
RELEASES = Path(ENV.get("QUILLMERE_E2E_RELEASES", "."))
WORK = Path(ENV.get("QUILLMERE_E2E_WORK", tempfile.gettempdir()))

BANNER = "Parche en español de Quillmere"
MAY_TAKE = "Puede tardar hasta un minuto."
INSTALLING = "La versión del juego es correcta. Instalando la traducción al español."
DONE = "Listo. Quillmere ya está en español."
KEPT = "El juego en francés se ha guardado como Quillmere (original FR).exe."
ALREADY = "La traducción al español ya está instalada."
SWITCHED = "Idioma guardado cambiado a español."
PRESS_ENTER = "Pulsa Intro para cerrar esta ventana."
NOT_FOUND = "No se encuentra Quillmere.exe junto a este parche."
ASK = "Escribe o pega la carpeta del juego y pulsa Intro."
WARNING = "Aviso: no se ha podido cambiar a español el idioma guardado: "
RECOVERY = ("Si el juego se abre en francés, borra sauvegardes\\config.sav. Se restablecerán "
            "los ajustes del juego, pero no se perderán tus partidas.")

VERSION = re.search(r"project\(quillmere_parche .*VERSION ([0-9.]+)\)", (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
QUESTION = "¿Cuál es el Quillmere.exe francés original, sin traducir? Escribe 1 o 2 y pulsa Intro:"
CHECKED = "comprobado: el parche aplicado al archivo francés con el motor del instalador da el archivo español"
GARBLED_START = "aviso: la etiqueta "
GARBLED_END = (" parece texto UTF-8 leído con otra página de códigos (un .bat guardado como UTF-8) y los jugadores la "
               "verán así; escribe chcp 65001 al principio del .bat, o guárdalo como ANSI, y vuelve a hacerlo")

BACKUP = "Quillmere (original FR).exe"
TEMPORARY = "Quillmere.exe.patching"
SETTINGS = {"version": 3, "langue": "fr-FR", "volume_musique": 0.8, "touches": {"menu": "echap"}}


def digest(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


FRENCH = RELEASES / "fr" / "Quillmere.exe"
SPANISH = RELEASES / "es" / "Quillmere.exe"
FRENCH_COLLECTORS = RELEASES / "fr-coleccionista" / "Quillmere.exe"
SPANISH_COLLECTORS = RELEASES / "es-coleccionista" / "Quillmere.exe"
SPANISH_1_1 = RELEASES / "es-1.1" / "Quillmere.exe"
SPANISH_COLLECTORS_1_1 = RELEASES / "es-coleccionista-1.1" / "Quillmere.exe"
STEAM_LABEL = "Steam 1.0.3"
COLLECTORS_LABEL = "GOG 1.0.3 (edición coleccionista)"
EARLIER_FOUND = ("Se ha encontrado una versión anterior de la traducción (traducción 1.0). "
                 "Actualizándola a esta versión.")


def shown(path: Path) -> str:
    """A path as the program names it: the Windows build sees Wine's Z: drive."""
    return "Z:" + str(path).replace("/", "\\") if WINDOWS else str(path)


def run(program: Path, args=(), typed: bytes = b"", cwd=None, home: Path = None):
    """The program's exit status and printed lines. Natively it runs with `home` as its
    home, or an empty one, so that no store library of the machine's own is found."""
    command = WINE + [str(program)] + list(args)
    env = None
    if not WINDOWS:
        if home is None:
            home = WORK / "empty-home"
            home.mkdir(parents=True, exist_ok=True)
        env = dict(ENV, HOME=str(home))
    done = subprocess.run(command, input=typed, capture_output=True, timeout=300, cwd=cwd, env=env)
    return done.returncode, done.stdout.decode("utf-8").split("\n")[:-1]


class GameFolderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.french_digest = digest(FRENCH)
        cls.spanish_digest = digest(SPANISH)
        cls.known = {cls.french_digest: "fr", cls.spanish_digest: "es",
                     digest(FRENCH_COLLECTORS): "fr-coleccionista",
                     digest(SPANISH_COLLECTORS): "es-coleccionista",
                     digest(SPANISH_1_1): "es-1.1", digest(SPANISH_COLLECTORS_1_1): "es-coleccionista-1.1"}

    def setUp(self):
        WORK.mkdir(parents=True, exist_ok=True)
        self.root = Path(tempfile.mkdtemp(dir=WORK)).resolve()
        self.addCleanup(shutil.rmtree, self.root, True)

    def folder(self, name="Quillmere", game=FRENCH, settings=True) -> Path:
        folder = self.root / name
        folder.mkdir(parents=True)
        if game is not None:
            shutil.copyfile(game, folder / "Quillmere.exe")
        if settings:
            (folder / "sauvegardes").mkdir()
            (folder / "sauvegardes" / "config.sav").write_bytes(pickle.dumps(SETTINGS, protocol=4))
        return folder

    def contents(self, folder: Path):
        """Each file of the folder by what it holds."""
        names = {}
        for entry in sorted(folder.iterdir()):
            if entry.is_file():
                names[entry.name] = self.known.get(digest(entry), "other")
            else:
                names[entry.name] = "folder"
        return names

    def checking(self, game: Path):
        return [BANNER, "Comprobando " + shown(game), MAY_TAKE]

    def assertInstalled(self, folder: Path, game_name="Quillmere.exe", edition=""):
        french, spanish = ("fr-" + edition, "es-" + edition) if edition else ("fr", "es")
        self.assertEqual(self.contents(folder), {BACKUP: french, game_name: spanish, "sauvegardes": "folder"})
        saved = pickle.loads((folder / "sauvegardes" / "config.sav").read_bytes())
        self.assertEqual(saved, dict(SETTINGS, langue="es-ES"))
        copy = folder / "sauvegardes" / "config.sav.antes-del-parche"
        self.assertEqual(pickle.loads(copy.read_bytes()), SETTINGS)


class LocatingTheGame(GameFolderTest):
    def test_game_next_to_the_program(self):
        folder = self.folder()
        program = folder / PROGRAM.name
        shutil.copyfile(PROGRAM, program)
        program.chmod(0o755)
        status, lines = run(program)
        self.assertEqual(status, 0)
        self.assertEqual(lines, self.checking(folder / "Quillmere.exe") +
                         [INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER])
        (folder / PROGRAM.name).unlink()
        self.assertInstalled(folder)

    def test_arguments_name_the_folder_the_game_or_another_file(self):
        for kind in ("folder", "executable", "other name"):
            with self.subTest(kind):
                folder = self.folder(kind.replace(" ", "-"))
                game = folder / "Quillmere.exe"
                if kind == "other name":
                    game = game.rename(folder / "Quillmere-1.2.exe")
                argument = folder if kind == "folder" else game
                status, lines = run(PROGRAM, [shown(argument), "ignored"])
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines, self.checking(folder / game.name) +
                                 [INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER])
                self.assertInstalled(folder, game.name)

    def test_a_long_path_with_names_outside_the_ansi_code_page(self):
        name = "Juegos 日本語 Ελληνικά/" + "/".join(["carpeta-con-un-nombre-bastante-largo"] * 7)
        folder = self.folder(name)
        self.assertGreater(len(shown(folder / "Quillmere (original FR).exe")), 300)
        status, lines = run(PROGRAM, [shown(folder)])
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines, self.checking(folder / "Quillmere.exe") +
                         [INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER])
        self.assertInstalled(folder)

    def test_a_typed_folder(self):
        folder = self.folder("Juegos/Quillmère Édition")
        answers = {
            "quotes, spaces and CR LF": f'  "{shown(folder)}"  \r\n'.encode(),
            "plain with a line feed": f"{shown(folder)}\n".encode(),
        }
        for name, typed in answers.items():
            with self.subTest(name):
                status, lines = run(PROGRAM, typed=typed, cwd=self.root)
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines[:3], [BANNER, NOT_FOUND, ASK])
                self.assertEqual(lines[3], "Comprobando " + shown(folder / "Quillmere.exe"))
                self.assertIn(lines[5], (INSTALLING, ALREADY))
        self.assertInstalled(folder)

    def test_a_blank_answer(self):
        for typed in (b"   \r\n", b""):
            with self.subTest(typed):
                status, lines = run(PROGRAM, typed=typed, cwd=self.root)
                self.assertEqual(status, 1)
                self.assertEqual(lines, [BANNER, NOT_FOUND, ASK,
                                         "Error: no se ha indicado la carpeta del juego", PRESS_ENTER])


FOUND_LEAD = "Se ha encontrado el juego en la biblioteca de "
INSTALL_THERE = "Pulsa Intro para instalar la traducción ahí, o escribe o pega otra carpeta y pulsa Intro."
FOUND_SEVERAL = "Se ha encontrado el juego en varias bibliotecas:"
CHOOSE = ("Pulsa Intro para instalar la traducción en la 1, escribe el número de otra, o escribe o pega "
          "otra carpeta y pulsa Intro.")


class StoreLibraries(GameFolderTest):
    """The installer run from an unrelated folder finds the game in a store's library:
    natively in a home of the test's own, on Windows in the Wine prefix's registry and
    its C:\\ProgramData (so these tests run alone, see tests/CMakeLists.txt)."""

    def setUp(self):
        super().setUp()
        self.home = self.root / "home"
        self.home.mkdir()
        if WINDOWS:
            self.forget_stores()
            self.addCleanup(self.forget_stores)

    def forget_stores(self):
        for key in (r"HKCU\Software\Valve", r"HKLM\SOFTWARE\WOW6432Node\Valve", r"HKLM\SOFTWARE\WOW6432Node\GOG.com"):
            subprocess.run(WINE + ["reg", "delete", key, "/f"], capture_output=True, timeout=120)
        shutil.rmtree(Path(WINE_PREFIX) / "drive_c" / "ProgramData" / "Epic", True)

    def reg_add(self, key, name, value):
        done = subprocess.run(WINE + ["reg", "add", key, "/v", name, "/d", value, "/f"],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)

    def steam(self, libraries):
        """A Steam installation listing `libraries` (itself first); on Windows named by
        the registry as Steam writes it, with "/"."""
        steam = self.root / "Steam" if WINDOWS else self.home / ".local" / "share" / "Steam"
        (steam / "steamapps").mkdir(parents=True)
        entries = "".join(f'\t"{i}"\n\t{{\n\t\t"path"\t\t"{shown(path)}"\n\t}}\n'.replace("\\", "\\\\")
                          for i, path in enumerate([steam] + libraries))
        (steam / "steamapps" / "libraryfolders.vdf").write_text(f'"libraryfolders"\n{{\n{entries}}}\n')
        if WINDOWS:
            self.reg_add(r"HKCU\Software\Valve\Steam", "SteamPath", shown(steam).replace("\\", "/"))
        return steam

    def second_store(self, folder):
        """`folder` in GOG Galaxy's list on Windows, in Heroic's on Linux."""
        text = shown(folder) if folder.is_absolute() else str(folder)
        if WINDOWS:
            self.reg_add(r"HKLM\SOFTWARE\WOW6432Node\GOG.com\Games\1207664643", "path", text)
            return "GOG"
        heroic = self.home / ".config" / "heroic" / "gog_store"
        heroic.mkdir(parents=True)
        (heroic / "installed.json").write_text(json.dumps({"installed": [{"install_path": text}]}))
        return "Heroic"

    def after_choice(self, game):
        return ["Comprobando " + shown(game), MAY_TAKE, INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER]

    def run_from_elsewhere(self, typed):
        return run(PROGRAM, typed=typed, cwd=self.root, home=self.home)

    def test_one_game_in_the_second_steam_library(self):
        self.steam([self.root / "missing", self.root / "SteamLibrary"])
        for typed in (b"\r\n", b""):
            with self.subTest(typed):
                game = self.folder("SteamLibrary/steamapps/common/Quillmere")
                status, lines = self.run_from_elsewhere(typed)
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines, [BANNER, FOUND_LEAD + "Steam: " + shown(game), INSTALL_THERE] +
                                 self.after_choice(game / "Quillmere.exe"))
                self.assertInstalled(game)
                shutil.rmtree(game)

    def test_a_typed_folder_instead_of_the_one_found(self):
        found = self.folder("SteamLibrary/steamapps/common/Quillmere")
        other = self.folder("Otra copia")
        self.steam([self.root / "SteamLibrary"])
        status, lines = self.run_from_elsewhere(f'"{shown(other)}"\r\n'.encode())
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[:3], [BANNER, FOUND_LEAD + "Steam: " + shown(found), INSTALL_THERE])
        self.assertEqual(lines[3:], self.after_choice(other / "Quillmere.exe"))
        self.assertInstalled(other)
        self.assertEqual(self.contents(found)["Quillmere.exe"], "fr")

    def test_several_games_a_number_picks_one(self):
        in_steam = self.folder("SteamLibrary/steamapps/common/Quillmere")
        elsewhere = self.folder("Juegos/Quillmère")
        self.steam([self.root / "SteamLibrary"])
        store = self.second_store(elsewhere)
        status, lines = self.run_from_elsewhere(b"2\n")
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines, [BANNER, FOUND_SEVERAL, "1. Steam: " + shown(in_steam),
                                 f"2. {store}: " + shown(elsewhere), CHOOSE] +
                         self.after_choice(elsewhere / "Quillmere.exe"))
        self.assertInstalled(elsewhere)
        self.assertEqual(self.contents(in_steam)["Quillmere.exe"], "fr")

    def test_only_the_french_copy_in_the_library(self):
        game = self.folder("SteamLibrary/steamapps/common/Quillmere")
        (game / "Quillmere.exe").rename(game / BACKUP)
        self.steam([self.root / "SteamLibrary"])
        status, lines = self.run_from_elsewhere(b"\n")
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[:3], [BANNER, FOUND_LEAD + "Steam: " + shown(game), INSTALL_THERE])
        self.assertEqual(lines[3], "Comprobando " + shown(game / BACKUP))
        self.assertInstalled(game)

    def test_nothing_found_asks_as_before(self):
        self.folder("SteamLibrary/steamapps/common/Otro juego")
        self.folder("Quillmere")  # in the current folder, which no store lists
        steam = self.steam([self.root / "SteamLibrary"])
        (steam / "steamapps" / "libraryfolders.vdf").write_bytes(b'"libraryfolders" { "1" { "path" "')
        self.second_store(Path("Quillmere"))
        for typed in (b"   \r\n", b""):
            with self.subTest(typed):
                status, lines = self.run_from_elsewhere(typed)
                self.assertEqual(status, 1)
                self.assertEqual(lines, [BANNER, NOT_FOUND, ASK,
                                         "Error: no se ha indicado la carpeta del juego", PRESS_ENTER])

    @unittest.skipIf(WINDOWS, "pipes and link loops in a Linux home")
    def test_a_pipe_and_a_link_loop_are_skipped(self):
        game = self.folder("SteamLibrary/steamapps/common/Quillmere")
        steam = self.steam([])
        vdf = steam / "steamapps" / "libraryfolders.vdf"
        vdf.unlink()
        os.mkfifo(vdf)  # read as the library list, it would wait for a writer for ever
        common = steam / "steamapps" / "common"
        common.mkdir()
        (common / "a").symlink_to(common / "b")
        (common / "b").symlink_to(common / "a")
        os.mkfifo(steam / "steamapps" / "appmanifest_1.acf")
        (steam / "steamapps" / "appmanifest_2.acf").symlink_to(steam / "steamapps" / "appmanifest_2.acf")
        heroic = self.home / ".config" / "heroic" / "gog_store"
        heroic.mkdir(parents=True)
        (heroic / "installed.json").symlink_to(game / "Quillmere.exe")  # not JSON: skipped
        (common / "Quillmere").symlink_to(game)
        status, lines = self.run_from_elsewhere(b"\n")
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[:3], [BANNER, FOUND_LEAD + "Steam: " + str(common / "Quillmere"), INSTALL_THERE])
        self.assertInstalled(game)


class CheckingTheRelease(GameFolderTest):
    def test_another_release(self):
        folder = self.folder()
        (folder / "Quillmere.exe").write_bytes(b"otra version")
        status, lines = run(PROGRAM, [shown(folder)])
        self.assertEqual(status, 1)
        self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [
            "Error: esta no es la versión del juego para la que se hizo este parche. "
            "No se ha cambiado nada.",
            "SHA-256 esperado: " + self.french_digest,
            "SHA-256 encontrado: " + hashlib.sha256(b"otra version").hexdigest(),
            PRESS_ENTER])
        self.assertEqual(self.contents(folder), {"Quillmere.exe": "other", "sauvegardes": "folder"})

    def test_already_translated_and_a_second_run(self):
        folder = self.folder(game=SPANISH)
        status, lines = run(PROGRAM, [shown(folder)])
        self.assertEqual(status, 0)
        self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [ALREADY, SWITCHED, PRESS_ENTER])

        installed = self.folder("second-run")
        self.assertEqual(run(PROGRAM, [shown(installed)])[0], 0)
        status, lines = run(PROGRAM, [shown(installed)])
        self.assertEqual(status, 0)
        self.assertEqual(lines, self.checking(installed / "Quillmere.exe") + [ALREADY, PRESS_ENTER])
        self.assertInstalled(installed)

    def test_a_missing_game(self):
        folder = self.folder(game=None)
        status, lines = run(PROGRAM, [shown(folder)])
        self.assertEqual(status, 1)
        prefix = "Error: no se ha podido leer el juego: open " + shown(folder / "Quillmere.exe") + ": "
        self.assertTrue(lines[3].startswith(prefix), lines[3])


    def test_a_closed_standard_output(self):
        """Printing to a pipe nobody reads fails quietly; the run goes on and its status
        still tells the outcome (no death by SIGPIPE)."""
        for name, game, expected in (("missing game", None, 1), ("installation", FRENCH, 0)):
            with self.subTest(name):
                folder = self.folder(name.replace(" ", "-"), game=game)
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    done = subprocess.run(WINE + [str(PROGRAM), shown(folder)], stdin=subprocess.DEVNULL,
                                          stdout=writer, stderr=subprocess.DEVNULL, timeout=300)
                finally:
                    os.close(writer)
                self.assertEqual(done.returncode, expected)
                if game is not None:
                    self.assertInstalled(folder)


class ReplacingTheGame(GameFolderTest):
    def test_backups(self):
        foreign = ('Error: ya hay otro archivo llamado "Quillmere (original FR).exe". Muévelo o '
                   "cámbiale el nombre y vuelve a ejecutar este parche. No se ha cambiado nada")
        for kind in ("identical", "foreign", "unreadable"):
            with self.subTest(kind):
                folder = self.folder(kind)
                backup = folder / BACKUP
                if kind == "identical":
                    shutil.copyfile(FRENCH, backup)
                elif kind == "foreign":
                    backup.write_bytes(b"mis notas")
                else:
                    backup.mkdir()  # exists, but cannot be read as a file
                before = self.contents(folder)
                status, lines = run(PROGRAM, [shown(folder)])
                if kind == "identical":
                    self.assertEqual(status, 0, lines)
                    self.assertEqual(lines[3:], [INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER])
                    self.assertInstalled(folder)
                    continue
                self.assertEqual(status, 1)
                if kind == "foreign":
                    self.assertEqual(lines[3], foreign)
                else:
                    self.assertTrue(lines[3].startswith(
                        "Error: no se ha podido leer Quillmere (original FR).exe: "), lines[3])
                self.assertEqual(self.contents(folder), before)
                self.assertEqual(pickle.loads((folder / "sauvegardes" / "config.sav").read_bytes()), SETTINGS)

    def test_a_run_after_an_interruption_finishes_the_installation(self):
        """Killed between moving the French executable aside and placing the Spanish one:
        the next run, however the game is given, takes the backup as the game."""
        for way in ("next to the game", "typed", "argument"):
            with self.subTest(way):
                folder = self.folder(way.replace(" ", "-"))
                (folder / "Quillmere.exe").rename(folder / BACKUP)
                shutil.copyfile(SPANISH, folder / TEMPORARY)
                program, args, typed, asked = PROGRAM, [], b"", []
                if way == "next to the game":
                    program = folder / PROGRAM.name
                    shutil.copyfile(PROGRAM, program)
                    program.chmod(0o755)
                elif way == "typed":
                    typed, asked = f"{shown(folder)}\r\n".encode(), [NOT_FOUND, ASK]
                else:
                    args = [shown(folder)]
                status, lines = run(program, args, typed=typed, cwd=self.root)
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines, [BANNER] + asked + ["Comprobando " + shown(folder / BACKUP), MAY_TAKE,
                                         INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER])
                if program != PROGRAM:
                    program.unlink()
                self.assertInstalled(folder)
                print(f"{way}:\n" + "\n".join(lines))

                # Given the backup now, the game is installed already.
                status, lines = run(PROGRAM, [shown(folder / BACKUP)])
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines, self.checking(folder / BACKUP) + [ALREADY, PRESS_ENTER])
                self.assertInstalled(folder)

    @unittest.skipIf(WINDOWS, "a file-size limit of the process is POSIX's")
    def test_a_file_size_limit_fails_the_write_and_cleans_up(self):
        import resource
        folder = self.folder()
        limit = 4 * 1024 * 1024
        done = subprocess.run([str(PROGRAM), str(folder)], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=300,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        lines = done.stdout.decode("utf-8").split("\n")[:-1]
        self.assertEqual(done.returncode, 1, lines)
        self.assertEqual(lines[3], INSTALLING)
        self.assertTrue(lines[4].startswith(
            "Error: no se ha podido crear el juego parcheado, así que no se ha cambiado nada: write "
            + str(folder / TEMPORARY) + ": "), lines[4])
        self.assertEqual(self.contents(folder), {"Quillmere.exe": "fr", "sauvegardes": "folder"})

    def test_a_damaged_patch_changes_nothing(self):
        folder = self.folder()
        status, lines = run(BROKEN, [shown(folder)])
        self.assertEqual(status, 1)
        self.assertEqual(lines[3], INSTALLING)
        self.assertTrue(lines[4].startswith(
            "Error: no se ha podido crear el juego parcheado, así que no se ha cambiado nada: "), lines[4])
        self.assertEqual(self.contents(folder), {"Quillmere.exe": "fr", "sauvegardes": "folder"})


class DamagedPayload(GameFolderTest):
    """An installer whose payload slot was changed after it was written (a download
    damaged in transit, an installer tampered with) meets the damaged-patch path."""

    def test_a_slot_pointing_outside_the_image(self):
        cases = {"far away": (1 << 40, 100), "past the image's end": (32, 1 << 40),
                 "before the image": (-(1 << 40), 100)}
        for name, (offset, size) in cases.items():
            with self.subTest(name):
                program = self.root / f"editado-{len(name)}{EXE}"
                data = bytearray(PROGRAM.read_bytes())
                slot = data.find(b"QLPAYLD1")
                self.assertGreater(slot, 0)
                self.assertEqual(data.find(b"QLPAYLD1", slot + 1), -1)
                data[slot + 8:slot + 24] = offset.to_bytes(8, "little", signed=True) + size.to_bytes(8, "little")
                program.write_bytes(bytes(data))
                program.chmod(0o755)
                folder = self.folder(f"juego-{len(name)}")
                status, lines = run(program, [shown(folder)])
                self.assertEqual(status, 1, lines)
                self.assertEqual(lines, [BANNER, "Error: este parche está dañado", PRESS_ENTER])
                self.assertEqual(self.contents(folder), {"Quillmere.exe": "fr", "sauvegardes": "folder"})


class TwoRunsAtOnce(GameFolderTest):
    def test_a_double_click_made_twice_keeps_the_french_copy(self):
        """Two runs started together, at several delays: one installs, the other finds it
        under way (or finished) and changes nothing; the French copy always survives."""
        under_way = ("Error: otro instalador se está ejecutando en la carpeta del juego. Espera a que "
                     "termine y vuelve a intentarlo si hace falta. No se ha cambiado nada")
        for delay in (0, 0.01, 0.03, 0.08):
            with self.subTest(delay=delay):
                folder = self.folder(f"a-la-vez-{delay}")
                command = WINE + [str(PROGRAM), shown(folder)]
                first = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                time.sleep(delay)
                second = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                outputs = [p.communicate(timeout=300)[0].decode("utf-8").split("\n")[:-1] for p in (first, second)]
                statuses = [first.returncode, second.returncode]
                self.assertIn(0, statuses, outputs)
                for status, lines in zip(statuses, outputs):
                    if status != 0:
                        self.assertIn(under_way, lines)
                self.assertInstalled(folder)


@unittest.skipIf(WINDOWS, "pipes and devices under file names are POSIX's")
class NotRegularFiles(GameFolderTest):
    def test_a_pipe_as_the_game_is_refused_at_once(self):
        folder = self.folder(game=None)
        os.mkfifo(folder / "Quillmere.exe")
        status, lines = run(PROGRAM, [str(folder)])
        self.assertEqual(status, 1)
        self.assertEqual(lines[3], "Error: no se ha podido leer el juego: read "
                         + str(folder / "Quillmere.exe") + ": Not a regular file")

    def test_settings_that_are_no_regular_file_warn_and_the_run_ends(self):
        for kind in ("pipe", "endless device"):
            with self.subTest(kind):
                folder = self.folder(kind.replace(" ", "-"))
                settings = folder / "sauvegardes" / "config.sav"
                settings.unlink()
                if kind == "pipe":
                    os.mkfifo(settings)
                else:
                    settings.symlink_to("/dev/zero")
                status, lines = run(PROGRAM, [str(folder)])
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines[3:], [INSTALLING, WARNING + "read " + str(settings) + ": Not a regular file",
                                             RECOVERY, DONE, KEPT, PRESS_ENTER])
                self.assertEqual(self.contents(folder)[BACKUP], "fr")
                self.assertEqual(self.contents(folder)["Quillmere.exe"], "es")


class SavedLanguage(GameFolderTest):
    def test_only_the_tag_changes(self):
        for protocol in (4, 5):
            with self.subTest(protocol=protocol):
                folder = self.folder(f"p{protocol}")
                original = pickle.dumps(SETTINGS, protocol=protocol)
                (folder / "sauvegardes" / "config.sav").write_bytes(original)
                status, lines = run(PROGRAM, [shown(folder)])
                self.assertEqual(status, 0)
                after = (folder / "sauvegardes" / "config.sav").read_bytes()
                self.assertEqual(len(after), len(original))
                tag = original.index(b"fr-FR")
                self.assertEqual(after[:tag] + after[tag + 5:], original[:tag] + original[tag + 5:])
                self.assertEqual(after[tag:tag + 5], b"es-ES")
                self.assertEqual(pickle.loads(after), dict(SETTINGS, langue="es-ES"))
                self.assertEqual((folder / "sauvegardes" / "config.sav.antes-del-parche").read_bytes(), original)

    def test_warnings_and_silence(self):
        cases = {
            "unexpected format": (b"\x80\x04}\x8c\x06langue\x8c\x06fr-FRx.", [WARNING +
                                  "el archivo de ajustes tiene un formato inesperado", RECOVERY]),
            "already Spanish": (pickle.dumps(dict(SETTINGS, langue="es-ES"), protocol=4), []),
            "no settings file": (None, []),
        }
        for name, (content, expected) in cases.items():
            with self.subTest(name):
                folder = self.folder(name.replace(" ", "-"), game=SPANISH)
                settings = folder / "sauvegardes" / "config.sav"
                if content is None:
                    settings.unlink()
                else:
                    settings.write_bytes(content)
                status, lines = run(PROGRAM, [shown(folder)])
                self.assertEqual(status, 0)
                self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [ALREADY] + expected + [PRESS_ENTER])
                self.assertEqual(sorted(p.name for p in (folder / "sauvegardes").iterdir()),
                                 [] if content is None else ["config.sav"])
                if content is not None:
                    self.assertEqual(settings.read_bytes(), content)


class PatchTool(GameFolderTest):
    def test_the_default_patch_is_what_qlpatch_makes_of_the_demo_releases(self):
        # The demo patch stays in the first version, which is smaller for these releases.
        made = self.root / "demo.qlpatch"
        subprocess.run(WINE + [str(QLPATCH), "make", "--formato", "1", shown(FRENCH), shown(SPANISH), shown(made)],
                       check=True)
        self.assertEqual(made.read_bytes(), (SOURCE_DIR / "patcher/payload/default.qlpatch").read_bytes())

    @unittest.skipIf(WINE, "the limit on memory is set the POSIX way")
    def test_running_out_of_memory_is_told_in_spanish(self):
        if b"AddressSanitizer" in QLPATCH.read_bytes():
            self.skipTest("the sanitizers reserve more address space than the limit")
        import resource
        # 64 MiB with one byte in ten changed: a run every ten bytes, far more than fits
        # in 400 MB of address space besides the two files.
        french = bytes(random.Random(9).randbytes(64 << 20))
        spanish = bytearray(french)
        spanish[9::10] = bytes(b ^ 0x5A for b in french[9::10])
        fr, es, patch = self.root / "fr.bin", self.root / "es.bin", self.root / "p.qlpatch"
        fr.write_bytes(french)
        es.write_bytes(spanish)
        limit = 400 << 20
        done = subprocess.run([str(QLPATCH), "make", shown(fr), shown(es), shown(patch)], capture_output=True,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertEqual(done.returncode, 1, done)
        self.assertEqual(done.stdout.decode().split("\n"), [
            "qlpatch: no hay memoria suficiente para terminar; cierra otros programas y vuelve a intentarlo", ""])
        self.assertFalse(patch.exists())

    def test_round_trips(self):
        rng = random.Random(5)
        base = rng.randbytes(300000)
        few_mib = rng.randbytes(3 << 20)
        pairs = {
            "empty": (b"", b""),
            "empty French file": (b"", base),
            "identical": (base, base),
            "identical but for the last byte": (base, base[:-1] + bytes([base[-1] ^ 1])),
            "no common run": (base, rng.randbytes(200000)),
            "texts of other lengths": (base, base[:1000] + b"un texto algo mas largo" + base[1010:150000]
                                       + b"corto" + base[150050:] + base[:5000]),
            "a few MiB of random data, shifted and rewritten in places":
                (few_mib, few_mib[:700000] + rng.randbytes(3000) + few_mib[700100:2000000]
                 + rng.randbytes(40) + few_mib[2000000:]),
            "the benchmark's generated pair, small": self.generated_pair(),
        }
        for name, (french, spanish) in pairs.items():
            with self.subTest(name):
                fr, es = self.root / "fr.bin", self.root / "es.bin"
                patch, out = self.root / "p.qlpatch", self.root / "out.bin"
                fr.write_bytes(french)
                es.write_bytes(spanish)
                if french == spanish:
                    # Most likely the French file given twice: a patch would change nothing.
                    patch.unlink(missing_ok=True)
                    status, lines = run(QLPATCH, ["make", shown(fr), shown(es), shown(patch)])
                    self.assertEqual((status, lines), (1, ["qlpatch: el archivo francés y el español son iguales (el "
                                                           "mismo contenido): da primero el Quillmere.exe francés "
                                                           "original y después el traducido"]))
                    self.assertFalse(patch.exists())
                    continue
                made = subprocess.run(WINE + [str(QLPATCH), "make", shown(fr), shown(es), shown(patch)],
                                      check=True, capture_output=True)
                self.assertEqual(made.stderr, b"", "no progress line when standard error is not a terminal")
                lines = made.stdout.decode().split("\n")
                self.assertEqual(lines[0], "comprobado: el parche aplicado al archivo francés con el motor "
                                           "del instalador da el archivo español")
                self.assertTrue(lines[1].startswith(f"{shown(patch)}: {patch.stat().st_size} bytes"), lines[1])
                subprocess.run(WINE + [str(QLPATCH), "apply", shown(fr), shown(patch), shown(out)], check=True)
                self.assertEqual(out.read_bytes(), spanish)
                info = subprocess.run(WINE + [str(QLPATCH), "info", shown(patch)], check=True,
                                      capture_output=True).stdout.decode()
                self.assertIn(hashlib.sha256(french).hexdigest(), info)
                self.assertIn(hashlib.sha256(spanish).hexdigest(), info)
                self.assertEqual(patch.read_bytes()[:8], b"QLPATCH2")
                lines = info.replace("\r\n", "\n").split("\n")
                self.assertEqual(lines[0], "formato: 2")
                for start in ("copias: ", "copias con diferencias: ", "literales: ", "flujo de tipos: ",
                              "flujo de bytes literales: "):
                    self.assertTrue(any(line.startswith(start) for line in lines), (start, lines))

    def generated_pair(self):
        fr, es = self.root / "gen-fr.bin", self.root / "gen-es.bin"
        subprocess.run(["python3", str(SOURCE_DIR / "bench" / "make_pair.py"), "2", "3", str(fr), str(es)], check=True)
        return fr.read_bytes(), es.read_bytes()

    def test_arguments_that_fit_no_command_print_the_usage_with_status_2(self):
        for args in (["make", "fr.bin"], ["make", "--formato", "3", "a", "b", "c"], ["hola"], ["info"],
                     ["hola", "adios"], ["make", "--anterior"]):
            with self.subTest(args):
                status, lines = run(QLPATCH, args)
                self.assertEqual(status, 2)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("qlpatch: uso: qlpatch make "), lines[0])
        # A command that fails for another reason is status 1, whatever its message.
        status, lines = run(QLPATCH, ["info", shown(self.root / "no.qlpatch")])
        self.assertEqual(status, 1)
        self.assertFalse(lines[0].startswith("qlpatch: uso:"), lines[0])

    def test_help_and_version(self):
        """With nothing to do (a double-click), qlpatch shows its help; from a console or a
        pipe it does not wait for Enter."""
        outputs = {}
        for args, expected_status in (([], 2), (["--help"], 0), (["ayuda"], 0)):
            with self.subTest(args):
                status, lines = run(QLPATCH, args, typed=b"")
                self.assertEqual(status, expected_status, lines)
                outputs[tuple(args)] = lines
        self.assertEqual(outputs[()], outputs[("--help",)])
        self.assertEqual(outputs[()], outputs[("ayuda",)])
        help_lines = [line.rstrip("\r") for line in outputs[()]]
        self.assertTrue(help_lines[0].startswith(f"qlpatch {VERSION}: "), help_lines)
        for command in ("make", "bundle", "installer", "info", "apply", "ayuda"):
            self.assertTrue(any(line.startswith(f"  {command} ") and f"qlpatch {command}" in line
                                for line in help_lines), command)
        self.assertNotIn(PRESS_ENTER, help_lines)
        print("\n" + "\n".join(help_lines))
        status, lines = run(QLPATCH, ["--version"])
        self.assertEqual((status, lines), (0, [f"qlpatch {VERSION}"]))

    def test_two_files_with_no_command(self):
        """Two files dropped on qlpatch: it asks which is the French one, then makes the
        patch and the Windows installer from the base beside it, in the Spanish file's folder."""
        tools = self.root / "herramientas"
        tools.mkdir()
        qlpatch = tools / QLPATCH.name
        shutil.copy2(QLPATCH, qlpatch)
        if WINDOWS:
            shutil.copy2(PROGRAM, tools / PROGRAM.name)
        french, spanish = self.root / "Steam FR" / "Quillmere.exe", self.root / "Steam ES" / "Quillmere.exe"
        for release, path in ((FRENCH, french), (SPANISH, spanish)):
            path.parent.mkdir()
            shutil.copyfile(release, path)
        (spanish.parent / "quillmere-parche-es.exe").write_bytes(b"el de antes")
        listed = [f"1: {shown(spanish)}", f"2: {shown(french)}", QUESTION]
        for typed, reason in ((b"3\n", "la respuesta no es 1 ni 2, así que no se ha hecho nada; vuelve a empezar y "
                                        "escribe 1 o 2"),
                              (b"", "no ha llegado ninguna respuesta, así que no se ha hecho nada")):
            with self.subTest(typed):
                status, lines = run(qlpatch, [shown(spanish), shown(french)], typed=typed)
                self.assertEqual(status, 1, lines)
                self.assertEqual(lines, listed + ["qlpatch: " + reason, PRESS_ENTER])
                self.assertEqual(sorted(p.name for p in spanish.parent.iterdir()),
                                 ["Quillmere.exe", "quillmere-parche-es.exe"])
                self.assertEqual((spanish.parent / "quillmere-parche-es.exe").read_bytes(), b"el de antes")
        status, lines = run(qlpatch, [shown(spanish), shown(french)], typed=b"2\r\n")
        print("\n" + "\n".join(lines))
        patch, installer = spanish.parent / "quillmere-es.qlpatch", spanish.parent / "quillmere-parche-es.exe"
        self.assertEqual(lines[:4], listed + [CHECKED])
        self.assertTrue(lines[4].startswith(f"{shown(patch)}: "), lines)
        self.assertEqual(lines[-1], PRESS_ENTER)
        if not WINDOWS:
            # No Windows base beside the Linux qlpatch here: the patch is made, and the
            # installer step says what is missing.
            self.assertEqual(status, 1, lines)
            self.assertTrue(lines[5].startswith("qlpatch: no se encuentra el instalador base junto a qlpatch"), lines)
            self.assertEqual((spanish.parent / "quillmere-parche-es.exe").read_bytes(), b"el de antes")
            return
        self.assertEqual(status, 0, lines)
        data = installer.read_bytes()
        self.assertEqual(lines[5:], [f"instalador de Windows: {shown(installer)}",
                                     f"versión francesa: {self.french_digest}", f"tamaño: {len(data)} bytes",
                                     "SHA-256: " + hashlib.sha256(data).hexdigest(),
                                     "versión de la traducción: 1.0.0",
                                     "equipo: Traducción de Quillmere al español", PRESS_ENTER])
        folder = self.folder("jugador")
        status, lines = run(installer, [shown(folder)])
        self.assertEqual(status, 0, lines)
        self.assertInstalled(folder)

    def test_make_stops_with_status_1_and_writes_nothing(self):
        (self.root / "es.bin").write_bytes(b"hola")
        (self.root / "fr.bin").write_bytes(b"salut")
        cases = {
            "missing French file": (self.root / "no.bin", self.root / "es.bin",
                                    "qlpatch: no se ha podido leer el archivo francés: open "
                                    + shown(self.root / "no.bin") + ": "),
            "output in a missing folder": (self.root / "fr.bin", self.root / "es.bin",
                                           "qlpatch: no se ha podido escribir el parche: open "),
        }
        for name, (french, spanish, start) in cases.items():
            with self.subTest(name):
                patch = self.root / "falta" / "p.qlpatch" if "folder" in name else self.root / "p.qlpatch"
                status, lines = run(QLPATCH, ["make", shown(french), shown(spanish), shown(patch)])
                self.assertEqual(status, 1)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(start), lines[0])
                self.assertFalse(patch.exists())

    def test_apply_stops_with_status_1_and_leaves_the_output_as_it_was(self):
        fr, es, patch = self.root / "fr.bin", self.root / "es.bin", self.root / "p.qlpatch"
        french = random.Random(7).randbytes(100000)
        fr.write_bytes(french)
        es.write_bytes(french[:5000] + b"hola" + french[5000:])
        subprocess.run(WINE + [str(QLPATCH), "make", shown(fr), shown(es), shown(patch)], check=True,
                       capture_output=True)
        whole = patch.read_bytes()
        cut = self.root / "cortado.qlpatch"
        cut.write_bytes(whole[:len(whole) - 8])
        # A sound stream whose header names another Spanish file: it fails the final check
        # after the whole output has been written.
        wrong_target = self.root / "otro-destino.qlpatch"
        wrong_target.write_bytes(whole[:48] + bytes([whole[48] ^ 1]) + whole[49:])
        other = self.root / "otro.bin"
        other.write_bytes(b"otra version")
        cases = {
            "a patch cut short": (fr, cut, ["qlpatch: este parche está dañado: "]),
            "a result that fails the final check": (
                fr, wrong_target, ["qlpatch: el juego parcheado no ha superado la comprobación final"]),
            "another French file": (other, patch, [
                "qlpatch: el archivo francés no es la versión para la que se hizo este parche",
                "SHA-256 esperado: " + hashlib.sha256(french).hexdigest(),
                "SHA-256 encontrado: " + hashlib.sha256(b"otra version").hexdigest()]),
        }
        for name, (french_file, patch_file, expected) in cases.items():
            for existing in (None, b"lo que habia"):
                with self.subTest(name, output_existed=existing is not None):
                    out = self.root / "out.bin"
                    out.unlink(missing_ok=True)
                    if existing is not None:
                        out.write_bytes(existing)
                    status, lines = run(QLPATCH, ["apply", shown(french_file), shown(patch_file), shown(out)])
                    self.assertEqual(status, 1)
                    self.assertEqual(len(lines), len(expected), lines)
                    for line, start in zip(lines, expected):
                        self.assertTrue(line.startswith(start), line)
                    self.assertEqual(out.read_bytes() if out.exists() else None, existing)
                    self.assertFalse((self.root / "out.bin.parcial").exists())
        status, lines = run(QLPATCH, ["info", shown(cut)])
        self.assertEqual(status, 1)
        self.assertTrue(lines[-1].startswith("qlpatch: este parche está dañado: "), lines)


class Bundle(GameFolderTest):
    """An installer built with a bundle of the patches for both editions."""

    def test_each_edition_installs_its_own_translation(self):
        for edition, game in (("", FRENCH), ("coleccionista", FRENCH_COLLECTORS)):
            with self.subTest(edition or "standard"):
                folder = self.folder(edition or "standard", game=game)
                status, lines = run(BUNDLE, [shown(folder)])
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines, self.checking(folder / "Quillmere.exe") +
                                 [INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER])
                self.assertInstalled(folder, edition=edition)
                status, lines = run(BUNDLE, [shown(folder)])
                self.assertEqual(status, 0)
                self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [ALREADY, PRESS_ENTER])

    def test_another_editions_french_copy_is_put_aside(self):
        """The French copy of the other edition, as a store's update leaves it, goes under
        a name of its own and stays; with no free name, nothing changes."""
        folder = self.folder(game=FRENCH_COLLECTORS)
        shutil.copyfile(FRENCH, folder / BACKUP)
        status, lines = run(BUNDLE, [shown(folder)])
        self.assertEqual(status, 0, lines)
        kept = "Quillmere (original FR, Steam 1.0.3).exe"
        self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [
            INSTALLING, f'La copia en francés de otra versión del juego ({STEAM_LABEL}) se ha guardado como '
            f'"{kept}". Puedes borrarla si ya no la necesitas.', SWITCHED, DONE, KEPT, PRESS_ENTER])
        self.assertEqual(self.contents(folder), {"Quillmere.exe": "es-coleccionista", BACKUP: "fr-coleccionista",
                                                 kept: "fr", "sauvegardes": "folder"})

        full = self.folder("sin-nombre-libre", game=FRENCH_COLLECTORS)
        shutil.copyfile(FRENCH, full / BACKUP)
        (full / kept).write_bytes(b"mis notas")
        for attempt in range(2, 10):
            (full / f"Quillmere (original FR, Steam 1.0.3) {attempt}.exe").write_bytes(b"mis notas")
        before = self.contents(full)
        status, lines = run(BUNDLE, [shown(full)])
        self.assertEqual(status, 1)
        # The name in the way is told, before anything is written.
        self.assertEqual(lines[3:], ['Error: ya hay otro archivo llamado "Quillmere (original FR, Steam 1.0.3) 9.exe". '
                                     "Muévelo o cámbiale el nombre y vuelve a ejecutar este parche. No se ha "
                                     "cambiado nada", PRESS_ENTER])
        self.assertEqual(self.contents(full), before)

    def test_an_unknown_release_is_shown_every_known_one(self):
        folder = self.folder()
        (folder / "Quillmere.exe").write_bytes(b"otra version")
        status, lines = run(BUNDLE, [shown(folder)])
        self.assertEqual(status, 1)
        self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [
            "Error: esta no es la versión del juego para la que se hizo este parche. "
            "No se ha cambiado nada.",
            f"SHA-256 esperado ({STEAM_LABEL}): " + self.french_digest,
            f"SHA-256 esperado ({COLLECTORS_LABEL}): " + digest(FRENCH_COLLECTORS),
            "SHA-256 encontrado: " + hashlib.sha256(b"otra version").hexdigest(),
            PRESS_ENTER])
        self.assertEqual(self.contents(folder), {"Quillmere.exe": "other", "sauvegardes": "folder"})

    def qlpatch(self, *args):
        done = subprocess.run(WINE + [str(QLPATCH)] + list(args), capture_output=True, timeout=300)
        return done.returncode, done.stdout.decode("utf-8")

    def test_qlpatch_bundle_info_and_apply(self):
        patches = {}
        for name, french, spanish in (("steam", FRENCH, SPANISH), ("gog", FRENCH_COLLECTORS, SPANISH_COLLECTORS)):
            patches[name] = self.root / f"{name}.qlpatch"
            self.assertEqual(self.qlpatch("make", shown(french), shown(spanish), shown(patches[name]))[0], 0)
        bundle = self.root / "paquete.qlpatch"
        status, output = self.qlpatch("bundle", shown(bundle), f"{STEAM_LABEL}={shown(patches['steam'])}",
                                      f"{COLLECTORS_LABEL}={shown(patches['gog'])}")
        self.assertEqual(status, 0, output)
        self.assertEqual(output.replace("\r\n", "\n"),
                         f"{shown(bundle)}: paquete de 2 versiones, {bundle.stat().st_size} bytes\n")
        status, output = self.qlpatch("bundle", shown(self.root / "uno.qlpatch"), f"{STEAM_LABEL}={shown(patches['steam'])}")
        self.assertEqual(status, 0, output)
        self.assertIn(": paquete de 1 versión, ", output)
        # A label typed in a .bat saved as UTF-8 and read in the OEM code page: taken, with a warning.
        garbled = "traducci\u251c\u2502n 1.1"
        status, output = self.qlpatch("bundle", shown(self.root / "mal.qlpatch"), f"{garbled}={shown(patches['steam'])}")
        self.assertEqual(status, 0, output)
        self.assertEqual(output.replace("\r\n", "\n").split("\n")[0], f'{GARBLED_START}"{garbled}"{GARBLED_END}')

        status, output = self.qlpatch("info", shown(bundle))
        self.assertEqual(status, 0, output)
        lines = output.replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[:2], ["paquete de 2 versiones", "== " + STEAM_LABEL])
        self.assertIn("== " + COLLECTORS_LABEL, lines)
        for release in (FRENCH, SPANISH, FRENCH_COLLECTORS, SPANISH_COLLECTORS):
            self.assertIn(digest(release), output)

        out = self.root / "out.exe"
        status, output = self.qlpatch("apply", shown(FRENCH_COLLECTORS), shown(bundle), shown(out))
        self.assertEqual(status, 0, output)
        self.assertEqual(output.replace("\r\n", "\n"), f"{shown(out)}: el archivo español ({COLLECTORS_LABEL}), "
                         f"{SPANISH_COLLECTORS.stat().st_size} bytes, comprobado por su SHA-256\n")
        self.assertEqual(out.read_bytes(), SPANISH_COLLECTORS.read_bytes())
        out.unlink()
        status, output = self.qlpatch("apply", shown(SPANISH), shown(bundle), shown(out))
        self.assertEqual(status, 1)
        self.assertIn(f"SHA-256 esperado ({COLLECTORS_LABEL}): " + digest(FRENCH_COLLECTORS), output)
        self.assertIn("SHA-256 encontrado: " + self.spanish_digest, output)
        self.assertFalse(out.exists())

        # Refusals name the argument and write nothing.
        (self.root / "cut.qlpatch").write_bytes(patches["steam"].read_bytes()[:200])
        steam = f"Steam={shown(patches['steam'])}"
        backwards = self.root / "al-reves.qlpatch"
        self.assertEqual(self.qlpatch("make", shown(SPANISH), shown(FRENCH), shown(backwards))[0], 0)
        refused = {
            "the same label twice": ([steam, f"Steam={shown(patches['gog'])}"], "tiene la misma etiqueta que"),
            "a French release that is the other's Spanish one": (
                [steam, f"Al revés={shown(backwards)}"], "su versión francesa es la versión española de"),
            "a right-to-left override in a label": ([f"Steam \u202e3.0.1={shown(patches['gog'])}"],
                                                     "Steam \\u{202E}3.0.1"),
            "an escape sequence in a label": ([f"Steam\x1b[2J={shown(patches['gog'])}"], "Steam\\x1b[2J"),
            "a lone space": ([f" ={shown(patches['gog'])}"], "la etiqueta está en blanco"),
            "the same French release twice": ([steam, f"Otra={shown(patches['steam'])}"], f"Otra={shown(patches['steam'])}"),
            "an empty label": ([f"={shown(patches['gog'])}"], f"={shown(patches['gog'])}"),
            "a label of 201 bytes": (["x" * 201 + "=" + shown(patches['gog'])], "x" * 201),
            "no \"=\"": ([shown(patches["gog"])], shown(patches["gog"])),
            "a missing patch": ([steam, "GOG=" + shown(self.root / "falta.qlpatch")], "falta.qlpatch"),
            "a damaged patch": ([steam, "GOG=" + shown(self.root / "cut.qlpatch")], "este parche está dañado"),
            "a bundle inside a bundle": (["GOG=" + shown(bundle)], "es un paquete"),
            "no entry": ([], "ETIQUETA=PARCHE"),
        }
        target = self.root / "rechazado.qlpatch"
        for name, (arguments, named) in refused.items():
            with self.subTest(name):
                status, output = self.qlpatch("bundle", shown(target), *arguments)
                self.assertEqual(status, 1, output)
                self.assertIn(named, output)
                self.assertNotIn("\x1b", output)
                self.assertNotIn("\u202e", output)
                self.assertEqual(sorted(p.name for p in self.root.iterdir() if p.name.startswith("rechazado")), [])

        # An output that is one of the inputs, by name or as the same file, is refused and
        # left as it was.
        french_copy = self.root / "fr.exe"
        shutil.copyfile(FRENCH, french_copy)
        os.link(patches["gog"], self.root / "enlace.qlpatch")
        steam_bytes, gog_bytes = patches["steam"].read_bytes(), patches["gog"].read_bytes()
        overwrites = {
            "apply over the French file": (["apply", shown(french_copy), shown(patches["steam"]), shown(french_copy)],
                                           "es el archivo francés"),
            "apply over the patch": (["apply", shown(french_copy), shown(patches["steam"]), shown(patches["steam"])],
                                     "es el parche"),
            "bundle over its patch": (["bundle", shown(patches["steam"]), steam], "es el parche de"),
            "bundle over a link to its patch": (
                ["bundle", shown(self.root / "enlace.qlpatch"), steam, f"GOG={shown(patches['gog'])}"],
                "es el parche de"),
        }
        for name, (arguments, named) in overwrites.items():
            with self.subTest(name):
                status, output = self.qlpatch(*arguments)
                self.assertEqual(status, 1, output)
                self.assertIn(named, output)
                self.assertEqual(french_copy.read_bytes(), FRENCH.read_bytes())
                self.assertEqual(patches["steam"].read_bytes(), steam_bytes)
                self.assertEqual(patches["gog"].read_bytes(), gog_bytes)
                self.assertEqual(sorted(p.name for p in self.root.iterdir() if p.name.endswith(".parcial")), [])


class WrittenInstaller(GameFolderTest):
    """The installer `qlpatch installer` writes from the built one and the bundle, with
    no build, next to the installer built with the same bundle as PATCH_FILE."""

    KIND = "Windows" if WINDOWS else "Linux"

    def write(self, output: Path, *options, qlpatch=QLPATCH):
        command = WINE + [str(qlpatch), "installer"] + ([] if WINDOWS else ["--linux"]) + list(options)
        done = subprocess.run(command + [shown(BUNDLE_PATCH), shown(output)], capture_output=True, timeout=300)
        return done.returncode, done.stdout.decode("utf-8").replace("\r\n", "\n").split("\n")[:-1]

    def setUp(self):
        super().setUp()
        self.written = self.root / f"escrito{EXE}"
        status, self.lines = self.write(self.written, "--base", shown(PROGRAM))
        self.assertEqual(status, 0, self.lines)

    def test_what_qlpatch_prints(self):
        data = self.written.read_bytes()
        self.assertEqual(self.lines, [
            f"instalador de {self.KIND}: {shown(self.written)}",
            f"versión francesa ({STEAM_LABEL}): {self.french_digest}",
            f"versión francesa ({COLLECTORS_LABEL}): {digest(FRENCH_COLLECTORS)}",
            f"tamaño: {len(data)} bytes",
            "SHA-256: " + hashlib.sha256(data).hexdigest()] + self.BUILT_TRANSLATION)
        if not WINDOWS:
            self.assertTrue(os.access(self.written, os.X_OK))
        # info tells the file itself first, as `installer` did: what a team publishes.
        status, output = run(QLPATCH, ["info", shown(self.written)])
        self.assertEqual(status, 0, output)
        expected = self.lines[:1] + self.lines[3:] + ["paquete de 2 versiones", "== " + STEAM_LABEL]
        self.assertEqual(output[:len(expected)], expected)

    # What the built installer carries: a Windows one its version resource's defaults.
    BUILT_TRANSLATION = (["versión de la traducción: 1.0.0", "equipo: Traducción de Quillmere al español"]
                         if WINDOWS else [])

    def test_the_translations_version_passed_on_and_shown(self):
        first = self.root / f"1.1{EXE}"
        status, lines = self.write(first, "--base", shown(self.written), "--traduccion", "1.1",
                                   "--equipo", "Equipo Ñandú")
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[-2:], ["versión de la traducción: 1.1", "equipo: Equipo Ñandú"])
        # Given again only in part, the rest is the base's.
        second = self.root / f"1.2{EXE}"
        status, lines = self.write(second, "--base", shown(first), "--traduccion", "1.2")
        self.assertEqual(status, 0, lines)
        status, output = run(QLPATCH, ["info", shown(second)])
        self.assertEqual(status, 0, output)
        self.assertEqual(output[3:5], ["versión de la traducción: 1.2", "equipo: Equipo Ñandú"])
        if not WINDOWS:
            # The Linux installer carries them after its payload.
            team = "Equipo Ñandú".encode()
            self.assertTrue(second.read_bytes().endswith(b"QLTRAD01" + bytes([3, 0, len(team), 0]) + b"1.2" + team))
        # The dialogue is the same: it installs as the built installer does.
        outcomes = []
        for program in (second, BUNDLE):
            folder = self.folder(f"version-{program.stem}", game=FRENCH)
            status, lines = run(program, [shown(folder)])
            outcomes.append((status, [line.replace(shown(folder), "CARPETA") for line in lines], self.contents(folder)))
        self.assertEqual(outcomes[0], outcomes[1])
        self.assertEqual(outcomes[0][0], 0, outcomes[0][1])
        # Refused in Spanish, writing nothing.
        status, lines = self.write(self.root / f"mal{EXE}", "--traduccion", "1.1 beta")
        self.assertEqual(status, 1, lines)
        self.assertFalse((self.root / f"mal{EXE}").exists())

    def test_the_written_and_the_built_installer_behave_alike(self):
        games = {"standard": FRENCH, "collector's": FRENCH_COLLECTORS, "translated": SPANISH,
                 "unknown": None, "missing": None}
        for name, game in games.items():
            with self.subTest(name):
                outcomes = []
                for program in (self.written, BUNDLE):
                    folder = self.folder(f"{name}-{program.stem}", game=game or FRENCH)
                    if name == "unknown":
                        (folder / "Quillmere.exe").write_bytes(b"otra version")
                    if name == "missing":
                        (folder / "Quillmere.exe").unlink()
                    status, lines = run(program, [shown(folder)])
                    lines = [line.replace(shown(folder), "CARPETA") for line in lines]
                    outcomes.append((status, lines, self.contents(folder)))
                self.assertEqual(outcomes[0], outcomes[1])
                if name == "unknown":
                    self.assertIn(f"SHA-256 esperado ({COLLECTORS_LABEL}): " + digest(FRENCH_COLLECTORS),
                                  outcomes[0][1])
                if name in ("standard", "collector's"):
                    self.assertEqual(outcomes[0][0], 0, outcomes[0][1])
                    self.assertIn(INSTALLING, outcomes[0][1])

    def test_the_base_beside_qlpatch_and_a_payload_replaced(self):
        tools = self.root / "herramientas"
        tools.mkdir()
        for program in (QLPATCH, PROGRAM):
            shutil.copy2(program, tools / program.name)
        qlpatch = tools / QLPATCH.name
        beside = self.root / f"junto{EXE}"
        status, lines = self.write(beside, qlpatch=qlpatch)
        self.assertEqual(status, 0, lines)
        self.assertEqual(beside.read_bytes(), self.written.read_bytes())
        # From an installer that carries a payload already: replaced, not stacked.
        again = self.root / f"otra-vez{EXE}"
        status, lines = self.write(again, "--base", shown(self.written), qlpatch=qlpatch)
        self.assertEqual(status, 0, lines)
        self.assertEqual(again.read_bytes(), self.written.read_bytes())
        (tools / PROGRAM.name).unlink()
        status, lines = self.write(self.root / f"sin-base{EXE}", qlpatch=qlpatch)
        self.assertEqual(status, 1)
        self.assertTrue(lines[0].startswith("qlpatch: no se encuentra el instalador base junto a qlpatch"), lines)
        self.assertFalse((self.root / f"sin-base{EXE}").exists())

    def test_refusals_leave_nothing(self):
        cases = {
            "the output is the base": (["--base", shown(self.written)], self.written, "es el instalador base"),
            "a base of another program": (["--base", shown(QLPATCH)], self.root / f"otro{EXE}",
                                          f"no es el instalador de {self.KIND} de este proyecto"),
        }
        before = self.written.read_bytes()
        for name, (options, output, message) in cases.items():
            with self.subTest(name):
                status, lines = self.write(output, *options)
                self.assertEqual(status, 1, lines)
                self.assertIn(message, lines[0])
                self.assertEqual(sorted(p.name for p in self.root.iterdir()), [self.written.name])
        self.assertEqual(self.written.read_bytes(), before)


class Update(GameFolderTest):
    """Translation 1.0 installed from the demo's bundle, then the 1.1 installer run."""

    def installed_1_0(self, name: str, game: Path = FRENCH) -> Path:
        folder = self.folder(name, game=game)
        status, lines = run(BUNDLE, [shown(folder)])
        self.assertEqual(status, 0, lines)
        return folder

    def listing(self, folder: Path) -> str:
        return "\n".join(sorted(str(p.relative_to(folder)) for p in folder.rglob("*")))

    def test_translation_1_1_updates_1_0(self):
        for edition, french, spanish in (("", FRENCH, "es-1.1"), ("coleccionista", FRENCH_COLLECTORS,
                                                                  "es-coleccionista-1.1")):
            with self.subTest(edition or "standard"):
                folder = self.installed_1_0(edition or "standard", french)
                copy = (folder / BACKUP).read_bytes()
                status, lines = run(UPDATE, [shown(folder)])
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines, self.checking(folder / "Quillmere.exe") +
                                 [EARLIER_FOUND, DONE, KEPT, PRESS_ENTER])
                print(f"\n{edition or 'standard'}:\n" + "\n".join(lines) + "\n" + self.listing(folder))
                self.assertEqual(self.contents(folder), {BACKUP: "fr-" + edition if edition else "fr",
                                                         "Quillmere.exe": spanish, "sauvegardes": "folder"})
                self.assertEqual((folder / BACKUP).read_bytes(), copy)  # never moved nor written
                status, lines = run(UPDATE, [shown(folder)])
                self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [ALREADY, PRESS_ENTER])

    def test_the_settings_switch_after_an_update(self):
        folder = self.installed_1_0("ajustes")
        for name in ("config.sav", "config.sav.antes-del-parche"):
            (folder / "sauvegardes" / name).unlink()
        (folder / "sauvegardes" / "config.sav").write_bytes(pickle.dumps(SETTINGS, protocol=4))
        status, lines = run(UPDATE, [shown(folder)])
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[3:], [EARLIER_FOUND, SWITCHED, DONE, KEPT, PRESS_ENTER])
        self.assertEqual(self.contents(folder), {BACKUP: "fr", "Quillmere.exe": "es-1.1", "sauvegardes": "folder"})

    def test_an_update_needs_the_french_copy(self):
        missing = ('Error: falta la copia en francés del juego (Steam 1.0.3), "Quillmere (original FR).exe", que '
                   "hace falta para actualizar la traducción. No se ha cambiado nada")
        foreign = ('Error: "Quillmere (original FR).exe" no es la copia en francés del juego (Steam 1.0.3) que hace '
                   "falta para actualizar la traducción. No se ha cambiado nada")
        for kind, expected in (("missing", missing), ("foreign", foreign), ("other edition", foreign)):
            with self.subTest(kind):
                folder = self.installed_1_0(kind.replace(" ", "-"))
                if kind == "missing":
                    (folder / BACKUP).unlink()
                elif kind == "foreign":
                    (folder / BACKUP).write_bytes(b"mis notas")
                else:
                    shutil.copyfile(FRENCH_COLLECTORS, folder / BACKUP)
                before = {p.name: p.read_bytes() for p in folder.rglob("*") if p.is_file()}
                status, lines = run(UPDATE, [shown(folder)])
                self.assertEqual(status, 1)
                self.assertEqual(lines, self.checking(folder / "Quillmere.exe") +
                                 [EARLIER_FOUND, expected, PRESS_ENTER])
                self.assertEqual({p.name: p.read_bytes() for p in folder.rglob("*") if p.is_file()}, before)
                if kind == "missing":
                    print("\n" + "\n".join(lines) + "\n" + self.listing(folder))

    def test_a_game_updated_by_its_store(self):
        """1.0 installed on the standard edition, then the store puts the other edition's
        French executable in its place: 1.1 keeps the older French copy aside and installs."""
        folder = self.installed_1_0("tienda")
        shutil.copyfile(FRENCH_COLLECTORS, folder / "Quillmere.exe")
        status, lines = run(UPDATE, [shown(folder)])
        self.assertEqual(status, 0, lines)
        kept = "Quillmere (original FR, Steam 1.0.3).exe"
        self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [
            INSTALLING, f'La copia en francés de otra versión del juego ({STEAM_LABEL}) se ha guardado como '
            f'"{kept}". Puedes borrarla si ya no la necesitas.', DONE, KEPT, PRESS_ENTER])
        print("\n" + "\n".join(lines) + "\n" + self.listing(folder))
        self.assertEqual(self.contents(folder), {"Quillmere.exe": "es-coleccionista-1.1", BACKUP: "fr-coleccionista",
                                                 kept: "fr", "sauvegardes": "folder"})

    def test_qlpatch_lists_the_earlier_translations(self):
        done = subprocess.run(WINE + [str(QLPATCH), "info", shown(UPDATE_PATCH)], capture_output=True)
        output = done.stdout.decode("utf-8").replace("\r\n", "\n")
        self.assertEqual(done.returncode, 0, output)
        self.assertIn("traducciones anteriores que actualiza: 2", output)
        self.assertIn(f"== traducción 1.0 (de {STEAM_LABEL})", output)
        self.assertIn(f"== traducción 1.0 (de {COLLECTORS_LABEL})", output)
        self.assertIn("español: " + digest(SPANISH) + f" {SPANISH.stat().st_size} bytes", output)
        self.assertIn("español: " + digest(SPANISH_COLLECTORS), output)


    def qlpatch(self, *args):
        done = subprocess.run(WINE + [str(QLPATCH)] + list(args), capture_output=True, timeout=300)
        return done.returncode, done.stdout.decode("utf-8").replace("\r\n", "\n")

    def release_1_2(self, name: str, spanish_1_1: Path) -> Path:
        """Translation 1.2: 1.1 with a few strings rewritten."""
        data = bytearray(spanish_1_1.read_bytes())
        data[len(data) // 3:len(data) // 3 + 12] = b"version 1.2!"
        path = self.root / name / "Quillmere.exe"
        path.parent.mkdir()
        path.write_bytes(bytes(data))
        return path

    def test_translation_1_2_made_from_the_1_1_installer_updates_1_0_and_1_1(self):
        """The guide's update, as a translator follows it: the 1.2 bundle names only the 1.1
        installer with --anterior, and still updates a player who has 1.0."""
        steam_1_2 = self.release_1_2("es-1.2", SPANISH_1_1)
        gog_1_2 = self.release_1_2("es-coleccionista-1.2", SPANISH_COLLECTORS_1_1)
        self.known[digest(steam_1_2)] = "es-1.2"
        self.addCleanup(self.known.pop, digest(steam_1_2))
        commands = []
        for name, french, spanish in (("steam-1.2", FRENCH, steam_1_2), ("gog-1.2", FRENCH_COLLECTORS, gog_1_2)):
            arguments = ["make", shown(french), shown(spanish), shown(self.root / f"{name}.qlpatch")]
            commands.append(arguments)
            status, output = self.qlpatch(*arguments)
            self.assertEqual(status, 0, output)
        bundle = self.root / "quillmere-es-1.2.qlpatch"
        arguments = ["bundle", shown(bundle), f"{STEAM_LABEL}={shown(self.root / 'steam-1.2.qlpatch')}",
                     f"{COLLECTORS_LABEL}={shown(self.root / 'gog-1.2.qlpatch')}",
                     "--anterior", f"traducción 1.1={shown(UPDATE)}"]
        commands.append(arguments)
        status, output = self.qlpatch(*arguments)
        self.assertEqual(status, 0, output)
        # 1.1 of both editions, and the 1.0 the 1.1 installer updates, carried forward.
        self.assertEqual(output, f"{shown(bundle)}: paquete de 2 versiones, que actualiza 4 traducciones anteriores, "
                                 f"{bundle.stat().st_size} bytes\n")
        installer = self.root / f"quillmere-parche-es-1.2{EXE}"
        arguments = ["installer"] + ([] if WINDOWS else ["--linux"]) + ["--base", shown(PROGRAM), shown(bundle),
                                                                        shown(installer)]
        commands.append(arguments)
        status, output = self.qlpatch(*arguments)
        self.assertEqual(status, 0, output)
        status, output = self.qlpatch("info", shown(bundle))
        self.assertIn(f"== traducción 1.0 (de {STEAM_LABEL})", output)
        self.assertIn(f"== traducción 1.1 (de {COLLECTORS_LABEL})", output)
        print("\n" + "\n".join("qlpatch " + " ".join(c) for c in commands))

        one_one = self.installed_1_0("con-1.1")
        self.assertEqual(run(UPDATE, [shown(one_one)])[0], 0)
        for name, folder, label in (("1.0", self.installed_1_0("con-1.0"), "traducción 1.0"),
                                    ("1.1", one_one, "traducción 1.1")):
            with self.subTest(name):
                status, lines = run(installer, [shown(folder)])
                self.assertEqual(status, 0, lines)
                found = f"Se ha encontrado una versión anterior de la traducción ({label}). Actualizándola a esta versión."
                self.assertEqual(lines, self.checking(folder / "Quillmere.exe") + [found, DONE, KEPT, PRESS_ENTER])
                print(f"\nfrom {name}:\n" + "\n".join(lines) + "\n" + self.listing(folder))
                self.assertEqual(self.contents(folder), {BACKUP: "fr", "Quillmere.exe": "es-1.2", "sauvegardes": "folder"})

    def test_mistakes_that_hurt_players_are_refused(self):
        """Each slip is refused with status 1, a message that says what to do, and nothing written."""
        patches = {}
        for name, french, spanish in (("steam-1.0", FRENCH, SPANISH), ("steam-1.1", FRENCH, SPANISH_1_1),
                                      ("traduccion-1.1", SPANISH, SPANISH_1_1)):
            patches[name] = self.root / f"{name}.qlpatch"
            status, output = self.qlpatch("make", shown(french), shown(spanish), shown(patches[name]))
            self.assertEqual(status, 0, output)
        copy = self.root / "copia.exe"
        shutil.copyfile(SPANISH, copy)
        target = self.root / "rechazado.qlpatch"
        steam = f"{STEAM_LABEL}={shown(patches['steam-1.1'])}"
        same = ("el archivo francés y el español son iguales (el mismo contenido): da primero el Quillmere.exe francés "
                "original y después el traducido")
        translation_as_french = ("el archivo francés es la traducción anterior (traducción 1.0), no el juego "
                                 "francés: haz el parche desde el Quillmere.exe francés original")
        cases = {
            "make, the same file as French and Spanish": (["make", shown(SPANISH), shown(SPANISH), shown(target)], same),
            "make, the same bytes under two names": (["make", shown(SPANISH), shown(copy), shown(target)], same),
            "make, the French file is the translation an --anterior file makes": (
                ["make", "--anterior", f"traducción 1.0={shown(BUNDLE)}", shown(SPANISH), shown(SPANISH_1_1),
                 shown(target)], translation_as_french),
            "make, the French file is the translation the --anterior installer updates": (
                ["make", "--anterior", f"traducción 1.1={shown(UPDATE)}", shown(SPANISH), shown(SPANISH_1_1),
                 shown(target)], translation_as_french),
            "bundle, two French files that give one Spanish file": (
                ["bundle", shown(target), steam, f"Traducción 1.0={shown(patches['traduccion-1.1'])}"],
                "da el mismo archivo español que " + '"' + steam + '"' + " desde otro archivo francés; si uno de los "
                'dos "franceses" es una traducción anterior, quítalo de aquí y nómbralo con --anterior'),
            "bundle, the French file is an --anterior translation": (
                ["bundle", shown(target), f"Traducción 1.0={shown(patches['traduccion-1.1'])}", "--anterior",
                 f"traducción 1.0={shown(patches['steam-1.0'])}"],
                "la traducción anterior es el archivo francés de una versión de este paquete: haz su parche desde el "
                "Quillmere.exe francés original"),
        }
        for name, (arguments, message) in cases.items():
            with self.subTest(name):
                status, output = self.qlpatch(*arguments)
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)
                self.assertEqual(len(output.split("\n")), 2, output)  # one line
                self.assertFalse(target.exists())
                self.assertEqual([p.name for p in self.root.iterdir() if "parcial" in p.name], [])

    def test_qlpatch_bundle_anterior_refusals(self):
        """Each refusal names the argument, ends with status 1 and writes nothing."""
        patches = {}
        for name, french, spanish in (("steam-1.0", FRENCH, SPANISH), ("steam-1.1", FRENCH, SPANISH_1_1),
                                      ("gog-1.0", FRENCH_COLLECTORS, SPANISH_COLLECTORS)):
            patches[name] = self.root / f"{name}.qlpatch"
            made = subprocess.run(WINE + [str(QLPATCH), "make", shown(french), shown(spanish), shown(patches[name])],
                                  capture_output=True)
            self.assertEqual(made.returncode, 0, made.stdout)
        steam = f"{STEAM_LABEL}={shown(patches['steam-1.1'])}"
        refused = {
            "a French release the bundle does not have": (
                [steam, "--anterior", f"1.0={shown(patches['gog-1.0'])}"],
                "es de una versión francesa que no está en este paquete, así que el instalador no podría "
                "actualizarla"),
            "the bundle's own translation": (
                [steam, "--anterior", f"1.1={shown(patches['steam-1.1'])}"],
                "la traducción anterior es un archivo de una versión de este paquete"),
            "--anterior without its argument": ([steam, "--anterior"], 'falta el "ETIQUETA=ARCHIVO" después de'),
            "a missing earlier file": ([steam, "--anterior", "1.0=" + shown(self.root / "falta.qlpatch")],
                                       "falta.qlpatch"),
        }
        target = self.root / "rechazado.qlpatch"
        for name, (arguments, named) in refused.items():
            with self.subTest(name):
                done = subprocess.run(WINE + [str(QLPATCH), "bundle", shown(target)] + arguments, capture_output=True)
                output = done.stdout.decode("utf-8")
                self.assertEqual(done.returncode, 1, output)
                self.assertIn(named, output)
                self.assertEqual([p.name for p in self.root.iterdir() if p.name.startswith("rechazado")], [])

        # The output is never an earlier file either.
        earlier_text = f"1.0={shown(patches['steam-1.0'])}"
        earlier_bytes = patches["steam-1.0"].read_bytes()
        done = subprocess.run(WINE + [str(QLPATCH), "bundle", shown(patches["steam-1.0"]), steam, "--anterior",
                                      earlier_text], capture_output=True)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn(f'es el archivo de "{earlier_text}"', done.stdout.decode("utf-8"))
        self.assertEqual(patches["steam-1.0"].read_bytes(), earlier_bytes)

        # Accepted anywhere after the output, and read back by info.
        done = subprocess.run(WINE + [str(QLPATCH), "bundle", shown(target), "--anterior",
                                      f"traducción 1.0={shown(patches['steam-1.0'])}", steam], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stdout)
        info = subprocess.run(WINE + [str(QLPATCH), "info", shown(target)], capture_output=True).stdout.decode("utf-8")
        self.assertIn(f"== traducción 1.0 (de {STEAM_LABEL})", info)

        # An earlier installer gives its bundle's translations, as the bundle itself would.
        from_installer = self.root / "desde-instalador.qlpatch"
        gog = self.root / "gog-1.1.qlpatch"
        made = subprocess.run(WINE + [str(QLPATCH), "make", shown(FRENCH_COLLECTORS), shown(SPANISH_COLLECTORS_1_1),
                                      shown(gog)], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stdout)
        done = subprocess.run(WINE + [str(QLPATCH), "bundle", shown(from_installer), steam,
                                      f"{COLLECTORS_LABEL}={shown(gog)}", "--anterior",
                                      f"traducción 1.0={shown(BUNDLE)}"], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(from_installer.read_bytes(), UPDATE_PATCH.read_bytes())


class Interrupted(GameFolderTest):
    """The installer ended abruptly after each file operation in turn, N = 1, 2, ...
    until a run completes; after each, the promises hold on disk, and the real program
    run as a player runs it (next to the game, no argument, Enter) puts the game right."""

    def check_after_kill(self, folder: Path, french_settings: bytes, spanish_settings: bytes, french=("fr",)):
        kinds = self.contents(folder)
        for release in french:
            self.assertIn(release, kinds.values(), kinds)  # a complete French executable of each
        settings = (folder / "sauvegardes" / "config.sav").read_bytes()
        self.assertIn(settings, (french_settings, spanish_settings))
        # The copy is put in place only once it is complete: after any kill it is
        # absent or whole.
        copy = folder / "sauvegardes" / "config.sav.antes-del-parche"
        if copy.exists():
            self.assertEqual(copy.read_bytes(), french_settings)

    def recover(self, folder: Path, french_settings: bytes, program_built: Path, installed: dict):
        program = folder / PROGRAM.name
        shutil.copyfile(program_built, program)
        program.chmod(0o755)
        status, lines = run(program, typed=b"\n")
        program.unlink()
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[-1], PRESS_ENTER)
        self.assertEqual(self.contents(folder), dict(installed, sauvegardes="folder"))
        saved = folder / "sauvegardes"
        self.assertEqual(pickle.loads((saved / "config.sav").read_bytes()), dict(SETTINGS, langue="es-ES"))
        self.assertEqual(sorted(p.name for p in saved.iterdir()), ["config.sav", "config.sav.antes-del-parche"])
        # The copy is written once, whole, and never rewritten.
        self.assertEqual((saved / "config.sav.antes-del-parche").read_bytes(), french_settings)

    def kill_after_each_operation(self, name: str, game: Path, backup: bool, interrupted: Path = INTERRUPTED,
                                  program: Path = PROGRAM, installed=None, french=("fr",), games=None):
        """`installed`: the folder after the recovery; `french`: the French releases that
        stay whole after every kill; `games`: what "Quillmere.exe" may hold after a kill."""
        installed = installed or {BACKUP: "fr", "Quillmere.exe": "es"}
        french_settings = pickle.dumps(SETTINGS, protocol=4)
        spanish_settings = pickle.dumps(dict(SETTINGS, langue="es-ES"), protocol=4)
        for n in range(1, 200):
            with self.subTest(n=n):
                folder = self.folder(f"{name}-{n}", game=game)
                if backup:
                    shutil.copyfile(FRENCH, folder / BACKUP)
                status, lines = run(interrupted, [str(n), shown(folder)])
                if status == 0:
                    self.assertEqual(lines[-1], PRESS_ENTER)
                    self.assertGreater(n, 3)
                    print(f"\n{name}: killed after each of {n - 1} file operations, then completed")
                    return
                self.assertEqual(status, 137, lines)
                self.check_after_kill(folder, french_settings, spanish_settings, french)
                if games:
                    self.assertIn(self.contents(folder).get("Quillmere.exe"), games)
                self.recover(folder, french_settings, program, installed)
                shutil.rmtree(folder)
        self.fail("the run never completed")

    def test_the_installation(self):
        self.kill_after_each_operation("instalacion", FRENCH, backup=False)

    def test_the_settings_switch(self):
        self.kill_after_each_operation("ajustes", SPANISH, backup=True)

    def test_the_update(self):
        """Translation 1.0 with its French copy and French settings, updated to 1.1: the
        earlier translation or the new one, whole, stays under the game's name."""
        self.kill_after_each_operation("actualizacion", SPANISH, backup=True, interrupted=UPDATE_INTERRUPTED,
                                       program=UPDATE, installed={BACKUP: "fr", "Quillmere.exe": "es-1.1"},
                                       games=("es", "es-1.1"))

    def test_a_game_updated_by_its_store(self):
        """The other edition's French executable in place of the game, and the French copy
        of the first: both French executables stay whole after every kill."""
        self.kill_after_each_operation("tienda", FRENCH_COLLECTORS, backup=True, interrupted=UPDATE_INTERRUPTED,
                                       program=UPDATE, french=("fr", "fr-coleccionista"),
                                       installed={BACKUP: "fr-coleccionista", "Quillmere.exe": "es-coleccionista-1.1",
                                                  "Quillmere (original FR, Steam 1.0.3).exe": "fr"})


def render(output: bytes):
    """Bytes written to a terminal as its screen shows them: a carriage return goes
    back to the start of the line and what follows overwrites it."""
    lines, column = [[]], 0
    for char in output.decode("utf-8"):
        if char == "\n":
            lines.append([])
            column = 0
        elif char == "\r":
            column = 0
        else:
            line = lines[-1]
            line.extend(" " * (column + 1 - len(line)))
            line[column] = char
            column += 1
    screen = ["".join(line).rstrip() for line in lines]
    while screen and not screen[-1]:
        screen.pop()
    return screen


@unittest.skipIf(WINDOWS, "a POSIX pseudo-terminal")
class Terminal(GameFolderTest):
    def test_progress_leaves_only_the_dialogue_on_screen(self):
        folder = self.folder()
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(str(PROGRAM), [str(PROGRAM), str(folder)])
        output, answered = b"", False
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the program has ended and closed its side
                break
            if not chunk:
                break
            output += chunk
            if not answered and PRESS_ENTER.encode() in output:
                os.write(fd, b"\n")
                answered = True
        os.close(fd)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertIn(b"\r   0 %", output)
        self.assertEqual(render(output), self.checking(folder / "Quillmere.exe") +
                         [INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER])
        self.assertInstalled(folder)

        # Into a pipe, not a byte of progress.
        installed = self.folder("pipe")
        done = subprocess.run([str(PROGRAM), str(installed)], capture_output=True, stdin=subprocess.DEVNULL)
        self.assertNotIn(b"\r", done.stdout)


class ProtectedFolder(GameFolderTest):
    """A folder in which nothing can be created: immutable, which binds root too."""

    def test_the_advice_follows_the_error_line(self):
        folder = self.folder()
        if subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode != 0:
            self.skipTest("chattr +i needs root and a file system that supports it")
        self.addCleanup(subprocess.run, ["chattr", "-i", str(folder)], capture_output=True)
        status, lines = run(PROGRAM, [shown(folder)])
        print("\n".join(lines))
        self.assertEqual(status, 1)
        self.assertEqual(lines[3], INSTALLING)
        self.assertTrue(lines[4].startswith(
            "Error: no se ha podido crear el juego parcheado, así que no se ha cambiado nada: open " +
            shown(folder / TEMPORARY) + ": "), lines[4])
        advice = lines[5:-1]
        if WINDOWS:
            self.assertTrue(advice[0].startswith("La carpeta del juego está protegida"), advice)
            self.assertIn("administrador", " ".join(advice[:2]))
        else:
            self.assertEqual(advice, [
                "La carpeta del juego está protegida: no tienes permiso para cambiar archivos en ella.",
                "Comprueba los permisos de la carpeta y vuelve a ejecutar este parche."])
        self.assertEqual(lines[-1], PRESS_ENTER)
        self.assertEqual(self.contents(folder), {"Quillmere.exe": "fr", "sauvegardes": "folder"})


@unittest.skipUnless(WINDOWS, "a Windows console exists only for the Windows build")
class RealConsole(GameFolderTest):
    """Wine under tmux gives the program a real console: text crosses it as UTF-16."""

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-L", self.socket] + list(args), check=True,
                              capture_output=True, env=self.env).stdout.decode("utf-8")

    def screen(self):
        return [line.rstrip() for line in self.tmux("capture-pane", "-p", "-t", "q").split("\n") if line.strip()]

    def wait_for(self, text, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(text in line for line in self.screen()):
                return
            time.sleep(0.2)
        self.fail(f"{text!r} never appeared:\n" + "\n".join(self.screen()))

    def test_typed_accented_folder_through_the_console(self):
        folder = self.folder("Quillmère Édition")
        self.socket = f"quillmere-{os.getpid()}"
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.setdefault("TERM", "xterm")
        command = " ".join(f"'{part}'" for part in WINE + [str(PROGRAM)]) + "; echo SALIDA=$?; sleep 600"
        self.tmux("new-session", "-d", "-s", "q", "-x", "200", "-y", "50", "-c", str(self.root), command)
        self.addCleanup(lambda: subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True))
        self.wait_for(ASK)
        self.tmux("send-keys", "-t", "q", "-l", shown(folder))
        self.tmux("send-keys", "-t", "q", "Enter")
        self.wait_for(PRESS_ENTER)
        self.assertFalse(any("SALIDA=" in line for line in self.screen()), "the window must wait for Enter")
        self.tmux("send-keys", "-t", "q", "Enter")
        self.wait_for("SALIDA=")
        self.assertEqual(self.screen(), [BANNER, NOT_FOUND, ASK, shown(folder),
                                         "Comprobando " + shown(folder / "Quillmere.exe"), MAY_TAKE,
                                         INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER, "SALIDA=0"])
        self.assertInstalled(folder)


    def test_qlpatch_double_clicked_waits_for_enter(self):
        """qlpatch with no arguments in a console of its own (Wine gives it one under tmux,
        as a double-click does on Windows) shows its help and waits for Enter; from a pipe
        it does not (test_help_and_version)."""
        self.socket = f"quillmere-qlpatch-{os.getpid()}"
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.setdefault("TERM", "xterm")
        command = " ".join(f"'{part}'" for part in WINE + [str(QLPATCH)]) + "; echo SALIDA=$?; sleep 600"
        self.tmux("new-session", "-d", "-s", "q", "-x", "200", "-y", "50", "-c", str(self.root), command)
        self.addCleanup(lambda: subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True))
        self.wait_for(PRESS_ENTER)
        self.assertFalse(any("SALIDA=" in line for line in self.screen()), "the window must wait for Enter")
        self.assertTrue(self.screen()[0].startswith(f"qlpatch {VERSION}: "), self.screen())
        self.tmux("send-keys", "-t", "q", "Enter")
        self.wait_for("SALIDA=")
        self.assertEqual(self.screen()[-2:], [PRESS_ENTER, "SALIDA=2"])


@unittest.skipUnless(WINDOWS, "file locking as Windows does it")
class LockedGame(GameFolderTest):
    """Windows lets another process rename a running executable but not delete it, and
    a handle opened without FILE_SHARE_DELETE blocks both."""

    def start_holding(self, program: Path, args):
        """Starts a helper that signals through a ready file outside the game folder."""
        ready = self.root / f"ready-{len(list(self.root.iterdir()))}"
        process = subprocess.Popen(WINE + [str(program)] + list(args) + [shown(ready)],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not ready.exists():
            self.assertIsNone(process.poll(), "the helper ended early")
            self.assertLess(time.monotonic(), deadline, "the helper never got ready")
            time.sleep(0.1)

        def release():
            ready.unlink(missing_ok=True)
            process.wait(timeout=60)
        self.addCleanup(release)
        return release

    def game_folder(self, backup: bool) -> Path:
        folder = self.folder("juego-" + ("con" if backup else "sin") + "-copia", game=Path(ENV["QUILLMERE_E2E_GAME_FR"]))
        if backup:
            shutil.copyfile(folder / "Quillmere.exe", folder / BACKUP)
        return folder

    def files(self, folder: Path):
        return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}

    def test_a_program_holding_the_game_blocks_the_installation(self):
        folder = self.folder()
        before = self.files(folder)
        self.start_holding(Path(ENV["QUILLMERE_E2E_HOLD_FILE"]), [shown(folder / "Quillmere.exe")])
        status, lines = run(PROGRAM, [shown(folder)])
        self.assertEqual(status, 1)
        self.assertEqual(lines[3], INSTALLING)
        self.assertTrue(lines[4].startswith(
            "Error: no se ha podido cambiar el nombre del juego. Ciérralo si está abierto y vuelve "
            "a intentarlo. No se ha cambiado nada: rename " + shown(folder / "Quillmere.exe") + " " +
            shown(folder / BACKUP) + ": "), lines[4])
        self.assertEqual(self.files(folder), before)
        self.assertEqual(sorted(p.name for p in (folder / "sauvegardes").iterdir()), ["config.sav"])
        print("\n".join(lines))

    def test_a_running_game_is_moved_aside(self):
        folder = self.game_folder(backup=False)
        release = self.start_holding(folder / "Quillmere.exe", [])
        status, lines = run(Path(ENV["QUILLMERE_E2E_GAME_INSTALLER"]), [shown(folder)])
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[3:], [INSTALLING, SWITCHED, DONE, KEPT, PRESS_ENTER])
        release()
        files = self.files(folder)
        self.assertEqual(files[BACKUP], Path(ENV["QUILLMERE_E2E_GAME_FR"]).read_bytes())
        self.assertEqual(files["Quillmere.exe"], Path(ENV["QUILLMERE_E2E_GAME_ES"]).read_bytes())
        self.assertEqual([line.strip() for line in run(folder / "Quillmere.exe", ["--idioma"])[1]], ["es"])

    def test_a_running_game_cannot_be_deleted_when_a_backup_exists(self):
        folder = self.game_folder(backup=True)
        before = self.files(folder)
        self.start_holding(folder / "Quillmere.exe", [])
        status, lines = run(Path(ENV["QUILLMERE_E2E_GAME_INSTALLER"]), [shown(folder)])
        self.assertEqual(status, 1)
        self.assertTrue(lines[4].startswith(
            "Error: no se ha podido sustituir el juego. Ciérralo si está abierto y vuelve a "
            "intentarlo. No se ha cambiado nada: remove " + shown(folder / "Quillmere.exe") + ": "), lines[4])
        self.assertEqual(self.files(folder), before)
        print("\n".join(lines))


if __name__ == "__main__":
    unittest.main()
