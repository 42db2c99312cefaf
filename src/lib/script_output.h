// Script output for the page: the "install-log" line routine, the "install-step" routine and the pipe
// reader that turns one output stream of a child process into lines.
//
// Every line shown in the page's progress view goes through emit_log: escape sequences are stripped, the
// text is sent as "install-log" and appended to the installer log. The reader splits its stream at every
// CR and every LF, decodes each line as UTF-8 (invalid bytes become U+FFFD), trims it, drops empty lines
// and curl progress-bar debris, and hands the rest to emit_log, in stream order. A line that grows past
// kMaxScriptLineBytes is handed on in pieces (cut between characters) whose decoded text is at most that
// long, so a runaway script cannot make the reader hold its whole output, and no line the page receives is
// longer. Where the pieces are cut depends only on the stream's bytes, not on how the reads divide them.
//
// Threading: emit_log and emit_step may be called from any thread; off the main thread they wait while
// the page is behind (Shell::emit), which is how a flood of output slows its reader, and through the pipe
// the script, instead of piling up. stream_reader_to_logs blocks its caller until the stream ends, so
// owners run one per stream on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/app_handle.h"

namespace orvello {

inline constexpr std::size_t kScriptReadChunkBytes = 4096;
inline constexpr std::size_t kMaxScriptLineBytes = 1024 * 1024;

// Strips escapes from `line`, sends "install-log" with the result and appends it to the installer log.
// Neither trims nor skips empty text.
void emit_log(const AppHandle& app, std::string_view line);

// Sends "install-step" with {"label","step","total"}. Writes nothing to the log.
void emit_step(const AppHandle& app, std::uint8_t step, std::uint8_t total, std::string_view label);

// Reads `fd` in chunks of kScriptReadChunkBytes until the end of the stream or a read error, emitting each
// line through emit_log; then closes `fd`.
void stream_reader_to_logs(AppHandle app, int fd);

// The reader's line splitting on its own, fed chunk by chunk: `on_line` receives each line that survives
// decoding, trimming and the progress-bar filter.
class ScriptLineSplitter {
 public:
  explicit ScriptLineSplitter(std::function<void(std::string_view)> on_line,
                              std::size_t max_line_bytes = kMaxScriptLineBytes);

  void feed(std::string_view chunk);
  // The end of the stream: what is held becomes the last line.
  void finish();
  // Bytes held for a line not yet ended.
  std::size_t pending_bytes() const { return pending_.size(); }

 private:
  // How far a line's bytes have been measured: the bytes taken by whole decoding steps, and what the
  // current piece becomes once decoded.
  struct Scan {
    std::size_t pos = 0;
    std::size_t out = 0;
  };

  void segment(std::string_view bytes);
  // Hands on the pieces of the line `bytes` whose decoding steps are final, each as long as its decoded
  // form fits max_line_bytes_. When `ended`, the line's end has been seen and all of it goes; otherwise the
  // piece still growing stays. Returns the number of leading bytes handed on.
  std::size_t cut_pieces(std::string_view bytes, bool ended, Scan& scan);

  std::function<void(std::string_view)> on_line_;
  std::size_t max_line_bytes_;
  std::string pending_;
  Scan scan_;  // of pending_
};

}  // namespace orvello
