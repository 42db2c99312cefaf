// What the launcher answers to --help and --version: a text for standard output, after which the process
// ends with 0 before anything else starts (no window, no file touched).
//
// Threading: pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvello {

// The help or the version text when an argument after the program path is exactly "--help" or
// "--version" (the first of them decides); nothing otherwise.
std::optional<std::string> usage_text(const std::vector<std::string>& args);

}  // namespace orvello
