// Work shared out among the machine's cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace quillmere {

// The count workerThreads() gives instead of the machine's, when not 0: for the tests
// that prove the results do not depend on it.
inline std::atomic<size_t> workerThreadsOverride{0};

// Every core the machine has, up to eight (two where it tells none). Work shared out
// this way is cut into the same pieces whatever the count, so what it makes does not
// depend on the machine.
inline size_t workerThreads() {
  if (const size_t forced = workerThreadsOverride.load(); forced > 0) return forced;
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
}

// Runs work() on `count` threads at once, this one among them, and returns once every
// one has returned.
template <typename Work>
void onThreads(size_t count, const Work& work) {
  std::vector<std::jthread> helpers;
  helpers.reserve(count > 0 ? count - 1 : 0);
  for (size_t i = 1; i < count; ++i) helpers.emplace_back([&work] { work(); });
  work();
}

}  // namespace quillmere
