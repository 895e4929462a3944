#!/usr/bin/env python3
"""Generates the demo's two game releases and a player's game folder.

  make_demo_game.py releases DIR   DIR/fr/Quillmere.exe and DIR/es/Quillmere.exe, and
                                   the collector's edition in DIR/fr-coleccionista and
                                   DIR/es-coleccionista: translation 1.0; translation
                                   1.1 of both in DIR/es-1.1 and DIR/es-coleccionista-1.1
  make_demo_game.py folder DIR [coleccionista]
                                   a player's folder: the French Quillmere.exe (of the
                                   collector's edition if asked) and
                                   sauvegardes/config.sav (pickled, "langue": "fr-FR")

The releases are deterministic and shaped like a real executable: a DOS and PE
header, a large code section, a table of the game's texts and a data section. The
Spanish release differs only in its texts, which have other lengths, so everything
after them shifts, as in a real translation. Translation 1.1 corrects some of 1.0's
words, which shifts the texts again. The collector's edition is another
store's build of the same game: its own link time, launcher code and bonus data, with
a translation of its own.
"""
import pickle
import random
import struct
import sys
from pathlib import Path

CODE_SIZE = 20 * 1024 * 1024
DATA_SIZE = 6 * 1024 * 1024
TEXT_COUNT = 3000

FRENCH_WORDS = ["le", "chevalier", "ouvre", "la", "porte", "du", "château", "avec", "une",
                "clé", "ancienne", "et", "trouve", "un", "trésor", "caché", "sous", "escalier"]
SPANISH_WORDS = ["el", "caballero", "abre", "la", "puerta", "del", "castillo", "con", "una",
                 "llave", "antigua", "y", "encuentra", "un", "tesoro", "escondido", "bajo",
                 "escalera"]
# Translation 1.1: the same texts with a few words put right.
SPANISH_WORDS_1_1 = ["el", "caballero", "abre", "la", "puerta", "del", "castillo", "con", "una",
                     "llave", "antiquísima", "y", "descubre", "un", "tesoro", "escondido", "bajo",
                     "la escalera"]


def code_section(rng: random.Random) -> bytes:
    # Machine code repeats short instruction patterns; a mix of templates and noise
    # gives it a realistic compressibility.
    templates = [rng.randbytes(rng.randint(3, 12)) for _ in range(400)]
    out = bytearray()
    while len(out) < CODE_SIZE:
        out += templates[rng.randrange(len(templates))]
        if rng.random() < 0.3:
            out += rng.randbytes(4)
    return bytes(out[:CODE_SIZE])


def texts(words, seed: int):
    rng = random.Random(seed)
    lines = []
    for i in range(TEXT_COUNT):
        count = rng.randint(3, 12)
        picks = [words[rng.randrange(len(words))] for _ in range(count)]
        lines.append((f"[{i:04d}] " + " ".join(picks) + ".").encode("utf-8") + b"\0")
    return b"".join(lines)


COLLECTORS = "coleccionista"
LAUNCHER_SIZE = 256 * 1024
BONUS_SIZE = 1024 * 1024


def release(language_words, edition: str = "") -> bytes:
    rng = random.Random(1729)
    code = code_section(rng)
    data = rng.randbytes(DATA_SIZE)
    strings = texts(language_words, 77)
    link_time = 0x5F5E1000
    if edition == COLLECTORS:
        store = random.Random(4242)
        link_time = 0x60A1B2C3
        code = store.randbytes(LAUNCHER_SIZE) + code[LAUNCHER_SIZE:]
        data += store.randbytes(BONUS_SIZE)
    dos = b"MZ" + bytes(58) + struct.pack("<I", 0x80) + bytes(0x80 - 64)
    pe = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 3, link_time, 0, 0, 240, 0x22)
    header = (dos + pe).ljust(0x400, b"\0")
    return header + code + strings.ljust(len(strings) + 4096 - len(strings) % 4096, b"\0") + data


SETTINGS = {
    "version": 3,
    "langue": "fr-FR",
    "volume_musique": 0.8,
    "plein_ecran": True,
    "touches": {"sauter": "espace", "menu": "echap"},
}


def main() -> None:
    command, target = sys.argv[1], Path(sys.argv[2])
    if command == "releases":
        for edition in ("", COLLECTORS):
            for language, words, version in (("fr", FRENCH_WORDS, ""), ("es", SPANISH_WORDS, ""),
                                             ("es", SPANISH_WORDS_1_1, "1.1")):
                name = "-".join(part for part in (language, edition, version) if part)
                (target / name).mkdir(parents=True, exist_ok=True)
                (target / name / "Quillmere.exe").write_bytes(release(words, edition))
    elif command == "folder":
        edition = sys.argv[3] if len(sys.argv) > 3 else ""
        if edition not in ("", COLLECTORS):
            sys.exit(f"unknown edition {edition}")
        (target / "sauvegardes").mkdir(parents=True, exist_ok=True)
        (target / "Quillmere.exe").write_bytes(release(FRENCH_WORDS, edition))
        (target / "sauvegardes" / "config.sav").write_bytes(pickle.dumps(SETTINGS, protocol=4))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
