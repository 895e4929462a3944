/*
 * Inflates zlib data held in memory, a piece per read(). Each call points zlib at the caller's
 * buffer, feeds it input and loops until there is output or an error. The outcome that ends the
 * stream is kept in failure_: if bytes came with it they are returned first, and later non-empty
 * reads get the error.
 */
#include "patcher/patch/inflate_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace quillmere {

struct InflateReader::State {
  z_stream stream{};
  bool initialised = false;
};

namespace {

Error decompressorError(const z_stream& stream, int code) {
  const char* message = stream.msg != nullptr ? stream.msg : "";
  // A preset dictionary counts as a header fault.
  if (code == Z_NEED_DICT || std::strcmp(message, "incorrect header check") == 0 ||
      std::strcmp(message, "unknown compression method") == 0 ||
      std::strcmp(message, "invalid window size") == 0) {
    return Error("zlib: invalid header");
  }
  if (std::strcmp(message, "incorrect data check") == 0) return Error("zlib: invalid checksum");
  if (code == Z_MEM_ERROR) return Error("zlib: out of memory");
  return Error("flate: corrupt input before offset " + std::to_string(stream.total_in));
}

}  // namespace

InflateReader::InflateReader(std::span<const uint8_t> compressed)
    : state_(std::make_unique<State>()), input_(compressed) {
  if (inflateInit(&state_->stream) != Z_OK) {
    failure_ = Error("zlib: out of memory");
    return;
  }
  state_->initialised = true;
}

InflateReader::~InflateReader() {
  if (state_->initialised) inflateEnd(&state_->stream);
}

Result<size_t> InflateReader::read(std::span<uint8_t> out) {
  if (failure_) return *failure_;
  if (out.empty()) return size_t{0};
  z_stream& stream = state_->stream;
  const auto outSize = static_cast<uInt>(std::min<size_t>(out.size(), std::numeric_limits<uInt>::max()));
  stream.next_out = out.data();
  stream.avail_out = outSize;
  for (;;) {
    if (stream.avail_in == 0 && !input_.empty()) {
      // zlib counts input in a uInt, so longer input is fed in slices.
      const size_t n = std::min<size_t>(input_.size(), std::numeric_limits<uInt>::max());
      stream.next_in = const_cast<Bytef*>(input_.data());
      stream.avail_in = static_cast<uInt>(n);
      input_ = input_.subspan(n);
    }
    const int code = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = outSize - stream.avail_out;
    // This cannot spin: once the input is used up, the next call makes no progress and gives
    // Z_BUF_ERROR.
    if (code == Z_OK && produced == 0) continue;  // input taken, nothing out yet
    if (code == Z_STREAM_END) {
      failure_ = errEOF();
      ended_ = true;
    } else if (code == Z_BUF_ERROR && stream.avail_in == 0 && input_.empty()) {
      failure_ = errUnexpectedEOF();
    } else if (code != Z_OK) {
      failure_ = decompressorError(stream, code);
    }
    if (produced > 0) return produced;
    return *failure_;
  }
}

uint64_t InflateReader::bytesAfterEnd() const {
  // Input already passed to zlib but unused is in avail_in; the rest is still in input_.
  return ended_ ? state_->stream.avail_in + input_.size() : 0;
}

}  // namespace quillmere
