/*
 * Decodes a version-2 body into operations. open() splits the body into consecutive compressed
 * sections, one Stream each, and next() combines a kind byte with numbers from the length and step
 * streams. cursor_ carries the end of the last copy from one call to the next, so operations must
 * be read in order. The caller takes the difference or literal bytes of an operation in between,
 * and calls finish() last. Faults leave their description in fault_ while the returned error stays
 * the same.
 */
#include "patcher/patch/patch2_reader.h"

#include <algorithm>

#include "patcher/patch/container.h"

namespace quillmere {
namespace {

// A number holds 63 bits at most, in at most nine bytes of seven bits each.
constexpr int maximumNumberBytes = 9;

}  // namespace

// Refills only when the buffer is used up, so the result may be shorter than `limit`: with 100
// bytes buffered and a limit of 500 it gives 100. The span points into the buffer and is
// overwritten by a later refill, so use it before taking more.
Result<std::span<const uint8_t>> Patch2Reader::Stream::take(uint64_t limit, std::string& fault) {
  if (begin == end) {
    auto n = decoder.read(buffer);
    if (!n) {
      fault = std::string(name) + ": " + n.error().message();
      return errPatchDamaged();
    }
    begin = 0;
    end = *n;
  }
  const size_t n = static_cast<size_t>(std::min<uint64_t>(limit, end - begin));
  std::span<const uint8_t> bytes(buffer.data() + begin, n);
  begin += n;
  position += n;
  return bytes;
}

// An empty buffer does not prove the end: one more byte must be asked for, which also makes the
// decoder reach its end. Even then, compressed bytes may follow it.
Result<void> Patch2Reader::Stream::expectEnd(std::string& fault) {
  std::array<uint8_t, 1> probe{};
  if (begin == end) {
    auto n = decoder.read(probe);
    if (!n && n.error().is(errEOF())) {
      if (decoder.bytesAfterEnd() == 0) return success();
      fault = std::string(name) +
              (decoder.coder() == SectionCoder::lzma2 ? ": bytes after the LZMA2 stream" : ": bytes after the zlib stream");
      return errPatchDamaged();
    }
    if (!n) {
      fault = std::string(name) + ": " + n.error().message();
      return errPatchDamaged();
    }
  }
  fault = std::string(name) + ": bytes left after the end";
  return errPatchDamaged();
}

Error Patch2Reader::damaged(std::string fault) {
  fault_ = std::move(fault);
  return errPatchDamaged();
}

Result<std::unique_ptr<Patch2Reader>> Patch2Reader::open(std::span<const uint8_t> body, uint64_t sourceSize) {
  if (body.size() < body2PrefixSize) return errPatchDamaged();
  std::array<uint64_t, streamCount2> lengths{};
  uint64_t left = body.size() - body2PrefixSize;
  for (size_t i = 0; i < streamCount2; ++i) {
    lengths[i] = readBigEndian64(body.subspan(8 * i, 8));
    // Comparing with what is left, not adding the lengths up, rules out wrapping: with 100 bytes
    // left, lengths of 60 and 50 fail because 50 > 40.
    if (lengths[i] > left) return errPatchDamaged();
    left -= lengths[i];
  }
  if (left != 0) return errPatchDamaged();
  auto reader = std::unique_ptr<Patch2Reader>(new Patch2Reader(sourceSize));
  size_t at = body2PrefixSize;
  for (size_t i = 0; i < streamCount2; ++i) {
    reader->streams_[i] = std::make_unique<Stream>(body.subspan(at, static_cast<size_t>(lengths[i])), streamNames2[i]);
    at += static_cast<size_t>(lengths[i]);
  }
  return reader;
}

// An unsigned number, seven bits a byte, least significant first; the high bit of a
// byte says that another follows.
Result<uint64_t> Patch2Reader::number(Stream2 stream) {
  uint64_t value = 0;
  Stream& from = *streams_[stream];
  // With nine bytes buffered no refill can fall inside the number, so take() is bypassed; begin
  // and position must then be advanced by hand.
  if (from.end - from.begin >= maximumNumberBytes) {
    // The longest number lies within the buffer: read it there, as the loop below would.
    const uint8_t* const bytes = from.buffer.data() + from.begin;
    for (int i = 0; i < maximumNumberBytes; ++i) {
      // For example, 0xAC 0x02 gives 44 + (2 << 7) = 300.
      value |= uint64_t{bytes[i] & 0x7Fu} << (7 * i);
      if ((bytes[i] & 0x80) == 0) {
        from.begin += i + 1;
        from.position += i + 1;
        return value;
      }
    }
    from.begin += maximumNumberBytes;
    from.position += maximumNumberBytes;
    return damaged(std::string(streamNames2[stream]) + ": a number of more than 63 bits");
  }
  // Near the end of the buffer a number may continue after a refill, or the stream may stop inside
  // it, so each byte goes through take().
  for (int i = 0; i < maximumNumberBytes; ++i) {
    auto byte = from.take(1, fault_);
    if (!byte) return byte.error();
    const uint8_t b = (*byte)[0];
    value |= uint64_t{b & 0x7Fu} << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return damaged(std::string(streamNames2[stream]) + ": a number of more than 63 bits");
}

Result<Operation2> Patch2Reader::next() {
  auto kind = streams_[kindsStream]->take(1, fault_);
  if (!kind) return kind.error();
  // Checked before the cast, so that operation.kind holds only defined kinds.
  if ((*kind)[0] > static_cast<uint8_t>(Kind2::predictedAdd)) return damaged("kinds: an undefined kind");
  Operation2 operation;
  operation.kind = static_cast<Kind2>((*kind)[0]);
  if (operation.kind == Kind2::end) return operation;
  auto length = number(operation.kind == Kind2::literal ? literalLengthsStream : copyLengthsStream);
  if (!length) return length.error();
  if (*length == 0) return damaged("an operation of no bytes");
  operation.length = *length;
  if (operation.kind == Kind2::literal) return operation;
  // The source position, as a signed step from the end of the previous copy: even
  // numbers step forward by half their value, odd ones back by half of one more.
  auto step = number(stepsStream);
  if (!step) return step.error();
  // A step of 6 means 3 forward, 5 means 3 back and 1 means 1 back.
  const uint64_t magnitude = (*step >> 1) + (*step & 1);
  uint64_t position = 0;
  if ((*step & 1) == 0) {
    // cursor_ never exceeds sourceSize_, so this subtraction cannot wrap.
    if (magnitude > sourceSize_ - cursor_) return damaged("steps: a copy past the end of the source");
    position = cursor_ + magnitude;
  } else {
    if (magnitude > cursor_) return damaged("steps: a copy before the start of the source");
    position = cursor_ - magnitude;
  }
  // Written as a subtraction so that a huge length cannot overflow: in a source of 1000, position
  // 990 leaves 10, and a length of 20 fails.
  if (operation.length > sourceSize_ - position) return damaged("a copy past the end of the source");
  operation.sourceOffset = position;
  // Literals return earlier and leave the cursor alone.
  cursor_ = position + operation.length;
  return operation;
}

Result<std::span<const uint8_t>> Patch2Reader::differences(uint64_t limit) {
  return streams_[differencesStream]->take(limit, fault_);
}

Result<std::span<const uint8_t>> Patch2Reader::literals(uint64_t limit) {
  return streams_[literalsStream]->take(limit, fault_);
}

Result<void> Patch2Reader::finish() {
  for (const auto& stream : streams_) {
    if (auto ended = stream->expectEnd(fault_); !ended) return ended.error();
  }
  return success();
}

}  // namespace quillmere
