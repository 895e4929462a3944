// Adds with references predicted over whole files in memory: the writer's side of
// the engine's predictor (patcher/patch/format2/reference_prediction.h), and a plain rebuild
// of such an add for the tools' own checks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patcher/patch/format2/reference_prediction.h"

namespace quillmere::format2 {

// Calls `found(i)` for each reference an add with references predicted finds over
// source[position, position + length), in order, by the place i in the add: each
// opened by the three source bytes before it and lying wholly within the add, the
// search going on after it.
template <typename Found>
void forEachReference(std::span<const uint8_t> source, uint64_t position, uint64_t length, Found&& found) {
  for (uint64_t i = 0; i + referenceSize <= length;) {
    if (opensReferenceAt(source, position + i)) {
      found(i);
      i += referenceSize;
    } else {
      ++i;
    }
  }
}

inline uint32_t littleEndian32(std::span<const uint8_t> bytes, uint64_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// Hands put(difference), byte by byte, what an add with references predicted needs to
// turn source[position, position + target.size()) into `target`, written at
// `outputAt`; `predictor` learns the add's references. Nothing the size of the add is
// held: an add can cover most of a large file.
template <typename Put>
void forEachPredictedDifference(std::span<const uint8_t> source, uint64_t position, std::span<const uint8_t> target,
                                uint64_t outputAt, ReferencePredictor& predictor, Put&& put) {
  uint64_t k = 0;  // the differences handed out so far
  forEachReference(source, position, target.size(), [&](uint64_t i) {
    for (; k < i; ++k) put(static_cast<uint8_t>(target[k] - source[position + k]));
    const uint32_t displacement = littleEndian32(source, position + i);
    const uint32_t predicted = predictor.predict(position + i, displacement, outputAt + i);
    for (uint64_t j = 0; j < referenceSize; ++j) put(static_cast<uint8_t>(target[i + j] - (predicted >> (8 * j))));
    predictor.learn(position + i, displacement, outputAt + i, littleEndian32(target, i));
    k = i + referenceSize;
  });
  for (; k < target.size(); ++k) put(static_cast<uint8_t>(target[k] - source[position + k]));
}

// Appends to `differences` what an add with references predicted needs to turn
// source[position, position + target.size()) into `target`, written at `outputAt`;
// `predictor` learns the add's references.
void appendPredictedDifferences(std::span<const uint8_t> source, uint64_t position, std::span<const uint8_t> target,
                                uint64_t outputAt, ReferencePredictor& predictor, std::vector<uint8_t>& differences);

// Appends to `out` what an add with references predicted writes over
// source[position, position + differences.size()) at `outputAt`.
void appendPredictedAdd(std::span<const uint8_t> source, uint64_t position, std::span<const uint8_t> differences,
                        uint64_t outputAt, ReferencePredictor& predictor, std::vector<uint8_t>& out);

}  // namespace quillmere::format2
