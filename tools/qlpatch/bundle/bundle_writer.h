// Writing a bundle: several patch containers, each named by the release it is for,
// in the format the installer reads (FORMAT.md beside the engine).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patcher/patch/bundle.h"

namespace quillmere {

struct BundleEntry {
  std::string label;                  // checked with isValidLabel() by the caller
  std::span<const uint8_t> container;  // a whole container, of either version
};

// The magic, the entry count, then each entry's label and container with their
// lengths, in the given order: a "QLBUNDL1" bundle. With earlier translations, a
// "QLBUNDL2" bundle: the same, then their count and each one's label, Spanish digest
// and size, and French digest, in the given order.
std::vector<uint8_t> encodeBundle(std::span<const BundleEntry> entries,
                                  std::span<const EarlierTranslation> earlier = {});

}  // namespace quillmere
