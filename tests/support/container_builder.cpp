/*
 * Builds patch containers and bundles byte by byte as input for tests. Both container formats
 * share an 88-byte header and differ in the magic and the body: format1 compresses one stream of
 * operations, while format2 spreads the operations over several streams and compresses each by
 * itself. The stream builders append to their own buffers and return themselves, so calls chain in
 * the order the operations should have. Nothing checks that the pieces agree, so the lower-level
 * calls can also build malformed input. Finished containers can then be packed with labels into a
 * bundle.
 */
#include "tests/support/container_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace quillmere::testing {
namespace {

// Writes the highest byte first: 0x1234 with width 4 becomes 00 00 12 34. Bytes above the width
// are dropped without notice, so 65536 with width 2 becomes 00 00.
void appendBigEndian(ByteVector& out, uint64_t value, int width = 8) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The offsets noted below hold only for a magic of eight bytes. Digests and sizes are written as
// given, so a test can make them contradict the body.
ByteVector containerWithMagic(std::string_view magic, const Digest& fromHash, uint64_t fromSize,
                              const Digest& toHash, uint64_t toSize, const ByteVector& body) {
  ByteVector out;
  out.insert(out.end(), magic.begin(), magic.end());          //  0: magic
  out.insert(out.end(), fromHash.begin(), fromHash.end());    //  8: source digest
  appendBigEndian(out, fromSize);                             // 40: source size
  out.insert(out.end(), toHash.begin(), toHash.end());        // 48: target digest
  appendBigEndian(out, toSize);                               // 80: target size
  out.insert(out.end(), body.begin(), body.end());            // 88: body
  return out;
}

}  // namespace

ByteVector zlibCompress(const ByteVector& data) {
  // Goes into compress2 as the room available and comes out as the bytes used. compressBound
  // covers the worst case, and the resize below cuts the unused rest.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  ByteVector out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) {
    // Ends the test program at once, so no test goes on with half-built data.
    std::abort();
  }
  out.resize(size);
  return out;
}

namespace format1 {

// Takes 17 bytes: the code, then offset and length of eight bytes each. Neither is checked against
// a source.
OperationStream& OperationStream::copy(uint64_t offset, uint64_t length) {
  bytes_.push_back(0x01);
  appendBigEndian(bytes_, offset);
  appendBigEndian(bytes_, length);
  return *this;
}

OperationStream& OperationStream::insert(std::string_view bytes) {
  insertHeader(bytes.size());
  return raw(bytes);
}

// Separate from the bytes, so a test can announce a length that the data after it does not have.
OperationStream& OperationStream::insertHeader(uint64_t length) {
  bytes_.push_back(0x02);
  appendBigEndian(bytes_, length);
  return *this;
}

// The caller has to add it; without this call the stream simply stops after its last operation.
OperationStream& OperationStream::end() { return code(0x00); }

// Takes any byte, including codes that no other method here writes.
OperationStream& OperationStream::code(uint8_t code) {
  bytes_.push_back(code);
  return *this;
}

// Eight bytes with no code before them, for putting an operation together by hand.
OperationStream& OperationStream::value(uint64_t value) {
  appendBigEndian(bytes_, value);
  return *this;
}

OperationStream& OperationStream::raw(std::string_view bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// The body goes in as it is; containerFor compresses it first, a direct caller must do so itself
// if the body is to be valid.
ByteVector makeContainer(const Digest& fromHash, uint64_t fromSize, const Digest& toHash,
                         uint64_t toSize, const ByteVector& body) {
  return containerWithMagic("QLPATCH1", fromHash, fromSize, toHash, toSize, body);
}

// Digests and sizes come from the real texts, but the stream is not run: it is up to the caller
// that it turns `source` into `target`.
ByteVector containerFor(std::string_view source, std::string_view target,
                        const OperationStream& stream) {
  return makeContainer(digestOf(source), source.size(), digestOf(target), target.size(),
                       zlibCompress(stream.bytes()));
}

}  // namespace format1

namespace format2 {

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
// Zero still takes one byte, 00.
Body& Body::number(Stream stream, uint64_t value) {
  ByteVector& out = streams_[stream];
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
  return *this;
}

// Steps may be negative, so they are folded into unsigned numbers that stay short near zero: 0,
// -1, 1, -2 become 0, 1, 2, 3.
Body& Body::copy(int64_t step, uint64_t length) {
  streams_[kinds].push_back(0);
  number(copyLengths, length);
  return number(steps, step >= 0 ? uint64_t(step) * 2 : uint64_t(-step) * 2 - 1);
}

// Shares copyLengths and steps with copy(), so the entries of both lie there in call order and
// only the kind tells them apart. The bytes go to a stream of their own.
Body& Body::add(int64_t step, std::string_view bytesToAdd) {
  streams_[kinds].push_back(1);
  number(copyLengths, bytesToAdd.size());
  number(steps, step >= 0 ? uint64_t(step) * 2 : uint64_t(-step) * 2 - 1);
  return bytes(differences, bytesToAdd);
}

// Has no step, and its length goes to literalLengths, so it leaves the copyLengths and steps
// sequences untouched.
Body& Body::literal(std::string_view literalBytes) {
  streams_[kinds].push_back(2);
  number(literalLengths, literalBytes.size());
  return bytes(literals, literalBytes);
}

Body& Body::end() {
  streams_[kinds].push_back(3);
  return *this;
}

// Adds no kind and no length, so used alone it can leave one stream longer than the others call
// for.
Body& Body::bytes(Stream stream, std::string_view more) {
  streams_[stream].insert(streams_[stream].end(), more.begin(), more.end());
  return *this;
}

// All the lengths come before all the contents: sections of 3 and 5 bytes give 16 bytes of
// lengths, then contents at 16 and 19. The number of sections is not written, so a reader has to
// know it.
ByteVector Body::sections(const std::vector<ByteVector>& compressed) {
  ByteVector out;
  for (const ByteVector& section : compressed) appendBigEndian(out, section.size());  // 8 bytes each
  for (const ByteVector& section : compressed) out.insert(out.end(), section.begin(), section.end());
  return out;
}

// Sections follow the order of streams_, which the Stream values index, so reordering those values
// changes the format. A stream never used still gets a section, because zlib output is not empty
// even for empty input.
ByteVector Body::body() const {
  std::vector<ByteVector> compressed;
  for (const ByteVector& stream : streams_) compressed.push_back(zlibCompress(stream));
  return sections(compressed);
}

ByteVector makeContainer(const Digest& fromHash, uint64_t fromSize, const Digest& toHash,
                          uint64_t toSize, const ByteVector& body) {
  return containerWithMagic("QLPATCH2", fromHash, fromSize, toHash, toSize, body);
}

ByteVector containerFor(std::string_view source, std::string_view target, const Body& body) {
  return makeContainer(digestOf(source), source.size(), digestOf(target), target.size(), body.body());
}

}  // namespace format2

// `count` replaces the true number of entries, so a test can announce more or fewer than follow.
// An entry with a one-byte label and an 88-byte container takes 2 + 1 + 8 + 88 = 99 bytes.
ByteVector makeBundle(const std::vector<BundleItem>& items, std::optional<uint32_t> count) {
  ByteVector out;
  const std::string_view magic = "QLBUNDL1";
  out.insert(out.end(), magic.begin(), magic.end());                  // magic
  appendBigEndian(out, count.value_or(static_cast<uint32_t>(items.size())), 4);  // entry count
  for (const BundleItem& item : items) {
    appendBigEndian(out, item.label.size(), 2);                       // label length
    out.insert(out.end(), item.label.begin(), item.label.end());      // label
    appendBigEndian(out, item.container.size(), 8);                   // container length
    out.insert(out.end(), item.container.begin(), item.container.end());  // container
  }
  return out;
}

ByteVector makeBundleWithEarlier(const std::vector<BundleItem>& items, const std::vector<EarlierItem>& earlier,
                                 std::optional<uint32_t> earlierCount) {
  ByteVector out = makeBundle(items);
  const std::string_view magic = "QLBUNDL2";
  // Overwrites in place, which works because both magics have eight bytes; the entries behind it
  // do not move.
  std::copy(magic.begin(), magic.end(), out.begin());                        // magic
  // This second list starts right after the last container with no offset pointing to it, so a
  // reader has to walk through all the entries to reach it.
  appendBigEndian(out, earlierCount.value_or(static_cast<uint32_t>(earlier.size())), 4);  // count
  for (const EarlierItem& item : earlier) {
    appendBigEndian(out, item.label.size(), 2);                              // label length
    out.insert(out.end(), item.label.begin(), item.label.end());             // label
    out.insert(out.end(), item.spanish.begin(), item.spanish.end());         // Spanish digest
    appendBigEndian(out, item.spanishSize);                                  // Spanish size
    out.insert(out.end(), item.french.begin(), item.french.end());           // French digest
  }
  return out;
}

// Hashes the characters where they lie, without a copy. The length comes from the view, so zero
// bytes inside the text count too.
Digest digestOf(std::string_view text) {
  return sha256Of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace quillmere::testing
