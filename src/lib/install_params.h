// Install parameters: which install script to run and the brand name and command name handed to it.
//
// INSTALL_PARAMS is filled once at start by init_install_params_from_args, from the command line
// ("--brand-name=", "--command-name=", "--script-url=") and, when the command line names no script URL,
// from the first non-blank line of "orvello_brand.txt" in ~/Downloads/orvello or ~/Downloads; the page
// replaces it as a whole through set_install_params.
//
// Threading: INSTALL_PARAMS is guarded by its own mutex, held only while the record is copied out or
// swapped in; files are read and parsed before it is taken. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvello {

struct InstallParams {
  std::optional<std::string> brand_name, command_name, script_url;
  bool operator==(const InstallParams&) const = default;
};

InstallParams get_install_params();
void set_install_params(InstallParams params);

// Reads the process's command line and the brand files and stores what they give, once, at start.
// INSTALL_PARAMS is left alone when neither source yields anything.
void init_install_params_from_args();

// The record that the command line `args` (the program path included) and the brand files under `home`
// give, or nothing when neither yields a value.
std::optional<InstallParams> install_params_from(const std::vector<std::string>& args,
                                                 const std::optional<std::string>& home);

// The values found in one install command line.
struct ParsedInstallLine {
  std::optional<std::string> script_url, brand_name, command_name;
  bool operator==(const ParsedInstallLine&) const = default;
};
ParsedInstallLine parse_install_command_line(std::string_view line);

// The first white-space-delimited word after the first occurrence of `key` (and before its next one),
// stripped of quotes and closing parentheses; nothing when no such word or nothing is left.
std::optional<std::string> value_after_key(std::string_view line, std::string_view key);

}  // namespace orvello
