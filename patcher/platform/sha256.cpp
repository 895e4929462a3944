/*
 * Hashes one buffer by taking a Sha256 object through its whole life.
 */
#include "patcher/platform/sha256.h"

namespace quillmere {

Digest sha256Of(std::span<const uint8_t> data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

}  // namespace quillmere
