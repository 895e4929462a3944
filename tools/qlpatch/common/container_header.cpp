/*
 * Puts a fixed-size header in front of a ready body and fills its fields in order: magic, source
 * digest and size, target digest and size. An optional check sees the whole container before it is
 * returned, and either stops it or supplies the final source digest.
 */
#include "tools/qlpatch/common/container_header.h"

#include <algorithm>

#include "patcher/patch/container.h"

namespace quillmere {

// Returns the position after the eight bytes, so the next field can follow on.
uint8_t* putBigEndian64(uint8_t* at, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(value >> shift);
  return at;
}

Result<std::vector<uint8_t>> sealContainer(std::string_view magic, std::vector<uint8_t> body,
                                           std::span<const uint8_t> source, std::span<const uint8_t> target,
                                           const Digest& fromHash, const Digest& toHash, const ContainerCheck& check) {
  std::vector<uint8_t> container = std::move(body);
  container.insert(container.begin(), containerHeaderSize, 0);
  // Taken after the insert, which may move the buffer.
  uint8_t* at = container.data();
  at = std::copy(magic.begin(), magic.end(), at);
  uint8_t* const fromHashField = at;
  at = std::copy(fromHash.begin(), fromHash.end(), at);
  at = putBigEndian64(at, source.size());
  at = std::copy(toHash.begin(), toHash.end(), at);
  putBigEndian64(at, target.size());
  if (check) {
    auto found = check(container);
    if (!found) return found.error();
    // The check ran with `fromHash` in place; the digest it returned now replaces it.
    std::copy(found->begin(), found->end(), fromHashField);
  }
  return container;
}

}  // namespace quillmere
