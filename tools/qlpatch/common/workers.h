// Work shared out among the machine's cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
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

// Runs work(0) to work(count - 1) at once, each on a thread of its own (work(0) on this
// one), and returns once every one has returned. An exception thrown by any of them
// (std::bad_alloc, when memory runs out) is thrown again here once all have returned,
// the first part's first, instead of ending the process. A part for which no thread
// can be started (the address space running out) runs on this thread, after work(0).
template <typename Work>
void onEachPart(size_t count, const Work& work) {
  std::vector<std::exception_ptr> thrown(count);
  const auto run = [&work, &thrown](size_t part) {
    try {
      work(part);
    } catch (...) {
      thrown[part] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> others;
    others.reserve(count > 0 ? count - 1 : 0);
    size_t started = 1;
    try {
      for (; started < count; ++started) others.emplace_back(run, started);
    } catch (const std::system_error&) {
    }
    if (count > 0) run(0);
    for (size_t part = started; part < count; ++part) run(part);
  }
  for (const std::exception_ptr& exception : thrown) {
    if (exception) std::rethrow_exception(exception);
  }
}

// Runs work() on `count` threads at once, this one among them, and returns once every
// one has returned.
template <typename Work>
void onThreads(size_t count, const Work& work) {
  onEachPart(count, [&work](size_t) { work(); });
}

}  // namespace quillmere
