#include "patcher/patch/patch2_reader.h"

#include <algorithm>

#include "patcher/patch/container.h"

namespace quillmere {
namespace {

uint64_t bigEndian64(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

// A number holds 63 bits at most, in at most nine bytes of seven bits each.
constexpr int maximumNumberBytes = 9;

}  // namespace

Result<std::span<const uint8_t>> Patch2Reader::Stream::take(uint64_t limit, std::string& fault) {
  if (begin == end) {
    auto n = inflater.read(buffer);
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

Result<void> Patch2Reader::Stream::expectEnd(std::string& fault) {
  std::array<uint8_t, 1> probe{};
  if (begin == end) {
    auto n = inflater.read(probe);
    if (!n && n.error().is(errEOF())) return success();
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
  if (body.size() < body2PrefixSize) return errPatchDamaged();  // the section lengths cut short
  uint64_t lengths[3];
  uint64_t left = body.size() - body2PrefixSize;
  for (size_t i = 0; i < 3; ++i) {
    lengths[i] = bigEndian64(body.subspan(8 * i, 8));
    if (lengths[i] > left) return errPatchDamaged();
    left -= lengths[i];
  }
  if (left != 0) return errPatchDamaged();
  const auto control = body.subspan(body2PrefixSize, static_cast<size_t>(lengths[0]));
  const auto differences = body.subspan(body2PrefixSize + control.size(), static_cast<size_t>(lengths[1]));
  const auto literals = body.subspan(body2PrefixSize + control.size() + differences.size());
  return std::unique_ptr<Patch2Reader>(new Patch2Reader(control, differences, literals, sourceSize));
}

// An unsigned number, seven bits a byte, least significant first; the high bit of a
// byte says that another follows.
Result<uint64_t> Patch2Reader::number() {
  uint64_t value = 0;
  for (int i = 0; i < maximumNumberBytes; ++i) {
    auto byte = control_.take(1, fault_);
    if (!byte) return byte.error();
    const uint8_t b = (*byte)[0];
    value |= uint64_t{b & 0x7Fu} << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return damaged("controls: a number of more than 63 bits");
}

Result<Operation2> Patch2Reader::next() {
  auto head = number();
  if (!head) return head.error();
  Operation2 operation;
  operation.kind = static_cast<Kind2>(*head & 3);
  operation.length = *head >> 2;
  if (operation.kind == Kind2::end) {
    if (operation.length != 0) return damaged("controls: an end with a length");
    return operation;
  }
  if (operation.length == 0) return damaged("controls: an operation of no bytes");
  if (operation.kind == Kind2::literal) return operation;
  // The source position, as a signed step from the end of the previous copy: even
  // numbers step forward by half their value, odd ones back by half of one more.
  auto step = number();
  if (!step) return step.error();
  const uint64_t magnitude = (*step >> 1) + (*step & 1);
  uint64_t position = 0;
  if ((*step & 1) == 0) {
    if (magnitude > sourceSize_ - cursor_) return damaged("controls: a copy past the end of the source");
    position = cursor_ + magnitude;
  } else {
    if (magnitude > cursor_) return damaged("controls: a copy before the start of the source");
    position = cursor_ - magnitude;
  }
  if (operation.length > sourceSize_ - position) return damaged("controls: a copy past the end of the source");
  operation.sourceOffset = position;
  cursor_ = position + operation.length;
  return operation;
}

Result<std::span<const uint8_t>> Patch2Reader::differences(uint64_t limit) {
  return differences_.take(limit, fault_);
}

Result<std::span<const uint8_t>> Patch2Reader::literals(uint64_t limit) { return literals_.take(limit, fault_); }

Result<void> Patch2Reader::finish() {
  for (Stream* stream : {&control_, &differences_, &literals_}) {
    if (auto ended = stream->expectEnd(fault_); !ended) return ended.error();
  }
  return success();
}

}  // namespace quillmere
