#include "patcher/platform/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere {
namespace {

constexpr uint32_t sharingViolation = 32;
constexpr uint32_t notFound = 2;

// Each row: the codes successive attempts give; the result, the number of attempts
// and the total wait expected.
TEST(RetryTest, TransientFailuresAreTriedAgainWithinTheBudget) {
  // More codes than the budget can use up. 2000 / 50 allows 40 waits, and the first attempt comes
  // before any wait, which makes 41 attempts; a total of exactly 2000 is still within the budget.
  const std::vector<uint32_t> alwaysHeld(100, sharingViolation);
  struct Case {
    const char* name;
    std::vector<uint32_t> codes;
    uint32_t result;
    size_t attempts;
    uint32_t waited;
  } cases[] = {
      {"at once", {0}, 0, 1, 0},
      {"released after a moment", {sharingViolation, sharingViolation, 0}, 0, 3, 100},
      {"another failure is reported at once", {notFound}, notFound, 1, 0},
      {"a transient one, then another", {sharingViolation, notFound}, notFound, 2, 50},
      {"held throughout: about 2 s, then the error", alwaysHeld, sharingViolation, 41, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t attempts = 0;
    uint32_t waited = 0;
    // `at` throws if the loop asks for more attempts than the row has codes.
    const uint32_t result = retryWhileTransient(
        RetryBudget{50, 2000}, [&] { return c.codes.at(attempts++); },
        [](uint32_t code) { return code == sharingViolation; }, [&](uint32_t ms) { waited += ms; });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(waited, c.waited);
  }
}

// A move refused with "access denied" is waited on only when no read-only mark explains
// it: not the moved file's, nor that of the destination it replaces.
TEST(RetryTest, AReadOnlyMarkOnEitherFileIsNoPassingLock) {
  EXPECT_TRUE(deniedMoveMayPass(false, Replaces::destination, false));
  EXPECT_FALSE(deniedMoveMayPass(true, Replaces::destination, false));
  EXPECT_FALSE(deniedMoveMayPass(false, Replaces::destination, true));
  EXPECT_TRUE(deniedMoveMayPass(false, Replaces::nothing, true));  // a destination not replaced is no matter
  EXPECT_FALSE(deniedMoveMayPass(true, Replaces::nothing, false));
}

}  // namespace
}  // namespace quillmere
