/*
 * Splits a body into its six compressed streams and turns them back into checked operations.
 * Opening slices the body by its length prefix; each stream is then decompressed through its own
 * buffer as its fields are asked for. Reading an operation takes its kind, then its length, then
 * for the copying kinds a step that moves a source cursor kept between calls, so operations must
 * be read in order. Faults leave a description in the reader while callers get the plain damage
 * error. A separate check judges the layout alone, without decompressing.
 */
#include "patcher/patch/format2/reader.h"

#include <algorithm>

#include "patcher/patch/container.h"

namespace quillmere::format2 {
namespace {

// A number holds 63 bits at most, in at most nine bytes of seven bits each.
constexpr int maximumNumberBytes = 9;

// "flujo de saltos: <what>", as the tool's messages name a fault in a stream.
std::string inStream(Stream stream, std::string_view what) {
  return "flujo de " + std::string(streamNames[stream]) + ": " + std::string(what);
}

}  // namespace

// Decompresses again only once the buffer is used up, so it may hand out less than `limit`: with 5
// bytes left and a limit of 100 it returns 5. The span points into the buffer, and a later refill
// overwrites it. A stream that ends here is a fault, since the caller still needed bytes.
Result<std::span<const uint8_t>> Reader::BufferedStream::take(uint64_t limit, std::string& fault) {
  if (begin == end) {
    auto n = decoder.read(buffer);
    if (!n) {
      fault = inStream(stream, n.error().message());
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

// An empty buffer does not prove the end, as the decoder may still have output, so one more byte
// is asked for and only end-of-stream passes.
Result<void> Reader::BufferedStream::expectEnd(std::string& fault) {
  std::array<uint8_t, 1> probe{};
  if (begin == end) {
    auto n = decoder.read(probe);
    if (!n && n.error().is(errEOF())) {
      // The compressed stream can end before its section does; bytes left in the section are a
      // fault too.
      if (decoder.bytesAfterEnd() == 0) return success();
      fault = inStream(stream, decoder.coder() == SectionCoder::lzma2 ? "hay bytes tras el final del flujo LZMA2"
                                                                      : "hay bytes tras el final del flujo zlib");
      return errPatchDamaged();
    }
    if (!n) {
      fault = inStream(stream, n.error().message());
      return errPatchDamaged();
    }
  }
  fault = inStream(stream, "quedan bytes tras la última operación");
  return errPatchDamaged();
}

Error Reader::damaged(std::string fault) {
  fault_ = std::move(fault);
  return errPatchDamaged();
}

Result<std::unique_ptr<Reader>> Reader::open(std::span<const uint8_t> body, uint64_t sourceSize) {
  if (body.size() < bodyPrefixSize) return errPatchDamaged();
  std::array<uint64_t, streamCount> lengths{};
  uint64_t left = body.size() - bodyPrefixSize;
  for (size_t i = 0; i < streamCount; ++i) {
    lengths[i] = readBigEndian64(body.subspan(8 * i, 8));
    // Each length is compared with what is left, not added to a sum, so a huge one cannot wrap
    // around and appear to fit.
    if (lengths[i] > left) return errPatchDamaged();
    left -= lengths[i];
  }
  if (left != 0) return errPatchDamaged();
  auto reader = std::unique_ptr<Reader>(new Reader(sourceSize));
  size_t at = bodyPrefixSize;
  for (size_t i = 0; i < streamCount; ++i) {
    reader->streams_[i] = std::make_unique<BufferedStream>(body.subspan(at, static_cast<size_t>(lengths[i])), static_cast<Stream>(i));
    at += static_cast<size_t>(lengths[i]);
  }
  return reader;
}

namespace {

bool opensAsKnownCoder(std::span<const uint8_t> section) {
  if (section.size() < 2) return false;  // no coder's stream is shorter
  if (sectionCoder(section) == SectionCoder::lzma2) return section[1] <= lzma2LargestDictionaryByte;
  const unsigned method = section[0];
  const unsigned flags = section[1];
  // For example 0x78 0x9C passes: method 8, window field 7, 0x789C = 30876 = 31 * 996, and bit
  // 0x20 clear.
  return (method & 0x0F) == 8 && (method >> 4) <= 7 && (method * 256 + flags) % 31 == 0 && (flags & 0x20) == 0;
}

}  // namespace

// Measures the sections as open() does, but also looks at how each one starts and puts the reason
// in the error itself, as there is no reader to hold it.
Result<void> checkSectionDirectory(std::span<const uint8_t> body) {
  const Error lengthsDoNotFit =
      Error::withDetail(errPatchDamaged(), "las longitudes de las secciones no cuadran con el cuerpo");
  if (body.size() < bodyPrefixSize) return lengthsDoNotFit;
  uint64_t left = body.size() - bodyPrefixSize;
  size_t at = bodyPrefixSize;
  for (size_t i = 0; i < streamCount; ++i) {
    const uint64_t length = readBigEndian64(body.subspan(8 * i, 8));
    if (length > left) return lengthsDoNotFit;
    if (!opensAsKnownCoder(body.subspan(at, static_cast<size_t>(length)))) {
      return Error::withDetail(errPatchDamaged(),
                               inStream(static_cast<Stream>(i), "no empieza como un flujo zlib ni LZMA2"));
    }
    left -= length;
    at += static_cast<size_t>(length);
  }
  if (left != 0) return lengthsDoNotFit;
  return success();
}

// An unsigned number, seven bits a byte, least significant first; the high bit of a
// byte says that another follows.
Result<uint64_t> Reader::number(Stream stream) {
  uint64_t value = 0;
  BufferedStream& from = *streams_[stream];
  // With nine bytes buffered no refill can fall inside the number. For example 0xAC 0x02 gives 44
  // + (2 << 7) = 300.
  if (from.end - from.begin >= maximumNumberBytes) {
    // The longest number lies within the buffer: read it there, as the loop below would.
    const uint8_t* const bytes = from.buffer.data() + from.begin;
    for (int i = 0; i < maximumNumberBytes; ++i) {
      value |= uint64_t{bytes[i] & 0x7Fu} << (7 * i);
      if ((bytes[i] & 0x80) == 0) {
        from.begin += i + 1;
        from.position += i + 1;
        return value;
      }
    }
    from.begin += maximumNumberBytes;
    from.position += maximumNumberBytes;
    return damaged(inStream(stream, "un número de más de 63 bits"));
  }
  // Near the buffer's end a number may straddle a refill, so each byte is taken separately.
  for (int i = 0; i < maximumNumberBytes; ++i) {
    auto byte = from.take(1, fault_);
    if (!byte) return byte.error();
    const uint8_t b = (*byte)[0];
    value |= uint64_t{b & 0x7Fu} << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return damaged(inStream(stream, "un número de más de 63 bits"));
}

Result<Operation> Reader::next() {
  auto kind = streams_[kindsStream]->take(1, fault_);
  if (!kind) return kind.error();
  // Checked before the cast, so that only defined kinds reach the switch that runs them.
  if ((*kind)[0] > static_cast<uint8_t>(Kind::predictedAdd)) return damaged(inStream(kindsStream, "un tipo de operación no definido"));
  Operation operation;
  operation.kind = static_cast<Kind>((*kind)[0]);
  if (operation.kind == Kind::end) return operation;
  auto length = number(operation.kind == Kind::literal ? literalLengthsStream : copyLengthsStream);
  if (!length) return length.error();
  if (*length == 0) return damaged("una operación de 0 bytes");
  operation.length = *length;
  if (operation.kind == Kind::literal) return operation;
  // The source position, as a signed step from the end of the previous copy: even
  // numbers step forward by half their value, odd ones back by half of one more.
  auto step = number(stepsStream);
  if (!step) return step.error();
  // Halving before adding the low bit keeps the largest values from overflowing: 6 gives 3
  // forward, 5 gives 3 back.
  const uint64_t magnitude = (*step >> 1) + (*step & 1);
  uint64_t position = 0;
  if ((*step & 1) == 0) {
    // The cursor never passes the source size, so this subtraction cannot wrap.
    if (magnitude > sourceSize_ - cursor_) return damaged(inStream(stepsStream, "una copia más allá del final del origen"));
    position = cursor_ + magnitude;
  } else {
    if (magnitude > cursor_) return damaged(inStream(stepsStream, "una copia antes del principio del origen"));
    position = cursor_ - magnitude;
  }
  if (operation.length > sourceSize_ - position) return damaged("una copia más allá del final del origen");
  operation.sourceOffset = position;
  // Literals return earlier and leave the cursor alone. With the cursor at 40, a step of 6 and a
  // length of 10 copy from 43 and leave it at 53.
  cursor_ = position + operation.length;
  return operation;
}

Result<std::span<const uint8_t>> Reader::differences(uint64_t limit) {
  return streams_[differencesStream]->take(limit, fault_);
}

Result<std::span<const uint8_t>> Reader::literals(uint64_t limit) {
  return streams_[literalsStream]->take(limit, fault_);
}

// Stops at the first stream that fails, so the fault names that one.
Result<void> Reader::finish() {
  for (const auto& stream : streams_) {
    if (auto ended = stream->expectEnd(fault_); !ended) return ended.error();
  }
  return success();
}

}  // namespace quillmere::format2
