#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

// An error is a plain message.  A wrapped error keeps the error it wraps as
// its cause, and its message already contains the cause's text.
struct Error {
  std::string message;
  // Optional classification, e.g. the capture reader's format kinds.
  std::string kind;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg, std::string k = {}) : message(std::move(msg)), kind(std::move(k)) {}

  const std::string& text() const { return message; }

  // prefix + cause.message, keeping cause.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    Error e(std::string(prefix) + cause.message);
    e.cause = std::make_shared<const Error>(cause);
    return e;
  }

  // True when this error or one of its causes is of the given kind.
  bool IsKind(std::string_view k) const {
    for (const Error* e = this; e; e = e->cause.get())
      if (!k.empty() && e->kind == k) return true;
    return false;
  }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string msg) { return std::unexpected<Error>(Error(std::move(msg))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tarnwick
