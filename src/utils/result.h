// Result<T> and Status: the launcher's one error vocabulary.
//
// An operation that can fail returns either its value or an error text. The texts that cross to the page
// ("NETWORK_ERROR", "SERVER_START_FAILED", ...) are part of the interface, so errors are plain UTF-8
// strings rather than codes. errno and GError are turned into text once, where they are first seen
// (see os_error_text), and travel as text from there on.
//
// Thread-safety: value types; no shared state.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvello {

// Tag that carries an error text into a Result or Status.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error.text)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, std::string> state_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error.text)) {}  // NOLINT: implicit by design

  static Status Ok() { return Status(); }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

// The text of an operating-system error, in the form the page and the installer log show:
// "<description> (os error <number>)".
std::string os_error_text(int errnum);

}  // namespace orvello
