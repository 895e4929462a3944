#!/usr/bin/env python3
"""Writes the small seed corpus of each fuzz target into fuzz/corpus/<target>/.

Run again after a format change; the seeds are committed. Each seed is a sound input
or one damaged in a typical way, so that a short run starts from every branch of the
parsers rather than from random bytes.
"""
import hashlib
import random
import pickle
import struct
import zlib
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"
SOURCE = bytes((i * 7) & 0xFF for i in range(4096))  # apply_fuzzer's own source


def copy(offset, length):
    return b"\x01" + struct.pack(">QQ", offset, length)


def insert(data):
    return b"\x02" + struct.pack(">Q", len(data)) + data


END = b"\x00"


def meaning(source, stream):
    out, at = b"", 0
    while stream[at] != 0:
        code, first = stream[at], struct.unpack(">Q", stream[at + 1:at + 9])[0]
        at += 9
        if code == 1:
            length = struct.unpack(">Q", stream[at:at + 8])[0]
            at += 8
            out += source[first:first + length]
        else:
            out += stream[at:at + first]
            at += first
    return out


def container(source, stream, target=None, body=None):
    target = meaning(source, stream) if target is None else target
    body = zlib.compress(stream, 9) if body is None else body
    return (b"QLPATCH1" + hashlib.sha256(source).digest() + struct.pack(">Q", len(source)) +
            hashlib.sha256(target).digest() + struct.pack(">Q", len(target)) + body)


def bundle(items):
    out = b"QLBUNDL1" + struct.pack(">I", len(items))
    for label, patch in items:
        label = label.encode()
        out += struct.pack(">H", len(label)) + label + struct.pack(">Q", len(patch)) + patch
    return out


def slot(payload):
    return b"QLPAYLD1" + struct.pack("<qQQ", 0, 0, len(payload)) + payload


def pe_installer(payload, security=0):
    """The smallest image qlpatch takes for a Windows installer: the headers and the
    payload section, ".qlslot", alone."""
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<II", optional, 32, 0x1000, 0x200)  # section and file alignment
    content = slot(payload)
    raw = (len(content) + 0x1FF) // 0x200 * 0x200
    struct.pack_into("<II", optional, 56, 0x1000 + (len(content) + 0xFFF) // 0x1000 * 0x1000, 0x200)
    struct.pack_into("<H", optional, 68, 3)  # console
    struct.pack_into("<I", optional, 108, 16)
    struct.pack_into("<II", optional, 112 + 4 * 8, security, 8 if security else 0)
    section = b".qlslot\0" + struct.pack("<IIII12xI", len(content), 0x1000, raw, 0x200, 0x40000040)
    headers = (b"MZ" + bytes(58) + struct.pack("<I", 64) + b"PE\0\0" +
               struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, len(optional), 0x22) + bytes(optional) + section)
    certificate = struct.pack("<IHH", 8, 0x200, 2) if security else b""  # a WIN_CERTIFICATE header alone
    return headers + bytes(0x200 - len(headers)) + content + bytes(raw - len(content)) + certificate


def elf_installer(payload):
    """The smallest image qlpatch takes for a Linux installer: one loadable segment
    holding the payload note, the note's own program header, and its section."""
    descriptor = slot(payload)
    note = struct.pack("<III", 10, len(descriptor), 0x514C0001) + b"Quillmere\0\0\0" + descriptor
    note += bytes(-len(note) % 4)
    note_at = 64 + 2 * 56
    names = b"\0.note.quillmere\0.shstrtab\0"
    names_at = note_at + len(note)
    sections_at = (names_at + len(names) + 7) // 8 * 8
    header = (b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 64, sections_at, 0,
                                                                64, 56, 2, 64, 3, 2))
    load = struct.pack("<IIQQQQQQ", 1, 4, 0, 0, 0, names_at, names_at, 0x1000)
    note_header = struct.pack("<IIQQQQQQ", 4, 4, note_at, note_at, note_at, len(note), len(note), 16)
    sections = (bytes(64) +
                struct.pack("<IIQQQQIIQQ", 1, 7, 2, note_at, note_at, len(note), 0, 0, 16, 0) +
                struct.pack("<IIQQQQIIQQ", 17, 3, 0, 0, names_at, len(names), 0, 0, 1, 0))
    body = header + load + note_header + note + names
    return body + bytes(sections_at - len(body)) + sections


def with_earlier(items, earlier):
    """A bundle of `items` with earlier translations: (label, Spanish digest, size, French digest)."""
    out = b"QLBUNDL2" + bundle(items)[8:] + struct.pack(">I", len(earlier))
    for label, spanish, size, french in earlier:
        label = label.encode()
        out += struct.pack(">H", len(label)) + label + spanish + struct.pack(">Q", size) + french
    return out


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


STREAMS = {
    "copy-insert": copy(0, 100) + insert(b"hola, aventurero") + copy(200, 50) + END,
    "overlapping": copy(10, 20) + copy(0, 30) + copy(15, 5) + END,
    "zero-lengths": copy(4096, 0) + insert(b"") + insert(b"x") + END,
    "empty": END,
    "after-end": insert(b"fin") + END + b"\x07basura",
    "no-end": copy(0, 3),
    "past-source": copy(4090, 10) + END,
    "undefined-code": b"\x03" + struct.pack(">Q", 0) + END,
    "cut-operand": b"\x01\x00\x00",
    "huge-insert": b"\x02" + struct.pack(">Q", 1 << 40) + b"abc",
    "operand-2^63": copy(1 << 63, 1) + END,
}


def number(value):
    out = b""
    while value >= 0x80:
        out += bytes([value & 0x7F | 0x80])
        value >>= 7
    return out + bytes([value])


def step(delta):
    return number(delta * 2 if delta >= 0 else -delta * 2 - 1)


def streams2(kinds=b"", copy_lengths=b"", steps=b"", literal_lengths=b"", differences=b"", literals=b""):
    """apply2_fuzzer's layout: each of the six streams with its 2-byte length."""
    return b"".join(struct.pack(">H", len(s)) + s
                    for s in (kinds, copy_lengths, steps, literal_lengths, differences, literals))


# Version-2 streams over the 20-byte source "0123456789abcdefghij".
STREAMS2 = {
    "copy-literal-add": streams2(b"\x00\x02\x01\x03", number(4) + number(3), step(0) + step(6),
                                 number(4), b"\x01\x00\xff", b"-es-"),
    "backwards": streams2(b"\x00\x00\x00\x03", number(5) + number(3) + number(3), step(15) + step(-20) + step(-2)),
    "empty": streams2(b"\x03"),
    "past-source": streams2(b"\x00\x03", number(6), step(15)),
    "before-source": streams2(b"\x00\x03", number(1), step(-1)),
    "zero-length": streams2(b"\x02\x03", literal_lengths=number(0)),
    "undefined-kind": streams2(b"\x07"),
    "no-end": streams2(b"\x02", literal_lengths=number(2), literals=b"ab"),
    "left-over": streams2(b"\x03", differences=b"\x01"),
    "long-number": streams2(b"\x02\x03", literal_lengths=b"\x81" + b"\x80" * 8 + b"\x00", literals=b"a"),
    "huge-literal": streams2(b"\x02\x03", literal_lengths=number(1 << 60), literals=b"abc"),
}


def main():
    apply_seeds = {f"{name}.qlpatch": container(SOURCE, stream) for name, stream in STREAMS.items()
                   if name not in ("no-end", "past-source", "undefined-code", "cut-operand",
                                   "huge-insert", "operand-2^63")}
    for name in ("no-end", "past-source", "undefined-code", "cut-operand", "huge-insert", "operand-2^63"):
        apply_seeds[f"{name}.qlpatch"] = container(SOURCE, STREAMS[name], target=b"?")
    apply_seeds["wrong-size.qlpatch"] = container(SOURCE, STREAMS["copy-insert"], target=b"x" * 166)
    apply_seeds["bad-zlib.qlpatch"] = container(SOURCE, END, body=b"\x00\x00\x00\x00")
    apply_seeds["header-only.qlpatch"] = container(SOURCE, END, body=b"")
    apply_seeds["cut-body.qlpatch"] = container(SOURCE, STREAMS["copy-insert"])[:100]
    write("apply_fuzzer", apply_seeds)

    structured = {}
    small_source = b"0123456789abcdefghij"
    for name, stream in STREAMS.items():
        structured[f"{name}-meaning"] = b"\x91" + struct.pack(">H", len(small_source)) + small_source + stream
        structured[f"{name}-promise"] = (b"\x00" + struct.pack(">H", len(small_source)) + small_source +
                                         hashlib.sha256(b"x").digest() + struct.pack(">Q", 1) + stream)
    write("apply_structured_fuzzer", structured)

    structured2 = {}
    for name, streams in STREAMS2.items():
        structured2[f"{name}-meaning"] = b"\x91" + struct.pack(">H", len(small_source)) + small_source + streams
        structured2[f"{name}-promise"] = (b"\x00" + struct.pack(">H", len(small_source)) + small_source +
                                          hashlib.sha256(b"x").digest() + struct.pack(">Q", 1) + streams)
    structured2["file-shorter-than-said"] = (b"\x93" + struct.pack(">H", len(small_source)) + small_source +
                                             STREAMS2["backwards"])
    # The same streams with every section LZMA2 (flag bits 2 and 3), and mixed (bit 2).
    for name in ("copy-literal-add", "backwards", "left-over", "no-end"):
        structured2[f"{name}-lzma2"] = b"\x9d" + struct.pack(">H", len(small_source)) + small_source + STREAMS2[name]
        structured2[f"{name}-mixed"] = b"\x95" + struct.pack(">H", len(small_source)) + small_source + STREAMS2[name]
    # Adds with references predicted over code-like bytes: calls, jumps and
    # RIP-relative loads every few bytes, across the engine's pieces of 2,048 bytes,
    # the same source twice so that the second add predicts from the first.
    rng = random.Random(21)
    code = bytearray()
    while len(code) < 3000:
        code += bytes(rng.randrange(0x40, 0x80) for _ in range(rng.randrange(1, 12)))
        code += rng.choice([b"\xe8", b"\xe9", b"\x0f\x84", b"\x48\x8d\x05", b"\x0f\x10\x0d"])
        code += struct.pack("<i", rng.randrange(-len(code), 3000 - len(code)))
    code = bytes(code[:3000])
    differences = bytearray(6000)
    for at in range(0, 6000, 37):
        differences[at] = rng.randrange(1, 256)
    predicted = streams2(b"\x04\x04\x01\x03", number(3000) + number(3000) + number(100), step(0) + step(-3000) + step(-500),
                         differences=bytes(differences) + bytes(100))
    structured2["predicted-meaning"] = b"\x91" + struct.pack(">H", len(code)) + code + predicted
    structured2["predicted-lzma2"] = b"\x9d" + struct.pack(">H", len(code)) + code + predicted
    structured2["predicted-promise"] = (b"\x00" + struct.pack(">H", len(code)) + code +
                                        hashlib.sha256(b"x").digest() + struct.pack(">Q", 1) + predicted)
    write("apply2_fuzzer", structured2)

    single = container(SOURCE, STREAMS["copy-insert"])
    other = container(b"otra" + SOURCE, STREAMS["copy-insert"])
    # Version-2 containers, for the section directory read with the payload: zlib
    # sections, and an LZMA2 marker before the first.
    sections = [zlib.compress(s, 9) for s in (b"\x02\x03", b"", b"", number(2), b"", b"es")]
    version2 = (b"QLPATCH2" + hashlib.sha256(b"v2" + SOURCE).digest() + struct.pack(">Q", len(SOURCE) + 2) +
                hashlib.sha256(b"es").digest() + struct.pack(">Q", 2) +
                b"".join(struct.pack(">Q", len(s)) for s in sections) + b"".join(sections))
    lzma2_first = [b"\x4c\x0e\x00"] + sections[1:]
    version2_lzma2 = (version2[:88] + b"".join(struct.pack(">Q", len(s)) for s in lzma2_first) +
                      b"".join(lzma2_first))
    write("bundle_fuzzer", {
        "single.qlpatch": single,
        "bundle.qlpatch": bundle([("Steam 1.0.3", single), ("GOG 1.0.3 (edición coleccionista)", other)]),
        "same-release-twice.qlpatch": bundle([("a", single), ("b", single)]),
        "empty-label.qlpatch": bundle([("", single)]),
        "cut-bundle.qlpatch": bundle([("Steam", single)])[:40],
        "no-entries.qlpatch": bundle([]),
        "version-2.qlpatch": version2,
        "version-2-bundle.qlpatch": bundle([("Steam 1.0.3", single), ("GOG", version2)]),
        "version-2-lzma2.qlpatch": version2_lzma2,
        "earlier.qlpatch": with_earlier([("Steam 1.0.3", single), ("GOG", other)],
                                        [("traducción 1.0", hashlib.sha256(b"es 1.0").digest(), 6,
                                          hashlib.sha256(SOURCE).digest())]),
        "earlier-unknown-french.qlpatch": with_earlier([("Steam 1.0.3", single)],
                                                       [("traducción 1.0", hashlib.sha256(b"es 1.0").digest(), 6,
                                                         hashlib.sha256(b"otra").digest())]),
    })

    # The compressor: its settings byte, then operation-like bytes, text, zeros, noise.
    operations = b"".join(copy(4096 * i, 300 + i) + insert(b"Hola %d" % i) for i in range(40)) + END
    write("deflate_fuzzer", {
        "operations": b"\x57" + operations,
        "operations-small-blocks": b"\x10" + operations,
        "text": b"\xc6" + b"La espada del caballero y el escudo del dragon. " * 30,
        "zeros": b"\x0f" + bytes(3000),
        "noise": b"\x08" + hashlib.sha256(b"a").digest() * 4 + hashlib.sha256(b"b").digest() * 4,
        "empty": b"\x00",
    })

    # The differ: a French file of code-like bytes, and a Spanish one made of pieces of
    # it and new bytes, or given as it is.
    french = bytes((i * 37 + (i >> 5)) & 0xFF if i % 3 else i & 0x0F for i in range(1500))
    pieces = b"".join(bytes([0x80 | (5 + i % 40), (i * 97) >> 8 & 0xFF, (i * 97) & 0xFF]) +
                      (b"\x00ab" if i % 3 == 0 else b"") for i in range(120))
    write("delta_fuzzer", {
        "pieces": b"\x01" + struct.pack(">H", len(french)) + french + pieces,
        "shifted": b"\x00" + struct.pack(">H", len(french)) + french + french[:700] + b"hola" + french[690:],
        "text": b"\x00" + struct.pack(">H", 60) + b"Voulez-vous vraiment quitter la partie ? Oui Non Retour...." +
                b"Quieres realmente salir de la partida ? Si No Volver",
        "empty": b"\x00\x00\x00",
    })

    single_patch = container(SOURCE, STREAMS["copy-insert"])
    write("installer_image_fuzzer", {
        "windows": pe_installer(single_patch),
        "windows-signed": pe_installer(single_patch, security=0x400),
        "linux": elf_installer(single_patch),
        "linux-cut": elf_installer(single_patch)[:300],
    })

    settings = {"version": 3, "langue": "fr-FR", "volume_musique": 0.8, "touches": {"menu": "echap"}}
    write("settings_fuzzer", {
        "protocol-4.sav": pickle.dumps(settings, protocol=4),
        "protocol-5.sav": pickle.dumps(settings, protocol=5),
        "spanish.sav": pickle.dumps(dict(settings, langue="es-ES"), protocol=4),
        "no-memo.sav": b"\x80\x04}\x8c\x06langue\x8c\x05fr-FRs.",
        "another-length.sav": b"langue\x94\x8c\x06fr-FRx",
        "short.sav": b"langue\x94\x8c\x05fr-F",
        "two-keys.sav": b"langue\x8c\x06fr-FRx langue\x94\x8c\x05fr-FR",
    })

    library_folders = (b'"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"C:\\\\Program Files (x86)\\\\Steam"\n'
                       b'\t\t"label"\t\t""\n\t\t"apps"\n\t\t{\n\t\t\t"228980"\t\t"524236445"\n\t\t}\n\t}\n'
                       b'\t"1"\n\t{\n\t\t"path"\t\t"/run/media/mmcblk0p1"\n\t\t"apps"\n\t\t{\n\t\t}\n\t}\n}\n')
    write("key_values_fuzzer", {
        "libraryfolders.vdf": library_folders,
        "older-libraryfolders.vdf": b'"LibraryFolders"\r\n{\r\n\t"TimeNextStatsReport"\t\t"1700000000"\r\n'
                                    b'\t"1"\t\t"D:\\\\SteamLibrary"\r\n}\r\n',
        "appmanifest.acf": b'"AppState"\n{\n\t"appid"\t\t"2400110"\n\t"installdir"\t\t"Quillmere"\n'
                           b'\t"UserConfig"\n\t{\n\t\t"language"\t\t"french"\n\t}\n}\n',
        "bare-words-and-comments.vdf": b'\xef\xbb\xbfroot { // nota\n key value [$WIN32]\n other "a\\"b\\\\" }',
        "cut.vdf": library_folders[:90],
        "unbalanced.vdf": b'"a" { "b" { } } }',
    })


if __name__ == "__main__":
    main()
