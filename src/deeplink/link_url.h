// The parts of a link that the deep-link handling reads, parsed the way the WHATWG URL standard parses an
// absolute URL of a scheme without special rules (such as "pimsey"): the scheme lower-cased, the host kept
// in its letter case, the path serialised with its percent escapes kept and its dot segments resolved.
//
// Only what a link of the launcher's scheme can carry is modelled: a link of another scheme parses too, but
// as a scheme without special rules (so "http" hosts are not lower-cased here).
//
// Threading: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvello::deeplink {

struct LinkUrl {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // none when the link has no "//" authority
  std::string path;                 // "" or "/" followed by the segments, escapes kept
  std::optional<std::string> query;  // the text after "?", up to a "#"
};

// None when the text is not an absolute URL (no scheme, a forbidden host character, a bad port, ...).
std::optional<LinkUrl> parse_link_url(std::string_view text);

// A query read as form-encoded pairs: split at "&", empty pieces skipped, key and value split at the first
// "=", "+" read as a blank, percent escapes decoded, invalid UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

}  // namespace orvello::deeplink
