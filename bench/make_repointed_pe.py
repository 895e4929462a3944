#!/usr/bin/env python3
"""Translates the referenced strings of a 64-bit Windows executable the way translators
patch executables whose text grows: a benchmark pair for executable-aware deltas.

    make_repointed_pe.py [--count N] [--seed S] FRENCH SPANISH

FRENCH is a PE32+ image (an .exe or .dll for x86-64). The script finds its
NUL-terminated UTF-8 strings in read-only data that the image references, either by
a RIP-relative LEA in an executable section (REX.W 8D /r with mod=00 rm=101: the
target is the next instruction's address plus the 32-bit displacement) or by a
64-bit pointer listed in the base relocations (IMAGE_REL_BASED_DIR64: the value less
ImageBase). It picks N of them (default 10,000, or all there are) with a seeded
generator and translates each into a made-up Spanish-like text: the same words with
letters changed, some texts shorter, most longer by 10 to 40 %. A text that fits in
the old one's bytes (with its NUL) goes in place, padded with NULs; a longer one goes
into a new read-only section (.rdata2) appended to the image, and every reference to
the old string (LEA displacements, DIR64 pointers) is rewritten to the new one. The
section table, NumberOfSections, SizeOfImage and SizeOfInitializedData are updated;
a certificate table after the sections moves behind the new section (its signature
no longer holds, as with any edited executable); the checksum is recomputed when the
image had one. The output is parsed again and every rewritten reference is checked
to point at its new text. Prints the counts. The same arguments give the same file.
"""
import argparse
import random
import re
import struct
import sys
from pathlib import Path

SCN_CNT_CODE = 0x20
SCN_CNT_INITIALIZED_DATA = 0x40
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_READ = 0x40000000
SCN_MEM_WRITE = 0x80000000
REL_BASED_DIR64 = 10
DIR_SECURITY, DIR_BASERELOC = 4, 5


class Refused(Exception):
    pass


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Section:
    def __init__(self, header_offset, raw):
        (name, self.virtual_size, self.virtual_address, self.raw_size, self.raw_pointer,
         _, _, _, _, self.characteristics) = struct.unpack("<8sIIIIIIHHI", raw)
        self.name = name.rstrip(b"\0").decode("latin-1")
        self.header_offset = header_offset

    def holds(self, rva):
        return self.virtual_address <= rva < self.virtual_address + min(self.virtual_size, self.raw_size)

    def read_only_data(self):
        c = self.characteristics
        return bool(c & SCN_CNT_INITIALIZED_DATA and c & SCN_MEM_READ) and not c & (SCN_MEM_WRITE | SCN_MEM_EXECUTE
                                                                                  | SCN_CNT_CODE)


class Image:
    """A parsed PE32+ image over its bytes; every offset is checked against the file."""

    def __init__(self, data):
        self.data = data
        self.pe = self.u32(0x3C)
        if data[:2] != b"MZ" or self.bytes(self.pe, 4) != b"PE\0\0":
            raise Refused("not a PE image")
        self.machine, self.section_count = self.u16(self.pe + 4), self.u16(self.pe + 6)
        optional_size = self.u16(self.pe + 20)
        self.opt = self.pe + 24
        if self.machine != 0x8664 or self.u16(self.opt) != 0x20B:
            raise Refused("not a 64-bit x86 image")
        self.image_base = self.u64(self.opt + 24)
        self.section_alignment, self.file_alignment = self.u32(self.opt + 32), self.u32(self.opt + 36)
        self.size_of_headers = self.u32(self.opt + 60)
        self.directory_count = self.u32(self.opt + 108)
        self.section_table = self.opt + optional_size
        self.sections = [Section(self.section_table + 40 * i, self.bytes(self.section_table + 40 * i, 40))
                         for i in range(self.section_count)]
        if not self.sections:
            raise Refused("no sections")
        self.raw_end = max(s.raw_pointer + s.raw_size for s in self.sections)
        if self.raw_end > len(data):
            raise Refused("sections past the end of the file")

    def check(self, offset, size):
        if offset < 0 or size < 0 or offset + size > len(self.data):
            raise Refused(f"read outside the file at {offset:#x}")

    def bytes(self, offset, size):
        self.check(offset, size)
        return bytes(self.data[offset:offset + size])

    def u16(self, offset):
        self.check(offset, 2)
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        self.check(offset, 4)
        return struct.unpack_from("<I", self.data, offset)[0]

    def u64(self, offset):
        self.check(offset, 8)
        return struct.unpack_from("<Q", self.data, offset)[0]

    def directory(self, index):
        if index >= self.directory_count:
            return 0, 0
        return self.u32(self.opt + 112 + 8 * index), self.u32(self.opt + 116 + 8 * index)

    def section_of(self, rva):
        for section in self.sections:
            if section.holds(rva):
                return section
        return None

    def offset_of(self, rva):
        section = self.section_of(rva)
        return None if section is None else section.raw_pointer + rva - section.virtual_address

    def rva_of(self, offset):
        for section in self.sections:
            if section.raw_pointer <= offset < section.raw_pointer + section.raw_size:
                return offset - section.raw_pointer + section.virtual_address
        raise Refused(f"offset {offset:#x} outside the sections")

    def lea_references(self):
        """(file offset of the displacement, target RVA) of each RIP-relative LEA."""
        found = []
        for section in self.sections:
            if not section.characteristics & SCN_MEM_EXECUTE:
                continue
            size = min(section.virtual_size, section.raw_size)
            code = self.bytes(section.raw_pointer, size)
            for match in re.finditer(rb"[\x48\x4c]\x8d", code):
                at = match.start()
                if at + 7 > size or code[at + 2] & 0xC7 != 0x05:
                    continue
                displacement = struct.unpack_from("<i", code, at + 3)[0]
                found.append((section.raw_pointer + at + 3, section.virtual_address + at + 7 + displacement))
        return found

    def dir64_references(self):
        """(file offset of the pointer, target RVA) of each DIR64 base relocation."""
        rva, size = self.directory(DIR_BASERELOC)
        start = self.offset_of(rva)
        if start is None or size == 0:
            raise Refused("no base relocations")
        found, at, end = [], start, start + size
        while at + 8 <= end:
            page, block = self.u32(at), self.u32(at + 4)
            if block < 8 or at + block > end:
                raise Refused("a damaged base relocation block")
            for k in range((block - 8) // 2):
                entry = self.u16(at + 8 + 2 * k)
                if entry >> 12 == REL_BASED_DIR64:
                    where = self.offset_of(page + (entry & 0xFFF))
                    if where is not None:
                        found.append((where, self.u64(where) - self.image_base))
            at += block
        return found


def find_strings(image, targets):
    """RVA -> text bytes (without the NUL) of each referenced NUL-terminated string:
    read-only data, the byte before it a NUL, valid printable UTF-8 of four bytes or
    more, at least half letters, and no other referenced address inside it."""
    reloc_section = image.section_of(image.directory(DIR_BASERELOC)[0])
    sorted_targets = sorted(targets)
    strings = {}
    for index, rva in enumerate(sorted_targets):
        section = image.section_of(rva)
        if section is None or section is reloc_section or not section.read_only_data():
            continue
        at = image.offset_of(rva)
        limit = section.raw_pointer + min(section.virtual_size, section.raw_size)
        end = image.data.find(b"\0", at, min(limit, at + 4096))
        if end < 0 or end - at < 4 or at == section.raw_pointer or image.data[at - 1] != 0:
            continue
        text = bytes(image.data[at:end])
        try:
            decoded = text.decode("utf-8")
        except UnicodeDecodeError:
            continue
        if any(ch < " " and ch not in "\t\n\r" for ch in decoded) or "\x7f" in decoded:
            continue
        if sum(ch.isalpha() for ch in decoded) * 2 < len(decoded):
            continue
        following = sorted_targets[index + 1] if index + 1 < len(sorted_targets) else None
        if following is not None and following <= rva + len(text):
            continue
        strings[rva] = text
    return strings


def count_strings(image):
    """How many NUL-terminated texts of four printable bytes or more, after a NUL, the
    read-only data sections hold, referenced or not."""
    reloc_section = image.section_of(image.directory(DIR_BASERELOC)[0])
    total = 0
    for section in image.sections:
        if section is reloc_section or not section.read_only_data():
            continue
        data = image.bytes(section.raw_pointer, min(section.virtual_size, section.raw_size))
        total += len(re.findall(rb"(?<=\0)[\t\n\r\x20-\x7e\x80-\xff]{4,}\0", data))
    return total


VOWELS = "aeiou"
SWAPS = {"e": "ie", "o": "ue", "x": "j", "w": "v", "k": "c", "y": "i", "q": "c", "ph": "f", "th": "t",
         "tion": "ción", "ment": "mente", "er": "ar", "ou": "u", "eu": "e", "ll": "l", "ss": "s"}
SUFFIXES = ("o", "a", "os", "as", "es", "ado", "ida", "ción", "mente", "ndo", "ría", "ente")
TOKEN = re.compile(r"(%[-+ #0-9.]*[a-zA-Z]|\{[^}]*\}|\\[a-z]|[A-Za-z]+)")


def mutate_word(rng, word):
    if len(word) < 3 or word.isupper():
        return word
    lower = word.lower()
    for old, new in SWAPS.items():
        if old in lower and rng.random() < 0.5:
            lower = lower.replace(old, new, 1)
    letters = list(lower)
    for i, ch in enumerate(letters):
        if rng.random() < 0.12:
            letters[i] = rng.choice(VOWELS) if ch in VOWELS else rng.choice("bcdfglmnprstvñ")
    result = "".join(letters)
    return result[0].upper() + result[1:] if word[0].isupper() else result


def translate(rng, text):
    """A deterministic Spanish-like rendering of `text`: its words with letters changed,
    format specifiers and placeholders kept, then lengthened or shortened to a length
    drawn per string (30 % from 80 to 100 %, 70 % from 110 to 140 % of the original)."""
    source = text.decode("utf-8")
    parts = TOKEN.split(source)
    words = [i for i, part in enumerate(parts) if part.isalpha() and part.isascii()]
    for i in words:
        parts[i] = mutate_word(rng, parts[i])
    ratio = rng.uniform(0.8, 1.0) if rng.random() < 0.3 else rng.uniform(1.1, 1.4)
    wanted = max(1, round(len(text) * ratio))
    length = lambda: len("".join(parts).encode("utf-8"))
    long_words = [i for i in words if len(parts[i]) >= 3]
    while long_words and length() < wanted:
        i = rng.choice(long_words)
        parts[i] += rng.choice(SUFFIXES)
    while long_words and length() > wanted:
        i = rng.choice(long_words)
        if len(parts[i]) <= 2:
            long_words.remove(i)
            continue
        parts[i] = parts[i][:-1]
    return "".join(parts).encode("utf-8")


def checksum(data, checksum_offset):
    """The PE image checksum: 16-bit one's-complement sum of the file with the checksum
    field taken as zero, plus the file's length."""
    padded = bytes(data) + b"\0" * (len(data) % 2)
    total = sum(struct.unpack(f"<{len(padded) // 2}H", padded))
    total -= struct.unpack_from("<H", padded, checksum_offset)[0] + struct.unpack_from("<H", padded,
                                                                                      checksum_offset + 2)[0]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def repoint(french, count, seed):
    image = Image(french)
    lea = image.lea_references()
    dir64 = image.dir64_references()
    references = {}
    for where, target in lea:
        references.setdefault(target, []).append(("lea", where))
    for where, target in dir64:
        references.setdefault(target, []).append(("dir64", where))
    strings = find_strings(image, references)
    found = count_strings(image)
    rng = random.Random(seed)
    chosen = sorted(rng.sample(sorted(strings), min(count, len(strings))))

    last = max(image.sections, key=lambda s: s.virtual_address)
    new_rva = align(last.virtual_address + last.virtual_size, image.section_alignment)
    if image.section_table + 40 * (image.section_count + 1) > min(image.size_of_headers,
                                                                   min(s.raw_pointer for s in image.sections)):
        raise Refused("no room for one more section header")
    if image.raw_end % image.file_alignment:
        raise Refused("the last section's raw data is not aligned")

    out = bytearray(french)
    added = bytearray()
    placed = {}  # old RVA -> new RVA of each moved string
    in_place = 0
    for rva in chosen:
        old = strings[rva]
        new = translate(rng, old)
        if len(new) <= len(old):
            at = image.offset_of(rva)
            out[at:at + len(old)] = new + b"\0" * (len(old) - len(new))
            in_place += 1
        else:
            placed[rva] = (new_rva + len(added), new)
            added += new + b"\0"

    rewritten = []
    for old_rva, (target, new) in placed.items():
        for kind, where in references[old_rva]:
            if kind == "lea":
                next_rva = image.rva_of(where) + 4
                displacement = target - next_rva
                if not -(1 << 31) <= displacement < (1 << 31):
                    raise Refused("a displacement out of range")
                struct.pack_into("<i", out, where, displacement)
            else:
                struct.pack_into("<Q", out, where, image.image_base + target)
            rewritten.append((kind, where, target, new))

    # The new section, its header, and the fields derived from the section table.
    raw_size = align(len(added), image.file_alignment)
    overlay = bytes(out[image.raw_end:])
    out[image.raw_end:] = bytes(added) + b"\0" * (raw_size - len(added)) + overlay
    header = struct.pack("<8sIIIIIIHHI", b".rdata2", len(added), new_rva, raw_size, image.raw_end, 0, 0, 0, 0,
                         SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ)
    at = image.section_table + 40 * image.section_count
    if any(out[at:at + 40]):
        raise Refused("the space after the section table is not empty")
    out[at:at + 40] = header
    struct.pack_into("<H", out, image.pe + 6, image.section_count + 1)
    struct.pack_into("<I", out, image.opt + 56, align(new_rva + len(added), image.section_alignment))
    struct.pack_into("<I", out, image.opt + 8, image.u32(image.opt + 8) + raw_size)
    security_offset, security_size = image.directory(DIR_SECURITY)
    if security_size:
        if security_offset < image.raw_end:
            raise Refused("a certificate table inside the sections")
        struct.pack_into("<I", out, image.opt + 112 + 8 * DIR_SECURITY, security_offset + raw_size)
    if image.u32(image.opt + 64):
        struct.pack_into("<I", out, image.opt + 64, checksum(out, image.opt + 64))

    verify(out, rewritten, new_rva, len(added))
    counts = {
        "LEA references": len(lea), "DIR64 references": len(dir64), "strings in read-only data": found,
        "referenced strings": len(strings),
        "translated": len(chosen), "in place": in_place, "moved": len(placed), "references rewritten":
        len(rewritten), "new section bytes": len(added)}
    return bytes(out), counts


def verify(out, rewritten, new_rva, new_size):
    """Parses the output again and checks each rewritten reference against its text."""
    image = Image(bytes(out))
    section = image.sections[-1]
    if section.name != ".rdata2" or section.virtual_address != new_rva or section.virtual_size != new_size:
        raise Refused("the new section reads back wrong")
    lea = dict(image.lea_references())
    dir64 = dict(image.dir64_references())
    for kind, where, target, text in rewritten:
        found = (lea if kind == "lea" else dir64).get(where)
        if found != target:
            raise Refused(f"the {kind} reference at {where:#x} reads back as {found}")
        at = image.offset_of(target)
        if at is None or image.bytes(at, len(text) + 1) != text + b"\0":
            raise Refused(f"the {kind} reference at {where:#x} does not point at its new text")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=21)
    parser.add_argument("french", type=Path)
    parser.add_argument("spanish", type=Path)
    args = parser.parse_args()
    try:
        spanish, counts = repoint(args.french.read_bytes(), args.count, args.seed)
    except Refused as refused:
        raise SystemExit(f"{args.french}: {refused}")
    args.spanish.write_bytes(spanish)
    for name, value in counts.items():
        print(f"{name}: {value:,}")


if __name__ == "__main__":
    sys.exit(main())
