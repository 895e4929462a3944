/*
 * Makes one of four parts throw and counts the others, to show that the exception waits for them.
 */
#include "tools/qlpatch/common/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace quillmere {
namespace {

TEST(WorkersTest, AnExceptionInAnyPartIsThrownAgainOnceAllHaveReturned) {
  // The first and the last of parts 0 to 3.
  for (const size_t failing : {size_t{0}, size_t{3}}) {
    std::atomic<int> returned{0};
    EXPECT_THROW(onEachPart(4,
                            [&](size_t part) {
                              if (part == failing) throw std::bad_alloc();
                              ++returned;
                            }),
                 std::bad_alloc);
    // The failing part throws before it counts, leaving 4 - 1.
    EXPECT_EQ(returned, 3);
  }
}

}  // namespace
}  // namespace quillmere
