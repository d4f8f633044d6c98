#pragma once
// An expected failure at a seam (a file that does not open, a device that is
// gone, a part of a trace file that cannot be written) as a value: the result,
// or what went wrong in the operator's words with the system's error code
// where there is one. The type is [[nodiscard]], so no caller drops one
// unread. Exceptions stay for what a window handler raises into the error box
// as the tester's behaviour describes (a port that cannot be opened, a
// command file that cannot be read, a time out of range).

#include <optional>
#include <string>
#include <utility>

namespace core {

struct Error {
  std::string message;  // the operator's words
  int os_error = 0;     // errno (GetLastError on Windows); 0 when there is none
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: a value is a success
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: an error is a failure

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  [[nodiscard]] T& value() & { return *value_; }
  [[nodiscard]] const T& value() const& { return *value_; }
  [[nodiscard]] T&& value() && { return std::move(*value_); }
  // Only when not ok().
  [[nodiscard]] const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : ok_(false), error_(std::move(error)) {}  // NOLINT: an error is a failure

  [[nodiscard]] bool ok() const { return ok_; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const Error& error() const { return error_; }

 private:
  bool ok_ = true;
  Error error_;
};

// Success of a Result<void>.
[[nodiscard]] inline Result<void> Ok() { return {}; }

}  // namespace core
