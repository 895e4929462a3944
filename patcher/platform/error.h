// Error values: a message and an optional wrapped cause that stays reachable.
//
// Errors are cheap to copy (shared, immutable data). Process-wide errors such as
// errPatchDamaged, errEOF and errUnexpectedEOF exist once and are recognised by
// identity through the cause chain with Error::is(), never by their text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillmere {

// Why a file operation failed, where a caller has to tell the cases apart.
enum class ErrorKind {
  other,
  notFound,      // the file or one of its folders does not exist
  accessDenied,  // the system refuses the change: no permission, a read-only or protected place
  alreadyExists, // something, a link included, already lies at the name
  inUse,         // another process holds what was asked for
  changed,       // the file changed while it was read
};

class Error {
 public:
  // A new error that wraps nothing.
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other);

  // "context: cause", with the cause reachable through cause() and is(). The new
  // error's own kind is `kind`; isKind() still sees the cause's.
  static Error wrap(std::string_view context, const Error& cause, ErrorKind kind = ErrorKind::other);

  // "sentinel: detail": a process-wide error told more precisely, still recognised as
  // the sentinel (is(sentinel) holds) and of its kind.
  static Error withDetail(const Error& sentinel, std::string_view detail);

  const std::string& message() const { return data_->message; }
  ErrorKind kind() const { return data_->kind; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return data_->cause.get(); }

  // True when this error or any error it wraps is `sentinel` itself.
  bool is(const Error& sentinel) const;
  // True when this error or any error it wraps has this kind.
  bool isKind(ErrorKind kind) const;

 private:
  struct Data {
    std::string message;
    ErrorKind kind = ErrorKind::other;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

// The end of the data, with nothing left: "EOF".
const Error& errEOF();
// Data that ended in the middle of a value: "unexpected EOF".
const Error& errUnexpectedEOF();

// `text` enclosed in double quotes, for names shown inside messages.
std::string quoted(std::string_view text);

}  // namespace quillmere
