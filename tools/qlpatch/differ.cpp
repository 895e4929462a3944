#include "tools/qlpatch/differ.h"

#include <algorithm>
#include <bit>

namespace quillmere {
namespace {

constexpr size_t blockSize = 32;
// Shorter copies cost more in the stream than the literal bytes they replace.
constexpr size_t minimumMatch = 24;
constexpr uint64_t multiplier = 0x100000001B3ULL;
constexpr uint32_t noEntry = UINT32_MAX;

// A polynomial hash of `blockSize` bytes that rolls one byte at a time.
class RollingHash {
 public:
  RollingHash() {
    for (size_t i = 0; i + 1 < blockSize; ++i) topPower_ *= multiplier;
  }
  uint64_t of(const uint8_t* bytes) const {
    uint64_t hash = 0;
    for (size_t i = 0; i < blockSize; ++i) hash = hash * multiplier + bytes[i] + 1;
    return hash;
  }
  uint64_t roll(uint64_t hash, uint8_t out, uint8_t in) const {
    return (hash - (out + 1ULL) * topPower_) * multiplier + in + 1;
  }

 private:
  uint64_t topPower_ = 1;
};

// Source block positions by hash, open addressing; block numbers fit 32 bits for
// sources up to 128 GiB.
class BlockIndex {
 public:
  BlockIndex(std::span<const uint8_t> source, const RollingHash& hasher) {
    const size_t blocks = source.size() / blockSize;
    const size_t capacity = std::bit_ceil(std::max<size_t>(blocks * 2, 16));
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{0, noEntry});
    for (size_t b = 0; b < blocks; ++b) {
      const uint64_t hash = hasher.of(source.data() + b * blockSize);
      size_t i = hash & mask_;
      while (slots_[i].block != noEntry) {
        if (slots_[i].hash == hash) break;  // keep the first block with this content
        i = (i + 1) & mask_;
      }
      if (slots_[i].block == noEntry) slots_[i] = Slot{hash, static_cast<uint32_t>(b)};
    }
  }

  // The first source block with this hash, or noEntry.
  uint32_t find(uint64_t hash) const {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].block == noEntry) return noEntry;
      if (slots_[i].hash == hash) return slots_[i].block;
    }
  }

 private:
  struct Slot {
    uint64_t hash;
    uint32_t block;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

size_t matchForward(std::span<const uint8_t> source, size_t s, std::span<const uint8_t> target,
                    size_t t) {
  size_t n = 0;
  const size_t limit = std::min(source.size() - s, target.size() - t);
  while (n < limit && source[s + n] == target[t + n]) ++n;
  return n;
}

class StepList {
 public:
  void insert(uint64_t targetOffset, uint64_t length) {
    if (length > 0) steps_.push_back(DeltaStep{false, 0, targetOffset, length});
  }
  void copy(uint64_t sourceOffset, uint64_t length) {
    if (!steps_.empty() && steps_.back().isCopy &&
        steps_.back().sourceOffset + steps_.back().length == sourceOffset) {
      steps_.back().length += length;
      return;
    }
    steps_.push_back(DeltaStep{true, sourceOffset, 0, length});
  }
  std::vector<DeltaStep> take() { return std::move(steps_); }

 private:
  std::vector<DeltaStep> steps_;
};

}  // namespace

std::vector<DeltaStep> computeDelta(std::span<const uint8_t> source,
                                    std::span<const uint8_t> target) {
  StepList steps;
  const RollingHash hasher;
  const BlockIndex index(source, hasher);

  size_t literalStart = 0;  // target bytes not yet covered by a step
  size_t t = 0;
  // Where the source would continue after the last copy: content that follows a
  // small change usually resumes there, not on a block boundary.
  size_t expectedSource = 0;
  bool haveHash = false;
  uint64_t hash = 0;

  while (t + blockSize <= target.size()) {
    if (!haveHash) {
      hash = hasher.of(target.data() + t);
      haveHash = true;
    }
    size_t bestSource = 0;
    size_t bestLength = 0;
    const size_t expectedHere = expectedSource + (t - literalStart);
    if (expectedHere < source.size()) {
      bestLength = matchForward(source, expectedHere, target, t);
      bestSource = expectedHere;
    }
    if (bestLength < minimumMatch) {
      const uint32_t block = index.find(hash);
      if (block != noEntry) {
        const size_t s = static_cast<size_t>(block) * blockSize;
        const size_t length = matchForward(source, s, target, t);
        if (length > bestLength) {
          bestLength = length;
          bestSource = s;
        }
      }
    }
    if (bestLength >= minimumMatch) {
      // Extend backwards into the pending literal bytes.
      size_t back = 0;
      while (t - back > literalStart && bestSource - back > 0 &&
             source[bestSource - back - 1] == target[t - back - 1]) {
        ++back;
      }
      steps.insert(literalStart, t - back - literalStart);
      steps.copy(bestSource - back, bestLength + back);
      t += bestLength;
      literalStart = t;
      expectedSource = bestSource + bestLength;
      haveHash = false;
      continue;
    }
    if (t + blockSize < target.size()) hash = hasher.roll(hash, target[t], target[t + blockSize]);
    ++t;
    if (t + blockSize > target.size()) break;
  }
  // The tail shorter than a block: still worth a copy where the source continues.
  if (literalStart < target.size() && expectedSource < source.size()) {
    const size_t length = matchForward(source, expectedSource, target, literalStart);
    if (length >= minimumMatch || (length > 0 && literalStart + length == target.size())) {
      steps.copy(expectedSource, length);
      literalStart += length;
    }
  }
  steps.insert(literalStart, target.size() - literalStart);
  return steps.take();
}

}  // namespace quillmere
