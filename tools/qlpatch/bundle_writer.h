// Writing a bundle: several patch containers, each named by the release it is for,
// in the format the installer reads (FORMAT.md beside the engine).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillmere {

struct BundleEntry {
  std::string label;                  // checked with isValidLabel() by the caller
  std::span<const uint8_t> container;  // a whole QLPATCH1 container
};

// The magic, the entry count, then each entry's label and container with their
// lengths, in the given order.
std::vector<uint8_t> encodeBundle(std::span<const BundleEntry> entries);

}  // namespace quillmere
