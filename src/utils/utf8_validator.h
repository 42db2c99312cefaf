// Utf8Validator: checks a byte stream for valid UTF-8 as it arrives in pieces of any size, so a file can
// be checked while it is read once, without holding it in memory. A sequence split across two pieces is
// carried over; the rules are those of is_valid_utf8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
//
// Threading: an object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvello::utils {

class Utf8Validator {
 public:
  // Takes the next bytes of the stream. False as soon as the stream is known to be invalid; then every
  // later call is false too.
  bool feed(std::string_view bytes);
  // Whether everything fed is valid UTF-8 and no sequence is left unfinished at the end.
  bool finish() const { return !bad_ && pending_len_ == 0; }
  // How many bytes at the end of what was fed start a sequence that is valid so far but unfinished.
  std::size_t unfinished_bytes() const { return bad_ ? 0 : pending_len_; }

 private:
  // Checks bytes[from..] and keeps an unfinished last sequence in pending_.
  bool scan(std::string_view bytes, std::size_t from);

  unsigned char pending_[4] = {};
  std::size_t pending_len_ = 0;
  bool bad_ = false;
};

}  // namespace orvello::utils
