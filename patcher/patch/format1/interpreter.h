// The version-1 interpreter: what apply() runs between opening the files and
// checking the output.
#pragma once

#include <cstdint>

#include "patcher/patch/container.h"
#include "patcher/patch/hashing_sink.h"
#include "patcher/patch/source_window.h"

namespace quillmere::format1 {

// Runs a version-1 body's operation stream (format1::Reader) up to opEnd, copies
// through `source` and literal bytes into `sink`; `written` counts the bytes appended.
// Errors pass unchanged: the reader's, the source's and the sink's.
Result<void> runOperations(const PatchHeader& header, SourceWindow& source, HashingSink& sink, uint64_t& written);

}  // namespace quillmere::format1
