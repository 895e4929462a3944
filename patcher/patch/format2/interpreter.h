// The version-2 interpreter: what apply() runs between opening the files and
// checking the output.
#pragma once

#include <cstdint>

#include "patcher/patch/container.h"
#include "patcher/patch/hashing_sink.h"
#include "patcher/patch/source_window.h"

namespace quillmere::format2 {

// Runs a version-2 body (format2::Reader, its copies checked against the header's
// source size) to its end operation and the streams' ends, into `sink`; `written`
// counts the bytes appended. Every fault of the body is errPatchDamaged() itself; an
// operation longer than what is left of the header's target size fails verification
// before a byte of it is written.
Result<void> runOperations(const PatchHeader& header, SourceWindow& source, HashingSink& sink, uint64_t& written);

}  // namespace quillmere::format2
