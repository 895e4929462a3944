// What the writer knows of a 64-bit Windows program (PE32+ for x86-64): which of its
// bytes hold code, and its function table (the exception directory: one entry of
// three image addresses per function, the function's start and end and its unwind
// information), read entry by entry where the same functions lie in the source.
//
// When code is rebuilt, every function after a change moves, so every entry after it
// changes, and the entries all look alike (small addresses in rising order): the
// differ's runs pair each target entry with whichever source bytes happened to match,
// mostly another function's entry at a shift that is not even a whole entry away. On
// the adjacent releases of a large program that table was half the patch. The
// function an entry names is known from the code, though: the calls and jumps copied
// from the source say where each old function went. An entry read from the source
// entry of its own function differs only by how far that function moved.
//
// The files are the translator's, read as they are: anything that is not such a
// program, or whose headers or table do not lie within the file, is no program here,
// and the writer goes on as for any other file.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quillmere::format2 {

// Whether `file` is a 64-bit Windows program with a function table.
bool holdsFunctionTable(std::span<const uint8_t> file);

// The file's bytes [first, second) of each section of a 64-bit Windows program that
// holds no code (data, constants, tables), in file order; none for any other file.
std::vector<std::pair<uint64_t, uint64_t>> bytesWithoutCode(std::span<const uint8_t> file);

// Target bytes [start, start + length) read from the source at start + shift.
struct CopiedStretch {
  uint64_t start;
  uint64_t length;
  int64_t shift;
};

// The stretches that cover the target's function table, each entry read from the
// source entry of the same function: the one whose start the references in `copied`
// (the body's copied stretches, in target order) say became this entry's start; else
// the one starting where the stretch holding this entry's start copied it from; and
// otherwise the source entry after the one the entry before was read from. Empty when
// either file is not a 64-bit Windows program with a function table. The stretches are
// in target order, neighbours at one shift joined; they lie within both files.
std::vector<CopiedStretch> functionTableStretches(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                                  std::span<const CopiedStretch> copied);

}  // namespace quillmere::format2
