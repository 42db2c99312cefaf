/*
 * Holds the process-wide install parameters behind a mutex and derives them from the command line
 * or a brand file. install_params_from reads prefixed arguments. Only when none of them gives a
 * script URL does it parse the first non-blank line of a brand file, which
 * parse_install_command_line searches by key through value_after_key.
 * init_install_params_from_args stores the result only when something was found.
 */
#include "lib/install_params.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "lib/process_args.h"
#include "utils/paths.h"
#include "utils/unicode.h"

namespace orvello {
namespace {

struct GuardedParams {
  std::mutex mutex;
  InstallParams params;
};

// A function-local static is built on first use, so its construction is thread-safe and does not
// depend on the order other globals start in.
GuardedParams& INSTALL_PARAMS() {
  static GuardedParams guarded;
  return guarded;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// Reads the whole file as bytes. A file that cannot be opened, a read error or bytes that are not
// valid UTF-8 all give nothing, so the caller moves on to its next candidate.
std::optional<std::string> read_utf8_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !utils::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The values of one brand file: its first non-blank line parsed; nothing when that line has no value.
std::optional<ParsedInstallLine> brand_file_values(const std::string& path) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = utils::trim_white_space(line);
    if (trimmed.empty()) continue;
    ParsedInstallLine parsed = parse_install_command_line(trimmed);
    // A first non-blank line that yields no value ends the search in this file; later lines are
    // never looked at.
    if (!parsed.script_url && !parsed.brand_name && !parsed.command_name) return std::nullopt;
    return parsed;
  }
  return std::nullopt;
}

}  // namespace

InstallParams get_install_params() {
  GuardedParams& g = INSTALL_PARAMS();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.params;
}

void set_install_params(InstallParams params) {
  GuardedParams& g = INSTALL_PARAMS();
  std::lock_guard<std::mutex> lock(g.mutex);
  // Swapping under the lock leaves the old record in the by-value parameter, which is destroyed
  // only after the lock is released.
  std::swap(g.params, params);
}

std::optional<std::string> value_after_key(std::string_view line, std::string_view key) {
  if (key.empty()) return std::nullopt;
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = line.substr(at + key.size());
  // Cuts at the key's next occurrence. In "A--brand-name=B" the value is "A", and a key repeated
  // right after the first gives nothing.
  after = after.substr(0, after.find(key));

  std::size_t pos = 0;
  std::size_t begin = std::string_view::npos;
  std::size_t end = after.size();
  // Steps one character at a time with next_char, so multi-byte Unicode white space also delimits.
  // begin marks the first non-space character and end the first space after it.
  while (pos < after.size()) {
    const std::size_t char_start = pos;
    const bool space = utils::is_unicode_white_space(utils::next_char(after, pos));
    if (begin == std::string_view::npos) {
      if (!space) begin = char_start;
    } else if (space) {
      end = char_start;
      break;
    }
  }
  if (begin == std::string_view::npos) return std::nullopt;
  // Leading and trailing quotes are stripped first, then trailing quotes and closing parentheses
  // together. For example, "'Acme'") becomes Acme, while a leading "(" stays.
  std::string_view word = after.substr(begin, end - begin);

  while (!word.empty() && is_quote(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_quote(word.back())) word.remove_suffix(1);
  while (!word.empty() && (is_quote(word.back()) || word.back() == ')')) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

ParsedInstallLine parse_install_command_line(std::string_view line) {
  ParsedInstallLine parsed;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (std::optional<std::string> rest = value_after_key(line, scheme)) {
      parsed.script_url = std::string(scheme) + *rest;
      break;
    }
  }
  parsed.brand_name = value_after_key(line, "--brand-name=");
  if (!parsed.brand_name) parsed.brand_name = value_after_key(line, "-BrandName ");
  parsed.command_name = value_after_key(line, "--command=");
  if (!parsed.command_name) parsed.command_name = value_after_key(line, "-CommandName ");
  return parsed;
}

std::optional<InstallParams> install_params_from(const std::vector<std::string>& args,
                                                 const std::optional<std::string>& home) {
  constexpr std::string_view kBrand = "--brand-name=";
  constexpr std::string_view kCommand = "--command-name=";
  constexpr std::string_view kUrl = "--script-url=";
  InstallParams cli;
  for (const std::string& arg : args) {
    // An argument that is not text is nobody's value.
    if (!utils::is_valid_utf8(arg)) continue;
    std::string_view a = arg;
    if (a.starts_with(kBrand)) {
      cli.brand_name = std::string(a.substr(kBrand.size()));
    } else if (a.starts_with(kCommand)) {
      cli.command_name = std::string(a.substr(kCommand.size()));
    } else if (a.starts_with(kUrl)) {
      cli.script_url = std::string(a.substr(kUrl.size()));
    }
  }
  // A command-line script URL wins outright: no brand file is read and the command-line record is
  // returned as it is.
  if (cli.script_url) return cli;

  ParsedInstallLine file;
  if (home) {
    const std::string downloads = paths::join(*home, "Downloads");
    for (const std::string& candidate :
         {paths::join(paths::join(downloads, "orvello"), "orvello_brand.txt"), paths::join(downloads, "orvello_brand.txt")}) {
      if (std::optional<ParsedInstallLine> values = brand_file_values(candidate)) {
        file = std::move(*values);
        break;
      }
    }
  }
  InstallParams merged;
  merged.brand_name = cli.brand_name ? cli.brand_name : file.brand_name;
  merged.command_name = cli.command_name ? cli.command_name : file.command_name;
  // The URL can only come from the file here, because a command-line URL has already returned
  // above.
  merged.script_url = file.script_url;
  if (!merged.brand_name && !merged.command_name && !merged.script_url) return std::nullopt;
  return merged;
}

void init_install_params_from_args() {
  std::optional<InstallParams> found = install_params_from(process_args(), paths::home_dir());
  if (found) set_install_params(std::move(*found));
}

}  // namespace orvello
