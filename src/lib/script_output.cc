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

ScriptLineSplitter::ScriptLineSplitter(std::function<void(std::string_view)> on_line, std::size_t max_line_bytes)
    : on_line_(std::move(on_line)), max_line_bytes_(max_line_bytes < 4 ? 4 : max_line_bytes) {}

void ScriptLineSplitter::segment(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::string text = utils::utf8_lossy(bytes);
  const std::string_view trimmed = utils::trim_white_space(text);
  if (trimmed.empty() || utils::is_curl_progress_artifact(trimmed)) return;
  on_line_(trimmed);
}

void ScriptLineSplitter::feed(std::string_view chunk) {
  // Only the new bytes can hold a separator: what is pending has none.
  std::size_t start = 0;          // start of the current segment within `pending_ + chunk`
  const std::size_t held = pending_.size();
  std::size_t last_end = std::string::npos;  // index in chunk just past the last separator
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c != '\n' && c != '\r') continue;
    if (last_end == std::string::npos && held > 0) {
      pending_.append(chunk.substr(0, i));
      segment(pending_);
      pending_.clear();
    } else {
      segment(chunk.substr(start, i - start));
    }
    start = i + 1;
    last_end = i + 1;
  }
  if (last_end == std::string::npos) {
    pending_.append(chunk);
  } else {
    pending_.assign(chunk.substr(last_end));
  }
  // An endless line is handed on in pieces; the cut backs up to a character boundary when it can.
  while (pending_.size() >= max_line_bytes_) {
    std::size_t cut = max_line_bytes_;
    while (cut > max_line_bytes_ - 3 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80) --cut;
    if ((static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80) cut = max_line_bytes_;
    segment(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
  }
}

void ScriptLineSplitter::finish() {
  if (!pending_.empty()) segment(pending_);
  pending_.clear();
  pending_.shrink_to_fit();
}

void stream_reader_to_logs(AppHandle app, int fd) {
  ScriptLineSplitter splitter([&app](std::string_view line) { emit_log(app, line); });
  char chunk[kScriptReadChunkBytes];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  splitter.finish();
  ::close(fd);
}

}  // namespace orvello
