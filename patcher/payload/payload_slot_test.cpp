// The payload slot's numbers are untrusted: the added payload is taken only where the
// loader mapped the image.
#include "patcher/payload/payload_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace quillmere {
namespace {

// Each offset counts from the slot, so 0x3F00 gives 0x1100 + 0x3F00 = 0x5000, the second segment's
// first byte. Exactly 0x1000 bytes fit from there; 0x1001 do not. Ends are exclusive: 0x2F00 plus
// 0x100 stops at 0x3000 and is taken.
TEST(PayloadSlotTest, TheAddedPayloadMustLieInsideOneMappedRange) {
  // Two segments with a gap between them, as a Linux image has.
  const std::array<AddressRange, 2> mapped = {AddressRange{0x1000, 0x3000}, AddressRange{0x5000, 0x6000}};
  constexpr uint64_t slot = 0x1100;
  // Added to the start 0x1120 this size wraps to 0x111F, which looks like an end inside the first
  // segment. The size is therefore compared with the room left, 0x3000 - 0x1120, and refused.
  constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
  struct {
    const char* name;
    int64_t offset;
    uint64_t size;
    bool taken;
  } cases[] = {
      {"inside the slot's own segment", 0x100, 0x20, true},
      {"in another segment, to its last byte", 0x3F00, 0x1000, true},
      {"ending where its segment ends", 0x1E00, 0x100, true},
      {"one byte past its segment", 0x3F00, 0x1001, false},
      {"across the gap", 0x1E00, 0x300, false},
      {"in the gap", 0x2000, 0x10, false},
      {"far away", int64_t{1} << 40, 100, false},
      {"before the image", -0x200, 0x10, false},
      {"a size past every range", 0x20, most, false},
      {"a start that wraps round", std::numeric_limits<int64_t>::min(), 0x10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto range = addedPayloadRange(slot, PayloadSlot{c.offset, c.size, 0}, mapped);
    // Fatal on a mismatch, since the lines below dereference the range.
    ASSERT_EQ(range.has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(range->begin, slot + static_cast<uint64_t>(c.offset));
      EXPECT_EQ(range->end - range->begin, c.size);
    }
  }
  // With no mapped ranges even the first case's slot is refused.
  EXPECT_FALSE(addedPayloadRange(slot, PayloadSlot{0x100, 0x20, 0}, {}).has_value());
}

// Static storage places the array in the program's image, unlike the stack or heap.
const std::array<uint8_t, 64> inThisImage{1};

TEST(PayloadSlotTest, TheProgramsOwnImageHoldsItsData) {
  const std::vector<AddressRange> mapped = mappedRangesOfImageHolding(inThisImage.data());
  ASSERT_FALSE(mapped.empty());
  const auto address = reinterpret_cast<uintptr_t>(inThisImage.data());
  // Offset 0 makes the array both slot and payload.
  const auto range = addedPayloadRange(address, PayloadSlot{0, inThisImage.size(), 0}, mapped);
  ASSERT_TRUE(range.has_value());
  EXPECT_FALSE(addedPayloadRange(address, PayloadSlot{int64_t{1} << 44, 1, 0}, mapped).has_value());
  EXPECT_TRUE(mappedRangesOfImageHolding(reinterpret_cast<const void*>(uintptr_t{16})).empty());
}

}  // namespace
}  // namespace quillmere
