// The checks of a command's arguments, in the three kinds the page sends: a required text, a required
// boolean and an optional text (absent or null). A missing or mistyped argument gives the error text
// "invalid args `<key>` for command `<command>`: <problem>", which rejects the call before the command runs.
//
// Threading: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace orvello {

Result<std::string> required_text(const nlohmann::json& args, const char* key, std::string_view command);
Result<bool> required_bool(const nlohmann::json& args, const char* key, std::string_view command);
Result<std::optional<std::string>> optional_text(const nlohmann::json& args, const char* key,
                                                 std::string_view command);

}  // namespace orvello
