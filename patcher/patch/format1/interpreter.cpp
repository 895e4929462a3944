#include "patcher/patch/format1/interpreter.h"

#include "patcher/patch/format1/reader.h"

namespace quillmere::format1 {
namespace {

Result<void> copyFromStream(Reader& reader, uint64_t length, HashingSink& sink) {
  while (length > 0) {
    auto bytes = reader.take(length);
    if (!bytes) return bytes.error();
    if (auto written = sink.write(*bytes); !written) return written.error();
    length -= bytes->size();
  }
  return success();
}

}  // namespace

Result<void> runOperations(const PatchHeader& header, SourceWindow& source, HashingSink& sink, uint64_t& written) {
  Reader reader(header.body);
  for (;;) {
    auto operation = reader.next();
    if (!operation) return operation.error();
    if (operation->code == opEnd) return success();
    if (operation->code == opCopy) {
      if (auto copied = copyFromSource(source, operation->offset, operation->length, sink); !copied) {
        return copied.error();
      }
    } else if (auto copied = copyFromStream(reader, operation->length, sink); !copied) {
      return copied.error();
    }
    written = addSaturating(written, operation->length);
  }
}

}  // namespace quillmere::format1
