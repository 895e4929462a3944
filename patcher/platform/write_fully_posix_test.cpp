#include "patcher/platform/write_fully_posix.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere::posix {
namespace {

// Each row: what successive write calls answer (bytes taken, or -errno), and the
// result expected. The loop may never ask more than the answers given.
TEST(WriteFullyTest, RetriesShortWritesAndInterruptionsButNotAWriteThatTakesNothing) {
  struct Case {
    const char* name;
    std::vector<ssize_t> answers;
    int expected;
  } cases[] = {
      {"one write", {10}, 0},
      {"short writes", {3, 3, 4}, 0},
      {"interrupted", {-EINTR, 10}, 0},
      {"disk full", {4, -ENOSPC}, ENOSPC},
      {"nothing taken", {0}, EIO},
      {"nothing taken after some", {6, 0}, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data(10, 'x');
    size_t calls = 0;
    const int result = writeFully(data, [&](const uint8_t*, size_t) -> ssize_t {
      if (calls >= c.answers.size()) {
        ADD_FAILURE() << "asked again after its last answer";
        errno = EBADF;
        return -1;
      }
      const ssize_t answer = c.answers[calls++];
      if (answer >= 0) return answer;
      errno = static_cast<int>(-answer);
      return -1;
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(calls, c.answers.size());
  }
}

}  // namespace
}  // namespace quillmere::posix
