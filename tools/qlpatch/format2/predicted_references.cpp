/*
 * Rebuilds an add's output from its differences, and makes those differences from a known target.
 * Both directions find references in the source alone and call predict, then learn, for each, so
 * their predictions match. The predictor is the caller's and carries over between adds, so both
 * sides must take the adds in the same order.
 */
#include "tools/qlpatch/format2/predicted_references.h"

namespace quillmere::format2 {
namespace {

// The bytes the add's differences go to: the source's, with each reference's
// predicted displacement in place of its own; `outputOf(i)` gives the output's
// displacement at place i, for learning once it is known.
template <typename Output>
std::vector<uint8_t> predictedBase(std::span<const uint8_t> source, uint64_t position, uint64_t length,
                                   uint64_t outputAt, ReferencePredictor& predictor, Output&& output) {
  std::vector<uint8_t> base(source.begin() + static_cast<std::ptrdiff_t>(position),
                            source.begin() + static_cast<std::ptrdiff_t>(position + length));
  forEachReference(source, position, length, [&](uint64_t i) {
    const uint32_t displacement = littleEndian32(source, position + i);
    const uint32_t predicted = predictor.predict(position + i, displacement, outputAt + i);
    // Must come before output(), which reads these four bytes back from base to work out the
    // displacement to learn.
    for (uint64_t j = 0; j < referenceSize; ++j) base[i + j] = static_cast<uint8_t>(predicted >> (8 * j));
    predictor.learn(position + i, displacement, outputAt + i, output(i, base));
  });
  return base;
}

}  // namespace

void appendPredictedDifferences(std::span<const uint8_t> source, uint64_t position, std::span<const uint8_t> target,
                                uint64_t outputAt, ReferencePredictor& predictor, std::vector<uint8_t>& differences) {
  forEachPredictedDifference(source, position, target, outputAt, predictor,
                             [&](uint8_t difference) { differences.push_back(difference); });
}

void appendPredictedAdd(std::span<const uint8_t> source, uint64_t position, std::span<const uint8_t> differences,
                        uint64_t outputAt, ReferencePredictor& predictor, std::vector<uint8_t>& out) {
  const std::vector<uint8_t> base =
      predictedBase(source, position, differences.size(), outputAt, predictor,
                    [&](uint64_t i, const std::vector<uint8_t>& predicted) {
                      uint32_t value = 0;
                      for (uint64_t j = 0; j < referenceSize; ++j) {
                        // The cast drops each byte's carry before the shift: predicted 0xFF plus
                        // difference 0x02 gives 0x01 and leaves the next byte alone, undoing the
                        // writer's bytewise subtraction.
                        value |= uint32_t{static_cast<uint8_t>(predicted[i + j] + differences[i + j])} << (8 * j);
                      }
                      return value;
                    });
  // At a reference this repeats the sum made above, so the bytes written are the displacement
  // learned.
  for (size_t i = 0; i < base.size(); ++i) out.push_back(static_cast<uint8_t>(base[i] + differences[i]));
}

}  // namespace quillmere::format2
