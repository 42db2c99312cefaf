/*
 * Implements the three argument checks over a JSON object. Each looks its key up once and returns
 * either the typed value or an error text from arg_error that names the key, the command and the
 * problem.
 */
#include "lib/command_args.h"

namespace orvello {
namespace {

using nlohmann::json;

std::string arg_error(std::string_view command, const char* key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(problem);
}

}  // namespace

Result<std::string> required_text(const json& args, const char* key, std::string_view command) {
  auto it = args.find(key);
  // The problem text repeats the key, giving for example "invalid args `lang` for command
  // `sync_lang`: missing required key lang".
  if (it == args.end()) return make_error(arg_error(command, key, "missing required key " + std::string(key)));
  if (!it->is_string()) return make_error(arg_error(command, key, "expected a string"));
  return it->get<std::string>();
}

Result<bool> required_bool(const json& args, const char* key, std::string_view command) {
  auto it = args.find(key);
  if (it == args.end()) return make_error(arg_error(command, key, "missing required key " + std::string(key)));
  if (!it->is_boolean()) return make_error(arg_error(command, key, "expected a boolean"));
  return it->get<bool>();
}

Result<std::optional<std::string>> optional_text(const json& args, const char* key, std::string_view command) {
  auto it = args.find(key);
  // Both an absent key and an explicit null give an empty optional. Only a present value that is
  // neither null nor a string is an error, so {"brandName": 7} fails while {} succeeds.
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(arg_error(command, key, "expected a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace orvello
