// Where the system's loader mapped the program's own image, so that an address read
// from the image itself (the payload slot's) is checked before anything is read there.
#pragma once

#include <cstdint>
#include <vector>

namespace quillmere {

// The addresses [begin, end).
struct AddressRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The ranges mapped for the image (the executable or library) that holds `address`:
// on Linux its loadable segments, each on its own (there may be gaps between them);
// on Windows the whole image, SizeOfImage bytes from its base. Empty when no image
// holds `address`.
std::vector<AddressRange> mappedRangesOfImageHolding(const void* address);

}  // namespace quillmere
