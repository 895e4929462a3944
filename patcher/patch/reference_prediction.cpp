#include "patcher/patch/reference_prediction.h"

#include <array>

namespace quillmere {
namespace {

constexpr int exactBits = 16;
constexpr int pageBits = 12;
constexpr int pageShift = 12;  // 4 KiB pages of targets
constexpr uint64_t hashFactor = 0x9E3779B97F4A7C15;

size_t slot(uint64_t key, int bits) { return static_cast<size_t>((key * hashFactor) >> (64 - bits)); }

uint64_t signExtended(uint32_t displacement) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(displacement)));
}

// Opcodes followed by a ModRM byte that, at 00 reg 101, address memory relative to
// the next instruction with no immediate after the displacement: add, or, and, sub,
// xor, cmp, movsxd, test, xchg, mov, lea, and FF's call, jmp and push.
constexpr std::array<uint8_t, 23> oneByteOpcodes = {0x01, 0x03, 0x09, 0x0B, 0x21, 0x23, 0x29, 0x2B,
                                                    0x31, 0x33, 0x38, 0x39, 0x3A, 0x3B, 0x63, 0x85,
                                                    0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xFF};
// The same after 0F: SSE moves and arithmetic, movzx and movsx.
constexpr std::array<uint8_t, 19> twoByteOpcodes = {0x10, 0x11, 0x28, 0x29, 0x2E, 0x2F, 0x54, 0x57, 0x58, 0x59,
                                                    0x5A, 0x5C, 0x5E, 0x6F, 0x7F, 0xB6, 0xB7, 0xBE, 0xBF};

template <size_t N>
constexpr std::array<bool, 256> membership(const std::array<uint8_t, N>& members) {
  std::array<bool, 256> table{};
  for (uint8_t member : members) table[member] = true;
  return table;
}

constexpr std::array<bool, 256> isOneByteOpcode = membership(oneByteOpcodes);
constexpr std::array<bool, 256> isTwoByteOpcode = membership(twoByteOpcodes);

}  // namespace

bool opensReference(uint8_t third, uint8_t second, uint8_t first) {
  if (first == 0xE8 || first == 0xE9) return true;
  if (second == 0x0F && (first & 0xF0) == 0x80) return true;
  if ((first & 0xC7) != 0x05) return false;
  return isOneByteOpcode[second] || (third == 0x0F && isTwoByteOpcode[second]);
}

bool opensReferenceAt(std::span<const uint8_t> source, uint64_t q) {
  auto before = [&](uint64_t back) -> uint8_t { return q >= back ? source[q - back] : 0; };
  return opensReference(before(3), before(2), before(1));
}

ReferencePredictor::ReferencePredictor()
    : exact_(size_t{1} << exactBits), pages_(size_t{1} << pageBits), exactFilled_(size_t{1} << exactBits),
      pagesFilled_(size_t{1} << pageBits) {}

// Addresses are taken in the file's own terms: a reference's target is where its
// displacement points from the end of the reference, in the source for the old
// target and in the output for the new one, all modulo 2^64.
uint32_t ReferencePredictor::predict(uint64_t sourceAt, uint32_t sourceDisplacement, uint64_t outputAt) const {
  const uint64_t sourceEnd = sourceAt + referenceSize;
  const uint64_t outputEnd = outputAt + referenceSize;
  const uint64_t oldTarget = sourceEnd + signExtended(sourceDisplacement);
  const size_t exact = slot(oldTarget, exactBits);
  if (exactFilled_[exact] && exact_[exact].key == oldTarget) {
    return static_cast<uint32_t>(exact_[exact].value - outputEnd);
  }
  const uint64_t page = oldTarget >> pageShift;
  const size_t paged = slot(page, pageBits);
  if (pagesFilled_[paged] && pages_[paged].key == page) {
    return static_cast<uint32_t>(oldTarget + pages_[paged].value - outputEnd);
  }
  // A target never seen moves with the reference: the displacement stays.
  return sourceDisplacement;
}

void ReferencePredictor::prefetch(uint64_t sourceAt, uint32_t sourceDisplacement) const {
  const uint64_t oldTarget = sourceAt + referenceSize + signExtended(sourceDisplacement);
  __builtin_prefetch(&exact_[slot(oldTarget, exactBits)]);
}

void ReferencePredictor::learn(uint64_t sourceAt, uint32_t sourceDisplacement, uint64_t outputAt,
                               uint32_t outputDisplacement) {
  const uint64_t oldTarget = sourceAt + referenceSize + signExtended(sourceDisplacement);
  const uint64_t newTarget = outputAt + referenceSize + signExtended(outputDisplacement);
  const size_t exact = slot(oldTarget, exactBits);
  exact_[exact] = {oldTarget, newTarget};
  exactFilled_[exact] = true;
  const uint64_t page = oldTarget >> pageShift;
  const size_t paged = slot(page, pageBits);
  pages_[paged] = {page, newTarget - oldTarget};
  pagesFilled_[paged] = true;
}

}  // namespace quillmere
