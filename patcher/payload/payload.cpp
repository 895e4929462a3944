#include "patcher/payload/payload.h"

#include "patcher/payload/payload_slot.h"

// The labels are defined by the generated data unit around the slot and the container.
extern "C" const uint8_t quillmere_payload_slot[];
extern "C" const uint8_t quillmere_payload_begin[];
extern "C" const uint8_t quillmere_payload_end[];

namespace quillmere {

std::span<const uint8_t> patchPayload() {
  const PayloadSlot slot = decodePayloadSlot({quillmere_payload_slot, payloadSlotSize});
  if (slot.addedSize == 0) return {quillmere_payload_begin, quillmere_payload_end};
  // The added payload lies in the same image, as mapped by the system's loader, at the
  // distance qlpatch recorded from the slot. A slot that points anywhere else gives no
  // payload at all, which reads as a damaged patch before anything is asked.
  const std::vector<AddressRange> mapped = mappedRangesOfImageHolding(quillmere_payload_slot);
  const auto added = addedPayloadRange(reinterpret_cast<uintptr_t>(quillmere_payload_slot), slot, mapped);
  if (!added) return {};
  return {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(added->begin)),
          static_cast<size_t>(added->end - added->begin)};
}

}  // namespace quillmere
