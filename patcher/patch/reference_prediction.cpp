#include "patcher/patch/reference_prediction.h"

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

}  // namespace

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
