#!/usr/bin/env python3
"""Writes a generated French/Spanish pair of executable-like files.

    make_pair.py SIZE_MIB SEED FRENCH SPANISH [--art MIB] [--update NEWER]

The French file is code (short instruction-like sequences from a skewed alphabet with
varying immediates), data tables, a table of French strings and a large archive of
incompressible assets, in that order. The Spanish file translates a few thousand
strings into Spanish ones of other lengths, so everything after each of them shifts,
and rewrites a few regions of code. The same arguments give the same files.

--art MIB: the Spanish file's assets also hold new incompressible content, as a
translation's regenerated pictures and grown font atlas do: a tenth of the MiB in place
of an old asset of that size, the rest inserted before the assets' end.
--update NEWER: also writes NEWER, a 1.1 translation made from the Spanish 1.0 one
(more strings translated, some translated again, a code region rewritten); the pair is
then SPANISH -> NEWER.
"""
import random
import sys
from pathlib import Path

FRENCH_WORDS = ("le la les un une des du de et à pour avec sans sur sous dans par fichier "
                "partie sauvegarde charger quitter options retour suivant précédent "
                "continuer nouvelle jeu joueur niveau épée bouclier potion trésor carte "
                "village château forêt montagne rivière chevalier dragon sorcière marchand "
                "acheter vendre équiper inventaire quête terminée échouée attaque défense "
                "magie force agilité esprit vie mort victoire défaite voulez-vous vraiment "
                "appuyez touche ici maintenant jamais toujours encore déjà bientôt").split()
SPANISH_WORDS = ("el la los las un una unos de del y a para con sin sobre bajo en por archivo "
                 "partida guardar cargar salir opciones volver siguiente anterior continuar "
                 "nueva juego jugador nivel espada escudo poción tesoro mapa aldea castillo "
                 "bosque montaña río caballero dragón bruja mercader comprar vender equipar "
                 "inventario misión terminada fallida ataque defensa magia fuerza agilidad "
                 "espíritu vida muerte victoria derrota quieres realmente pulsa tecla aquí "
                 "ahora nunca siempre todavía ya pronto").split()


def sentence(rng, words):
    text = " ".join(rng.choice(words) for _ in range(rng.randrange(2, 12)))
    return text[0].upper() + text[1:] + rng.choice(("", ".", " ?", " !", " :"))


def code(rng, size, snippets):
    parts, total = [], 0
    while total < size:
        snippet = snippets[rng.randrange(len(snippets))]
        immediate = rng.randrange(1 << 16).to_bytes(4, "little") if rng.random() < 0.5 else b""
        parts.append(snippet + immediate)
        total += len(snippet) + len(immediate)
    return b"".join(parts)[:size]


def main():
    size_mib, seed = int(sys.argv[1]), int(sys.argv[2])
    french_path, spanish_path = Path(sys.argv[3]), Path(sys.argv[4])
    options = dict(zip(sys.argv[5::2], sys.argv[6::2]))
    size = size_mib << 20
    rng = random.Random(seed)
    opcodes = bytes(rng.randrange(256) for _ in range(48))
    snippets = [bytes(rng.choice(opcodes) if rng.random() < 0.8 else rng.randrange(256)
                      for _ in range(rng.randrange(2, 24))) for _ in range(4096)]

    code_part = code(rng, size * 20 // 100, snippets)
    data_part = b"".join(rng.randrange(1 << rng.choice((4, 8, 12, 16, 24))).to_bytes(4, "little")
                         for _ in range(size * 10 // 100 // 4))
    strings, total = [], 0
    while total < size * 5 // 100:
        strings.append(sentence(rng, FRENCH_WORDS).encode() + b"\0")
        total += len(strings[-1])
    assets_size = size - len(code_part) - len(data_part) - total
    assets = b"".join(rng.randbytes(1 << 20) for _ in range(assets_size >> 20)) + \
        rng.randbytes(assets_size & ((1 << 20) - 1))
    french = code_part + data_part + b"".join(strings) + assets

    # A few thousand strings translated, more in a larger file.
    translated = sorted(rng.sample(range(len(strings)), min(len(strings), 1500 + 300 * size_mib // 64)))
    spanish_strings = list(strings)
    for i in translated:
        spanish_strings[i] = sentence(rng, SPANISH_WORDS).encode() + b"\0"
    # A few regions of code rewritten.
    spanish_code = bytearray(code_part)
    for _ in range(4 + size_mib // 64):
        at = rng.randrange(len(spanish_code) - (64 << 10))
        length = rng.randrange(4 << 10, 64 << 10)
        spanish_code[at:at + length] = code(rng, length + rng.randrange(-512, 512), snippets)
    spanish_assets = assets
    if "--art" in options:
        art = int(float(options["--art"]) * (1 << 20))
        art_rng = random.Random(seed + 1)
        replaced = art // 10
        at = art_rng.randrange(len(assets) - replaced)
        grown = art - replaced
        spanish_assets = (assets[:at] + art_rng.randbytes(replaced) + assets[at + replaced:len(assets) - (1 << 20)]
                          + art_rng.randbytes(grown) + assets[len(assets) - (1 << 20):])
    spanish = bytes(spanish_code) + data_part + b"".join(spanish_strings) + spanish_assets

    french_path.write_bytes(french)
    spanish_path.write_bytes(spanish)
    if "--update" in options:
        update_rng = random.Random(seed + 2)
        newer_strings = list(spanish_strings)
        done = set(translated)
        untranslated = [i for i in range(len(strings)) if i not in done]
        for i in update_rng.sample(untranslated, min(len(untranslated), 300 + 60 * size_mib // 64)):
            newer_strings[i] = sentence(update_rng, SPANISH_WORDS).encode() + b"\0"
        for i in update_rng.sample(translated, min(len(translated), 200 + 40 * size_mib // 64)):
            newer_strings[i] = sentence(update_rng, SPANISH_WORDS).encode() + b"\0"
        newer_code = bytearray(spanish_code)
        at = update_rng.randrange(len(newer_code) - (64 << 10))
        length = update_rng.randrange(4 << 10, 64 << 10)
        newer_code[at:at + length] = code(update_rng, length + update_rng.randrange(-512, 512), snippets)
        Path(options["--update"]).write_bytes(bytes(newer_code) + data_part + b"".join(newer_strings) +
                                              spanish_assets)


if __name__ == "__main__":
    main()
