/*
 * Splits link text into a LinkUrl by the WHATWG steps for a scheme without special rules. Those
 * steps trim the text, drop tabs and line breaks, check the scheme, cut off the fragment and then
 * the query, split the authority into credentials, host and port, and serialise the path with dot
 * segments resolved. parse_form_query turns a query into decoded key and value pairs. The helpers
 * above the public functions serve both.
 */
#include "deeplink/link_url.h"

#include <cctype>
#include <cstdint>

#include "utils/unicode.h"

namespace orvello::deeplink {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit, which lets percent_decode reject an escape before using
// its value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_escape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Covers the controls below 0x20 and every byte above 0x7E, so DEL and each byte of a non-ASCII
// character are escaped.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

bool in_path_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
         c == '`' || c == '{' || c == '}';
}

template <typename InSet>
std::string percent_encode(std::string_view text, InSet in_set) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      append_escape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lower-casing first lets an escaped dot match in either case, e.g. "%2E".
bool is_single_dot(std::string_view segment) { return segment == "." || lower(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
  const std::string s = lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// The path after the authority ("" or starting with "/"), segment by segment.
std::string serialise_path(std::string_view raw) {
  // raw begins with "/", which substr(1) drops. A ".." pops the previous segment, and "." is
  // skipped. When either is the last segment an empty one is pushed, so a trailing slash survives.
  // Example: "/x/../y" gives "/y", and "/a/.." gives "/". Dot tests run on the raw segment, before
  // escaping.
  if (raw.empty()) return {};
  std::vector<std::string> segments;
  std::string_view rest = raw.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = rest.substr(0, slash);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, in_path_set));
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a "%" followed by two hex digits is decoded. A short or malformed escape such as "%g1"
    // is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_decode(std::string_view text) {
  // "+" becomes a blank before decoding, so an escaped "%2B" still decodes to a literal "+".
  std::string plus_as_blank(text);
  for (char& c : plus_as_blank) {
    if (c == '+') c = ' ';
  }
  return utils::utf8_lossy(percent_decode(plus_as_blank));
}

}  // namespace

std::optional<LinkUrl> parse_link_url(std::string_view text) {
  // Leading and trailing controls and blanks go, tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  const std::size_t colon = input.find(':');
  // The scheme must start with a letter. "not a url" has no colon and "::" has an empty scheme, so
  // both give none.
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  LinkUrl url;
  url.scheme = lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // The fragment is cut first, so a "?" inside it never starts a query.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // For example "pimsey:new" returns here with no host and an empty path.
  if (rest.substr(0, 2) != "//") return url;  // no authority: no host

  rest.remove_prefix(2);
  const std::size_t authority_end = rest.find('/');
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  bool credentials = false;
  // The last "@" ends the credentials, so "user@new:8080" leaves "new:8080".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    credentials = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::optional<std::string_view> port;
  const bool bracketed = !authority.empty() && authority.front() == '[';
  const std::size_t close = bracketed ? authority.find(']') : std::string_view::npos;
  if (bracketed && close == std::string_view::npos) return std::nullopt;
  // In a bracketed host the port colon is searched only after "]", so colons inside the brackets
  // are not taken as a port.
  const std::size_t port_colon = authority.find(':', bracketed ? close : 0);
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (port) {
    std::uint32_t value = 0;
    for (char c : *port) {
      if (!is_digit(c)) return std::nullopt;
      // Checked after each digit, so "99999" fails without overflowing, while "8080" passes.
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
  }
  if (host.empty() && (credentials || port)) return std::nullopt;
  if (bracketed) {
    url.host = std::string(host);
  } else {
    for (char c : host) {
      // The forbidden characters include the blank, so "ne w" gives none. "%" is not forbidden, so
      // escapes stay in the host.
      if (is_forbidden_host_char(c)) return std::nullopt;
    }
    url.host = percent_encode(host, in_c0_control_set);
  }
  url.path = serialise_path(path);
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Empty pieces, as from "&&", are skipped. Repeated keys stay in order, and a key without "="
  // gets an empty value, e.g. "agent" gives ("agent", "").
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(key), form_decode(value));
  }
  return pairs;
}

}  // namespace orvello::deeplink
