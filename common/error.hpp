// Errors as values: a message, optionally wrapped by prefixes that name the failed steps, and
// an identity (or typed detail) that survives any number of wraps.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace norvel {

// Typed information attached to an error and found again through any wrapping. Derive from it
// for errors that callers inspect (for example an HTTP status); a bare instance serves as the
// identity of a sentinel.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : message_(std::move(message)), detail_(std::move(detail)) {}

  // A sentinel: an error with an identity of its own that `is` recognises through wrapping.
  static Error sentinel(std::string message) {
    return Error(std::move(message), std::make_shared<const ErrorDetail>());
  }

  const std::string& message() const { return message_; }

  // "prefix: message", keeping the identity and detail of this error.
  Error wrap(std::string_view prefix) const {
    std::string text;
    text.reserve(prefix.size() + 2 + message_.size());
    text.append(prefix).append(": ").append(message_);
    return Error(std::move(text), detail_);
  }

  // True when this error is `sentinel` or wraps it.
  bool is(const Error& sentinel) const { return detail_ && detail_ == sentinel.detail_; }

  // The typed detail of this error (through any wrapping), or null.
  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(detail_.get());
  }

  const std::shared_ptr<const ErrorDetail>& detail() const { return detail_; }

 private:
  std::string message_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(const Error& error) { return std::unexpected(error); }

// Wraps an error with the name of the step that failed: `return wrapped(r.error(), "load config")`.
inline std::unexpected<Error> wrapped(const Error& error, std::string_view prefix) {
  return std::unexpected(error.wrap(prefix));
}

}  // namespace norvel
