#include "patcher/patch/format2/reference_prediction.h"

namespace quillmere::format2 {

bool opensReferenceAt(std::span<const uint8_t> source, uint64_t q) {
  auto before = [&](uint64_t back) -> uint8_t { return q >= back ? source[q - back] : 0; };
  return opensReference(before(3), before(2), before(1));
}

ReferencePredictor::ReferencePredictor() : exact_(emptyTable(exactBits)), pages_(emptyTable(pageBits)) {}

std::vector<ReferencePredictor::Entry> ReferencePredictor::emptyTable(int bits) {
  // Key 0 goes to slot 0 and key 1 to another (its hash's top bits are not zero).
  static_assert((hashFactor >> 48) != 0 && (hashFactor >> 52) != 0);
  std::vector<Entry> table(size_t{1} << bits, Entry{0, 0});
  table[0].key = 1;
  return table;
}

}  // namespace quillmere::format2
