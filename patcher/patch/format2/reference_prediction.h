// Predicting x86-64 code's 32-bit displacements inside an add with references
// predicted (FORMAT.md, "References predicted"). When code is rebuilt or text moves,
// every call, jump and RIP-relative access whose target moved gets a new
// displacement, and a plain add carries each as a difference. Most targets are
// referenced many times, and targets move together a page at a time, so the new
// displacement is predicted from what earlier references to the same target (or to
// a target on the same page) became, and only a wrong prediction costs differences.
//
// The writer and the engine run the same predictor over the same operations, so
// both hold the same tables at every reference.
//
// The tables' sizes, and the rules left out (64-bit pointers under base relocations,
// the page next to a target's when its own is empty, the last movement learned for a
// target never seen), were weighed on the benchmark's differences streams: a smaller
// exact table loses, larger tables gain little for their memory, and other page sizes
// and the rules left out lose on one pair or another (bench/TUNING.md,
// "format2::ReferencePredictor").
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmere::format2 {

namespace reference_opcodes {

// Opcodes followed by a ModRM byte that, at 00 reg 101, address memory relative to
// the next instruction with no immediate after the displacement: add, or, and, sub,
// xor, cmp, movsxd, test, xchg, mov, lea, and FF's call, jmp and push.
inline constexpr std::array<uint8_t, 23> oneByteOpcodes = {0x01, 0x03, 0x09, 0x0B, 0x21, 0x23, 0x29, 0x2B,
                                                           0x31, 0x33, 0x38, 0x39, 0x3A, 0x3B, 0x63, 0x85,
                                                           0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xFF};
// The same after 0F: SSE moves and arithmetic, movzx and movsx.
inline constexpr std::array<uint8_t, 19> twoByteOpcodes = {0x10, 0x11, 0x28, 0x29, 0x2E, 0x2F, 0x54, 0x57, 0x58, 0x59,
                                                           0x5A, 0x5C, 0x5E, 0x6F, 0x7F, 0xB6, 0xB7, 0xBE, 0xBF};

template <size_t N>
constexpr std::array<bool, 256> membership(const std::array<uint8_t, N>& members) {
  std::array<bool, 256> table{};
  for (uint8_t member : members) table[member] = true;
  return table;
}

inline constexpr std::array<bool, 256> isOneByteOpcode = membership(oneByteOpcodes);
inline constexpr std::array<bool, 256> isTwoByteOpcode = membership(twoByteOpcodes);

}  // namespace reference_opcodes

// Whether the 4 bytes at source position q are a displacement, from the three
// source bytes before it (`third` at q - 3, `second` at q - 2, `first` at q - 1; a
// byte before the source's start is 0, which opens nothing): a call or jump (E8,
// E9), a conditional jump (0F 80-8F), or an instruction addressing memory relative to
// the next instruction (ModRM 00 reg 101) with one of the common opcodes.
inline bool opensReference(uint8_t third, uint8_t second, uint8_t first) {
  if (first == 0xE8 || first == 0xE9) return true;
  if (second == 0x0F && (first & 0xF0) == 0x80) return true;
  if ((first & 0xC7) != 0x05) return false;
  return reference_opcodes::isOneByteOpcode[second] || (third == 0x0F && reference_opcodes::isTwoByteOpcode[second]);
}

// Whether a reference may follow `second` and `first`, the two bytes before it: false
// for most bytes of code, so that a search asks opensReference only where one may
// be. A conditional jump's 80-8F counts only after its 0F: the other bytes of 80-8F
// (mov, lea, test, and ModRM bytes with a 32-bit displacement) are among the
// commonest in code and open nothing. Branch-free, for a whole piece at once.
inline bool mayOpenReference(uint8_t second, uint8_t first) {
  return (first == 0xE8) | (first == 0xE9) | ((first & 0xC7) == 0x05) | (((first & 0xF0) == 0x80) & (second == 0x0F));
}

// The same, read from `source` itself.
bool opensReferenceAt(std::span<const uint8_t> source, uint64_t q);

// Bytes of displacement a reference takes.
inline constexpr uint64_t referenceSize = 4;

// The tables learned so far: an exact table (old target -> new target) and a page
// table (old target's 4 KiB page -> how far its targets moved), each direct-mapped,
// about 1.1 MiB in all whatever the files' sizes. Inline: the engine asks for every
// reference of an add, millions in a rebuilt library.
class ReferencePredictor {
 public:
  ReferencePredictor();

  // The displacement predicted for the reference whose 4 bytes lie at `sourceAt` in
  // the source, holding `sourceDisplacement` there, and go to `outputAt` in the
  // output. Addresses are taken in the file's own terms: a reference's target is
  // where its displacement points from the end of the reference, in the source for
  // the old target and in the output for the new one, all modulo 2^64.
  uint32_t predict(uint64_t sourceAt, uint32_t sourceDisplacement, uint64_t outputAt) const {
    const uint64_t oldTarget = targetOf(sourceAt, sourceDisplacement);
    const uint64_t outputEnd = outputAt + referenceSize;
    const Entry& exact = exact_[slot(oldTarget, exactBits)];
    if (exact.key == oldTarget) return static_cast<uint32_t>(exact.value - outputEnd);
    const uint64_t page = oldTarget >> pageShift;
    const Entry& paged = pages_[slot(page, pageBits)];
    if (paged.key == page) return static_cast<uint32_t>(oldTarget + paged.value - outputEnd);
    // A target never seen moves with the reference: the displacement stays.
    return sourceDisplacement;
  }

  // Asks the processor to fetch the entries predict() will read for that reference,
  // so that a piece's references wait for memory together rather than one by one.
  void prefetch(uint64_t sourceAt, uint32_t sourceDisplacement) const {
    __builtin_prefetch(&exact_[slot(targetOf(sourceAt, sourceDisplacement), exactBits)]);
  }

  // Records what the reference became in the output.
  void learn(uint64_t sourceAt, uint32_t sourceDisplacement, uint64_t outputAt, uint32_t outputDisplacement) {
    const uint64_t oldTarget = targetOf(sourceAt, sourceDisplacement);
    const uint64_t newTarget = targetOf(outputAt, outputDisplacement);
    exact_[slot(oldTarget, exactBits)] = {oldTarget, newTarget};
    const uint64_t page = oldTarget >> pageShift;
    pages_[slot(page, pageBits)] = {page, newTarget - oldTarget};
  }

 private:
  static constexpr int exactBits = 16;
  static constexpr int pageBits = 12;
  static constexpr int pageShift = 12;  // 4 KiB pages of targets
  static constexpr uint64_t hashFactor = 0x9E3779B97F4A7C15;

  struct Entry {
    uint64_t key;
    uint64_t value;
  };

  static size_t slot(uint64_t key, int bits) { return static_cast<size_t>((key * hashFactor) >> (64 - bits)); }
  static uint64_t targetOf(uint64_t at, uint32_t displacement) {
    return at + referenceSize + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(displacement)));
  }

  // An empty slot holds a key that hashes to another slot, so no lookup ever
  // matches it and no flag is needed beside the entry.
  static std::vector<Entry> emptyTable(int bits);

  std::vector<Entry> exact_;
  std::vector<Entry> pages_;
};

}  // namespace quillmere::format2
