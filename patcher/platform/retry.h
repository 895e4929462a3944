// Trying an operation again while it fails for a passing reason, within a bounded
// total wait. Pure policy: the attempt, the test of the reason and the wait are
// given, so that it is tested without a clock.
#pragma once

#include <cstdint>

namespace quillmere {

struct RetryBudget {
  uint32_t stepMilliseconds = 50;
  uint32_t totalMilliseconds = 2000;
};

// Calls attempt() (which returns 0 for success, else a failure code) until it
// succeeds, fails with a code that transient(code) rejects, or the waits between
// attempts, of one step each, would pass the total. Returns the last code.
template <typename Attempt, typename Transient, typename Wait>
uint32_t retryWhileTransient(RetryBudget budget, Attempt&& attempt, Transient&& transient, Wait&& wait) {
  uint32_t waited = 0;
  for (;;) {
    const uint32_t code = attempt();
    if (code == 0 || !transient(code) || waited + budget.stepMilliseconds > budget.totalMilliseconds) {
      return code;
    }
    wait(budget.stepMilliseconds);
    waited += budget.stepMilliseconds;
  }
}

// Whether an "access denied" refusal of a move may be a passing lock: not when the
// file moved, or a destination the move replaces, is marked read-only, since waiting
// never changes that (Windows refuses to replace a read-only file this way too).
enum class Replaces { nothing, destination };
inline bool deniedMoveMayPass(bool sourceReadOnly, Replaces replaces, bool destinationReadOnly) {
  return !sourceReadOnly && !(replaces == Replaces::destination && destinationReadOnly);
}

}  // namespace quillmere
