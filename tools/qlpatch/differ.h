// Finding the long runs the Spanish executable shares with the French one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillmere {

// One step of the output: copy `length` source bytes from `sourceOffset`, or, when
// `isCopy` is false, insert `length` target bytes starting at `targetOffset`.
struct DeltaStep {
  bool isCopy = false;
  uint64_t sourceOffset = 0;
  uint64_t targetOffset = 0;
  uint64_t length = 0;
};

// Steps that rebuild `target` from `source`. A block-hashing matcher: every aligned
// block of the source is indexed, the target is scanned with a rolling hash, and each
// hit is verified and extended both ways; content that moved (strings of another
// length shift everything after them) is found wherever it lies.
std::vector<DeltaStep> computeDelta(std::span<const uint8_t> source,
                                    std::span<const uint8_t> target);

}  // namespace quillmere
