/*
 * Sends script output to the page and the installer log, and reads a child's pipe into a
 * ScriptLineSplitter. feed cuts each chunk at CR and LF and keeps the unended tail in pending_,
 * with how far it has been measured in scan_. cut_pieces hands finished pieces to segment, which
 * decodes, trims and filters them before on_line_. finish flushes what is left.
 */
#include "lib/script_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "log/installer_log.h"
#include "utils/output_filters.h"
#include "utils/unicode.h"

namespace orvello {

void emit_log(const AppHandle& app, std::string_view line) {
  std::string stripped = utils::strip_ansi_escapes(line);
  emit_all(app, "install-log", nlohmann::json(stripped));
  log::write_log_file(stripped);
}

void emit_step(const AppHandle& app, std::uint8_t step, std::uint8_t total, std::string_view label) {
  nlohmann::json payload = {{"label", std::string(label)}, {"step", step}, {"total", total}};
  emit_all(app, "install-step", payload);
}

// The floor of 4 lets one decoded character, at most 4 bytes of UTF-8, fit inside a single piece.
ScriptLineSplitter::ScriptLineSplitter(std::function<void(std::string_view)> on_line, std::size_t max_line_bytes)
    : on_line_(std::move(on_line)), max_line_bytes_(max_line_bytes < 4 ? 4 : max_line_bytes) {}

void ScriptLineSplitter::segment(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::string text = utils::utf8_lossy(bytes);
  const std::string_view trimmed = utils::trim_white_space(text);
  if (trimmed.empty() || utils::is_curl_progress_artifact(trimmed)) return;
  on_line_(trimmed);
}

// With max_line_bytes_ 4 and an unended "abcdef", "abcd" goes out as soon as it is full. The loop
// stops at 6, scan.pos becomes 2 relative to the kept "ef", and 4 is returned for the caller to
// erase.
std::size_t ScriptLineSplitter::cut_pieces(std::string_view bytes, bool ended, Scan& scan) {
  std::size_t piece_start = 0;
  while (scan.pos < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[scan.pos]);
    const utils::Utf8LossyStep step =
        lead < 0x80 ? utils::Utf8LossyStep{1, 1, false} : utils::utf8_lossy_step(bytes, scan.pos);
    // A sequence cut short by the end of what has arrived may still be completed by the next read.
    if (step.open && !ended) break;
    if (scan.out + step.out > max_line_bytes_) {
      segment(bytes.substr(piece_start, scan.pos - piece_start));
      piece_start = scan.pos;
      scan.out = 0;
    }
    scan.out += step.out;
    scan.pos += step.in;
    // Full: whatever comes next cannot join this piece, so it goes now rather than being held.
    if (scan.out == max_line_bytes_) {
      segment(bytes.substr(piece_start, scan.pos - piece_start));
      piece_start = scan.pos;
      scan.out = 0;
    }
  }
  if (!ended) {
    scan.pos -= piece_start;
    return piece_start;
  }
  segment(bytes.substr(piece_start));
  scan = Scan{};
  return bytes.size();
}

void ScriptLineSplitter::feed(std::string_view chunk) {
  // Only the new bytes can hold a separator: what is pending has none.
  std::size_t start = 0;  // start of the current segment within chunk
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c != '\n' && c != '\r') continue;
    // With nothing held, the line is cut straight from the chunk with a fresh Scan, so scan_ is
    // left untouched (zero at that point) and nothing is copied.
    if (pending_.empty()) {
      Scan scan;
      cut_pieces(chunk.substr(start, i - start), /*ended=*/true, scan);
    } else {
      pending_.append(chunk.substr(start, i - start));
      cut_pieces(pending_, /*ended=*/true, scan_);
      pending_.clear();
    }
    start = i + 1;
  }
  pending_.append(chunk.substr(start));
  pending_.erase(0, cut_pieces(pending_, /*ended=*/false, scan_));
}

void ScriptLineSplitter::finish() {
  if (!pending_.empty()) cut_pieces(pending_, /*ended=*/true, scan_);
  scan_ = Scan{};
  pending_.clear();
  // Releases the buffer that a long line may have grown.
  pending_.shrink_to_fit();
}

void stream_reader_to_logs(AppHandle app, int fd) {
  ScriptLineSplitter splitter([&app](std::string_view line) { emit_log(app, line); });
  char chunk[kScriptReadChunkBytes];
  for (;;) {
    // EINTR is retried; zero means the stream has ended and any other failure ends reading too,
    // after which finish hands on the last unended line.
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  splitter.finish();
  ::close(fd);
}

}  // namespace orvello
