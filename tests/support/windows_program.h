// A small 64-bit Windows program and the same program rebuilt, for the tests of what
// the writer does with code: functions that call one another, their unwind
// information, and the function table that names each function's start, end and
// unwind information.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/qlpatch/format2/windows_program.h"

namespace quillmere::testing {

struct WindowsProgramPair {
  std::vector<uint8_t> source;
  std::vector<uint8_t> target;
  // Where each target function's body was copied from in the source, in target order
  // (what a differ finds); the functions new in the target have none.
  std::vector<format2::CopiedStretch> copiedCode;
  // For each entry of the target's function table, the source entry of the same
  // function, or -1 for a function new in the target.
  std::vector<int64_t> sourceEntryOf;
  uint64_t sourceTableStart = 0;
  uint64_t targetTableStart = 0;
};

namespace windows_program_detail {

inline void put(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value, unsigned size) {
  if (bytes.size() < at + size) bytes.resize(at + size);
  for (unsigned i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct Function {
  std::vector<uint8_t> filler;                   // bytes that open no reference
  std::vector<std::pair<size_t, size_t>> calls;  // (place in the filler, callee)
  size_t grown = 0;                              // bytes put before it when rebuilt
  bool inSource = true;
  bool inTarget = true;
};

struct Built {
  std::vector<uint8_t> file;
  std::vector<uint64_t> bodyAt;  // file offset of each function's body (after its growth), or ~0
  std::vector<int64_t> entryOf;  // each function's entry in the table, or -1
  uint64_t tableStart = 0;
};

// The source program (or with `rebuilt`, the target) holding its functions in order:
// headers, then .text (the code), .rdata (8 bytes of unwind information a function)
// and .pdata (the table).
inline Built build(const std::vector<Function>& code, bool rebuilt) {
  constexpr uint64_t fileAlignment = 0x200;
  constexpr uint64_t sectionAlignment = 0x1000;
  constexpr uint64_t textRaw = 0x400;
  constexpr uint64_t textAddress = 0x1000;
  Built built;
  built.bodyAt.assign(code.size(), ~uint64_t{0});
  built.entryOf.assign(code.size(), -1);
  std::vector<uint64_t> starts(code.size(), 0);
  uint64_t at = 0;
  for (size_t f = 0; f < code.size(); ++f) {
    if (!(rebuilt ? code[f].inTarget : code[f].inSource)) continue;
    starts[f] = at;
    at += (rebuilt ? code[f].grown : 0) + code[f].filler.size() + 5 * code[f].calls.size();
  }
  std::vector<uint8_t> text;
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // (start, end) in .text, by entry
  std::vector<size_t> entryFunction;
  for (size_t f = 0; f < code.size(); ++f) {
    const Function& function = code[f];
    if (!(rebuilt ? function.inTarget : function.inSource)) continue;
    const uint64_t start = text.size();
    text.insert(text.end(), rebuilt ? function.grown : 0, uint8_t{0x50});
    built.bodyAt[f] = textRaw + text.size();
    size_t from = 0;
    for (const auto& [place, callee] : function.calls) {
      text.insert(text.end(), function.filler.begin() + static_cast<ptrdiff_t>(from),
                  function.filler.begin() + static_cast<ptrdiff_t>(place));
      from = place;
      text.push_back(0xE8);
      put(text, text.size(), static_cast<uint32_t>(starts[callee] - (text.size() + 4)), 4);
    }
    text.insert(text.end(), function.filler.begin() + static_cast<ptrdiff_t>(from), function.filler.end());
    built.entryOf[f] = static_cast<int64_t>(extents.size());
    extents.emplace_back(start, text.size());
    entryFunction.push_back(f);
  }
  const uint64_t rdataRaw = textRaw + alignUp(text.size(), fileAlignment);
  const uint64_t rdataAddress = textAddress + alignUp(text.size(), sectionAlignment);
  const uint64_t rdataSize = 8 * extents.size();
  const uint64_t pdataRaw = rdataRaw + alignUp(rdataSize, fileAlignment);
  const uint64_t pdataAddress = rdataAddress + alignUp(rdataSize, sectionAlignment);
  const uint64_t pdataSize = 12 * extents.size();

  std::vector<uint8_t>& file = built.file;
  file.assign(pdataRaw + alignUp(pdataSize, fileAlignment), 0);
  file[0] = 'M';
  file[1] = 'Z';
  constexpr uint64_t pe = 0x80;
  put(file, 0x3C, pe, 4);
  put(file, pe, 0x00004550, 4);
  put(file, pe + 4, 0x8664, 2);
  put(file, pe + 6, 3, 2);
  constexpr uint64_t optionalSize = 240;
  put(file, pe + 20, optionalSize, 2);
  constexpr uint64_t optional = pe + 24;
  put(file, optional, 0x20B, 2);
  put(file, optional + 24, 0x140000000, 8);  // the image's base
  put(file, optional + 108, 16, 4);          // data directories
  put(file, optional + 112 + 3 * 8, pdataAddress, 4);
  put(file, optional + 112 + 3 * 8 + 4, pdataSize, 4);
  struct Header {
    const char* name;
    uint64_t address, size, raw;
    uint32_t flags;
  };
  const Header headers[] = {{".text", textAddress, text.size(), textRaw, 0x60000020},
                            {".rdata", rdataAddress, rdataSize, rdataRaw, 0x40000040},
                            {".pdata", pdataAddress, pdataSize, pdataRaw, 0x40000040}};
  for (size_t k = 0; k < 3; ++k) {
    const uint64_t h = optional + optionalSize + 40 * k;
    for (size_t c = 0; headers[k].name[c] != 0; ++c) file[h + c] = static_cast<uint8_t>(headers[k].name[c]);
    put(file, h + 8, headers[k].size, 4);
    put(file, h + 12, headers[k].address, 4);
    put(file, h + 16, alignUp(headers[k].size, fileAlignment), 4);
    put(file, h + 20, headers[k].raw, 4);
    put(file, h + 36, headers[k].flags, 4);
  }
  std::copy(text.begin(), text.end(), file.begin() + static_cast<ptrdiff_t>(textRaw));
  for (size_t e = 0; e < extents.size(); ++e) {
    // Unwind information: a version byte, the prologue's size, and codes of the
    // function's own.
    put(file, rdataRaw + 8 * e, 0x01 | uint64_t{4} << 8 | uint64_t{entryFunction[e] % 251} << 32, 8);
    put(file, pdataRaw + 12 * e, textAddress + extents[e].first, 4);
    put(file, pdataRaw + 12 * e + 4, textAddress + extents[e].second, 4);
    put(file, pdataRaw + 12 * e + 8, rdataAddress + 8 * e, 4);
  }
  built.tableStart = pdataRaw;
  return built;
}

}  // namespace windows_program_detail

// `functions` functions, each calling the next and a few others; rebuilt, every
// seventh grows by a few bytes and every 23rd is new, so that the table's entries go
// out of step with the source's, and each entry after a change names moved addresses.
// A function grows at its start, so its body is copied from the source after that.
inline WindowsProgramPair rebuiltWindowsProgram(size_t functions, unsigned seed) {
  using namespace windows_program_detail;
  std::mt19937 random(seed);
  std::vector<Function> code(functions);
  for (size_t f = 0; f < functions; ++f) {
    Function& function = code[f];
    function.filler.resize(24 + random() % 80);
    for (auto& b : function.filler) b = static_cast<uint8_t>(0x40 + random() % 0x40);
    function.calls.emplace_back(random() % function.filler.size(), (f + 1) % functions);
    for (size_t c = random() % 3; c > 0; --c) function.calls.emplace_back(random() % function.filler.size(), random() % functions);
    std::sort(function.calls.begin(), function.calls.end());
    function.grown = f % 7 == 3 ? 1 + random() % 12 : 0;
    function.inSource = f % 23 != 11;
  }
  // Only the functions of both programs are called (a call to a new one has nothing in
  // the source to come from), and every 13th is never called: only where its bytes
  // were copied from tells what it was.
  const auto callable = [&](size_t f) { return code[f].inSource && f % 13 != 5; };
  for (Function& function : code) {
    for (auto& call : function.calls) {
      while (!callable(call.second)) call.second = (call.second + 1) % functions;
    }
  }
  const Built source = build(code, false);
  const Built target = build(code, true);
  WindowsProgramPair pair{source.file, target.file, {}, {}, source.tableStart, target.tableStart};
  for (size_t f = 0; f < functions; ++f) {
    if (target.entryOf[f] < 0) continue;
    pair.sourceEntryOf.push_back(source.entryOf[f]);
    if (source.bodyAt[f] == ~uint64_t{0}) continue;
    const uint64_t length = code[f].filler.size() + 5 * code[f].calls.size();
    pair.copiedCode.push_back({target.bodyAt[f], length,
                               static_cast<int64_t>(source.bodyAt[f]) - static_cast<int64_t>(target.bodyAt[f])});
  }
  return pair;
}

}  // namespace quillmere::testing
