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
