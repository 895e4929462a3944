#include "patcher/payload/payload.h"

// Both labels are defined by the generated data unit around the container's bytes.
extern "C" const uint8_t quillmere_payload_begin[];
extern "C" const uint8_t quillmere_payload_end[];

namespace quillmere {

std::span<const uint8_t> patchPayload() {
  return {quillmere_payload_begin, quillmere_payload_end};
}

}  // namespace quillmere
