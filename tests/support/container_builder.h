// Building patch containers from operation lists, independently of qlpatch, so that
// each edge case of the engine is one row of a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/sha256.h"

namespace quillmere::testing {

using ByteVector = std::vector<uint8_t>;

ByteVector zlibCompress(const ByteVector& data);

namespace format1 {

// An uncompressed operation stream, written op by op.
class OperationStream {
 public:
  OperationStream& copy(uint64_t offset, uint64_t length);
  OperationStream& insert(std::string_view bytes);
  // An insert whose declared length differs from the bytes that follow.
  OperationStream& insertHeader(uint64_t length);
  OperationStream& end();
  OperationStream& code(uint8_t code);
  OperationStream& value(uint64_t value);
  OperationStream& raw(std::string_view bytes);
  const ByteVector& bytes() const { return bytes_; }

 private:
  ByteVector bytes_;
};

// The 88-byte header, field by field, under the magic "QLPATCH1", followed by `body`.
ByteVector makeContainer(const Digest& fromHash, uint64_t fromSize, const Digest& toHash, uint64_t toSize,
                         const ByteVector& body);

// A container whose header names `source` and `target` exactly, with `stream`
// compressed as its body.
ByteVector containerFor(std::string_view source, std::string_view target, const OperationStream& stream);

}  // namespace format1

namespace format2 {

// A version-2 body, written stream by stream: the kinds (a byte each), the copies'
// lengths and steps, the literals' lengths (numbers of seven bits a byte), the
// differences and the literal bytes, each zlib-compressed by body().
class Body {
 public:
  enum Stream { kinds, copyLengths, steps, literalLengths, differences, literals, count };
  // An operation; `step` is the source position's step from the previous copy's end.
  Body& copy(int64_t step, uint64_t length);
  Body& add(int64_t step, std::string_view differences);
  Body& literal(std::string_view bytes);
  Body& end();
  // A raw number, or raw bytes, in one stream.
  Body& number(Stream stream, uint64_t value);
  Body& bytes(Stream stream, std::string_view bytes);
  // The six lengths and the six compressed streams.
  ByteVector body() const;
  // The same with the streams' compressed forms given.
  static ByteVector sections(const std::vector<ByteVector>& compressed);
  const ByteVector& stream(Stream stream) const { return streams_[stream]; }

 private:
  ByteVector streams_[count];
};

// The 88-byte header, field by field, under the magic "QLPATCH2", followed by `body`.
ByteVector makeContainer(const Digest& fromHash, uint64_t fromSize, const Digest& toHash, uint64_t toSize,
                         const ByteVector& body);

// A container whose header names `source` and `target` exactly, with `body`'s sections.
ByteVector containerFor(std::string_view source, std::string_view target, const Body& body);

}  // namespace format2

// A bundle, field by field: the magic, the count, then each label and container
// with their lengths. `count` overrides the number of entries written.
struct BundleItem {
  std::string label;
  ByteVector container;
};
ByteVector makeBundle(const std::vector<BundleItem>& items, std::optional<uint32_t> count = {});

// A bundle with earlier translations, field by field: makeBundle()'s bytes under the
// magic "QLBUNDL2", then the count (or `earlierCount`) and each earlier translation's
// label, Spanish digest and size, and French digest.
struct EarlierItem {
  std::string label;
  Digest spanish;
  uint64_t spanishSize;
  Digest french;
};
ByteVector makeBundleWithEarlier(const std::vector<BundleItem>& items, const std::vector<EarlierItem>& earlier,
                                 std::optional<uint32_t> earlierCount = {});

Digest digestOf(std::string_view text);

}  // namespace quillmere::testing
