#!/usr/bin/env python3
"""Writes the installer's version resource (VS_VERSIONINFO, resource type 16) as bytes.

The build writes it itself, rather than through a VERSIONINFO statement, so that the
translation's version (ProductVersion) and its team (CompanyName) get fixed room,
padded with NULs, which `qlpatch installer --traduccion/--equipo` rewrites in place:
nothing in the image moves. Usage: version_resource.py OUTPUT MAJOR.MINOR.PATCH
"""
import struct
import sys

# The room of the two strings the translators set, in UTF-16 units with the closing
# NUL (FORMAT.md, "The translation's version").
PRODUCT_VERSION_ROOM = 33
COMPANY_NAME_ROOM = 65


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def node(key, value, children=b"", value_type=1, value_length=None, room=None):
    """One node: wLength, wValueLength, wType, its key, its value, its children."""
    head_key = pad4(struct.pack("<HHH", 0, 0, 0) + key.encode("utf-16-le") + b"\0\0")
    if value_type == 1 and value is not None:
        units = len(value.encode("utf-16-le")) // 2 + 1
        room = room or units
        assert units <= room, key
        encoded = value.encode("utf-16-le") + b"\0\0" * (room - units + 1)
        value_length = room
    else:
        encoded = value or b""
        value_length = len(encoded) if value_length is None else value_length
    # Each part starts on a 4-byte boundary from the node's first byte; the length
    # leaves out the node's own padding at its end.
    data = head_key + (pad4(encoded) + children if children else encoded)
    return pad4(struct.pack("<HHH", len(data), value_length, value_type) + data[6:])


def main():
    output, version = sys.argv[1], sys.argv[2]
    major, minor, patch = (int(part) for part in version.split("."))
    fixed = struct.pack(
        "<13I", 0xFEEF04BD, 0x00010000,
        major << 16 | minor, patch << 16,  # file version
        major << 16 | minor, patch << 16,  # product version
        0x3F, 0, 0x00040004, 1, 0, 0, 0)  # flags mask and flags, NT, an application
    strings = b"".join([
        node("CompanyName", "Traducción de Quillmere al español", room=COMPANY_NAME_ROOM),
        node("FileDescription", "Parche en español de Quillmere"),
        node("FileVersion", version),
        node("InternalName", "quillmere-parche-es"),
        node("OriginalFilename", "quillmere-parche-es.exe"),
        node("ProductName", "Quillmere en español"),
        node("ProductVersion", version, room=PRODUCT_VERSION_ROOM),
    ])
    table = node("0c0a04b0", None, strings, value_type=1, value_length=0)
    string_info = node("StringFileInfo", None, table, value_type=1, value_length=0)
    translation = node("Translation", struct.pack("<HH", 0x0C0A, 1200), value_type=0)
    var_info = node("VarFileInfo", None, translation, value_type=1, value_length=0)
    root = node("VS_VERSION_INFO", fixed, string_info + var_info, value_type=0)
    with open(output, "wb") as out:
        out.write(root)


if __name__ == "__main__":
    main()
