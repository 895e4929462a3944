// A streaming zlib (RFC 1950) decompressor reading from memory.
//
// Its errors read the same on every platform:
//   "zlib: invalid header"                  a bad or unsupported two-byte header
//   "zlib: invalid checksum"                the Adler-32 trailer does not match
//   "flate: corrupt input before offset N"  bad deflate data, N bytes into the body
//   "unexpected EOF"                        the compressed data is cut short (also
//                                           when it is empty)
//   "EOF"                                   the decompressed data has simply ended
// Every byte decompressed before an error is handed over first; the error comes on
// the read that needs more, so nothing past what the caller consumes is examined.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "patcher/platform/result.h"

namespace quillmere {

class InflateReader {
 public:
  explicit InflateReader(std::span<const uint8_t> compressed);
  ~InflateReader();
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  // At least one byte (when `out` is not empty), or an error; errEOF() at the clean end.
  Result<size_t> read(std::span<uint8_t> out);

  // The compressed bytes that follow the end of the zlib stream (its checksum read),
  // once read() has reached that end; 0 before.
  uint64_t bytesAfterEnd() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::span<const uint8_t> input_;
  std::optional<Error> failure_;  // reported once the bytes before it are taken
  bool ended_ = false;            // the stream's end and checksum were read
};

}  // namespace quillmere
