/*
 * Turns decoded operations into bytes in the sink: copies read the source at an absolute offset,
 * and literals are pulled from the same Reader that then yields the next operation.
 */
#include "patcher/patch/format1/interpreter.h"

#include "patcher/patch/format1/reader.h"

namespace quillmere::format1 {

Result<void> runOperations(const PatchHeader& header, SourceWindow& source, HashingSink& sink, uint64_t& written) {
  Reader reader(header.body);
  for (;;) {
    auto operation = reader.next();
    if (!operation) return operation.error();
    if (operation->code == opEnd) return success();
    const Result<void> done =
        operation->code == opCopy
            ? copyFromSource(source, operation->offset, operation->length, sink)
            : copyFromStream(operation->length, sink, [&](uint64_t n) { return reader.take(n); });
    if (!done) return done.error();
    // Reached only when the operation succeeded, so a failed one is not counted.
    written = addSaturating(written, operation->length);
  }
}

}  // namespace quillmere::format1
