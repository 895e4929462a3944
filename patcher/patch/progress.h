// How long reads and writes tell how far they have come.
#pragma once

#include <cstdint>
#include <functional>

namespace quillmere {

// Called with the bytes done so far out of `total`, as the work goes on; an empty
// callback is never called.
using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

}  // namespace quillmere
