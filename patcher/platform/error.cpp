/*
 * Builds immutable errors whose data sits in one shared block, so a copied Error still points at
 * the same block. Wrapping stores a copy of the cause in a new block, which links errors into a
 * chain that is() and isKind() walk from the outermost inwards.
 */
#include "patcher/platform/error.h"

namespace quillmere {

Error::Error(std::string message, ErrorKind kind)
    : data_(std::make_shared<const Data>(Data{std::move(message), kind, nullptr})) {}

Error Error::wrap(std::string_view context, const Error& cause, ErrorKind kind) {
  std::string message(context);
  message += ": ";
  message += cause.message();
  return Error(std::make_shared<const Data>(
      Data{std::move(message), kind, std::make_shared<const Error>(cause)}));
}

Error Error::withDetail(const Error& sentinel, std::string_view detail) {
  std::string message = sentinel.message();
  message += ": ";
  message += detail;
  return Error(std::make_shared<const Data>(
      Data{std::move(message), sentinel.kind(), std::make_shared<const Error>(sentinel)}));
}

bool Error::is(const Error& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Compares block addresses: the cause copied by wrap() or withDetail() shares its original's
    // block, so it still matches.
    if (e->data_ == sentinel.data_) return true;
  }
  return false;
}

bool Error::isKind(ErrorKind wanted) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind() == wanted) return true;
  }
  return false;
}

// Built on first use and kept, so each call hands out the block that is() looks for.
const Error& errEOF() {
  static const Error error("EOF");
  return error;
}

const Error& errUnexpectedEOF() {
  static const Error error("unexpected EOF");
  return error;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

}  // namespace quillmere
