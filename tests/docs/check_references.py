#!/usr/bin/env python3
"""Checks that the tree's references to a document's section name a heading it has.

    check_references.py SOURCE_DIR

A reference is the document's name, a comma (or 's) and the heading's text in double
quotes, as comments and documents cite the format's description and the measurements
behind the tuned settings:

    patcher/patch/FORMAT.md  every heading, by its whole text
    bench/TUNING.md          every heading, by its whole text or by the name before
                             the file it gives in parentheses

Every file under SOURCE_DIR is read (as bytes, so that none is left out for not being
text), except the folders .gitignore leaves out of the tree (build output) and the
repository's own .git; those are named on the output. A reference may run over a line
break: lines are joined with their comment markers (//, #) and indentation taken off.
Each reference is printed with where it lies; the check fails on one that names no
heading, and when it finds no reference to one of the documents at all.
"""
import os
import re
import sys
from pathlib import Path

DOCUMENTS = {
    "FORMAT": Path("patcher/patch/FORMAT.md"),
    "TUNING": Path("bench/TUNING.md"),
}
# Folders that are not part of the tree: version control and what .gitignore leaves out.
NOT_THE_TREE = {".git", "build", "out", "__pycache__"}
REFERENCE = re.compile(r"\b(FORMAT|TUNING)\.md(?:,|'s)\s+\"([^\"]*)\"")
MARKER = re.compile(r"^\s*(?://+|#+)?\s*")
LOCATION = re.compile(r"\s+\([^()]*\)$")


def headings(document):
    """The text of each heading line (leading #'s and spaces taken off)."""
    found = []
    for line in document.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            found.append(line.lstrip("#").strip())
    return found


def joined(text):
    """The file's lines without comment markers and indentation, joined by one space,
    and the offset where each line starts in the joined text."""
    parts, starts, offset = [], [], 0
    for line in text.splitlines():
        part = MARKER.sub("", line, count=1).rstrip()
        starts.append(offset)
        parts.append(part)
        offset += len(part) + 1
    return " ".join(parts), starts


def line_of(starts, offset):
    low, high = 0, len(starts) - 1
    while low < high:
        middle = (low + high + 1) // 2
        if starts[middle] <= offset:
            low = middle
        else:
            high = middle - 1
    return low + 1


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = Path(sys.argv[1]).resolve()
    names = {}
    for key, document in DOCUMENTS.items():
        path = root / document
        if not path.is_file():
            print(f"FAIL: {document} is missing")
            return 1
        texts = headings(path)
        if not texts:
            print(f"FAIL: {document} has no heading")
            return 1
        accepted = set(texts)
        if key == "TUNING":
            short = [LOCATION.sub("", text) for text in texts]
            twice = sorted({name for name in short if short.count(name) > 1})
            if twice:
                print(f"FAIL: {document} heads more than one section {', '.join(twice)}")
                return 1
            accepted |= set(short)
        names[key] = accepted
        print(f"{document}: {len(texts)} headings")

    files, left_out = [], []
    for folder, subfolders, filenames in os.walk(root):
        for name in sorted(subfolders):
            if name in NOT_THE_TREE:
                left_out.append(Path(folder, name).relative_to(root))
        subfolders[:] = sorted(name for name in subfolders if name not in NOT_THE_TREE)
        for name in sorted(filenames):
            if name in NOT_THE_TREE:  # a worktree's .git is a file
                left_out.append(Path(folder, name).relative_to(root))
            else:
                files.append(Path(folder, name))
    for path in left_out:
        print(f"not searched: {path.as_posix()} (not part of the tree)")

    counts = {key: 0 for key in DOCUMENTS}
    broken = 0
    for path in files:
        text = path.read_bytes().decode("utf-8", errors="replace")
        if ".md" not in text:
            continue
        flat, starts = joined(text)
        for match in REFERENCE.finditer(flat):
            key, heading = match.group(1), " ".join(match.group(2).split())
            where = f"{path.relative_to(root).as_posix()}:{line_of(starts, match.start())}"
            counts[key] += 1
            if heading in names[key]:
                print(f"ok      {where}: {DOCUMENTS[key]}, \"{heading}\"")
            else:
                broken += 1
                print(f"BROKEN  {where}: {DOCUMENTS[key]} has no heading \"{heading}\"")

    print(f"{len(files)} files searched; " +
          ", ".join(f"{counts[key]} references to {DOCUMENTS[key]}" for key in DOCUMENTS))
    missing = [key for key in DOCUMENTS if counts[key] == 0]
    for key in missing:
        print(f"FAIL: no reference to {DOCUMENTS[key]} found: the pattern no longer matches the tree")
    if broken:
        print(f"FAIL: {broken} references name no heading")
    return 1 if broken or missing else 0


if __name__ == "__main__":
    sys.exit(main())
