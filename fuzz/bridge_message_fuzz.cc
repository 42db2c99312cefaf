// The page's messages on arbitrary text, then the argument checks of the commands on what they carry. A
// parsed call has a non-empty name and an object of arguments; each check succeeds exactly when its key
// holds a value of its kind, and otherwise names the key and the command. No accepted message is nested
// deeper than the bound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/command_args.h"
#include "platform/gtk/bridge_message.h"

namespace {

enum class Kind { Text, Bool, OptionalText };

struct Arg {
  const char* command;
  const char* key;
  Kind kind;
};

// The arguments that the commands take.
constexpr Arg kArgs[] = {
    {"sync_lang", "lang", Kind::Text},
    {"set_ui_phase", "phase", Kind::Text},
    {"set_install_params", "brandName", Kind::OptionalText},
    {"set_install_params", "commandName", Kind::OptionalText},
    {"set_install_params", "scriptUrl", Kind::OptionalText},
    {"reveal_in_finder", "path", Kind::Text},
    {"probe_script_url", "scriptUrl", Kind::Text},
    {"uninstall_orvello", "keepConfig", Kind::Bool},
    {"write_log", "msg", Kind::Text},
    {"submit_support_contact", "wechat", Kind::Text},
    {"submit_support_contact", "email", Kind::Text},
};

// The nesting depth of `value`, the value itself counted as the first level; without recursion, so that
// it holds for whatever the parser lets through.
int depth_of(const nlohmann::json& value) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> open = {{&value, 1}};
  while (!open.empty()) {
    const auto [node, depth] = open.back();
    open.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const nlohmann::json& child : *node) open.emplace_back(&child, depth + 1);
  }
  return deepest;
}

template <typename T>
void check_error(const orvello::Result<T>& result, const Arg& arg) {
  if (result.ok()) return;
  const std::string prefix = std::string("invalid args `") + arg.key + "` for command `" + arg.command + "`: ";
  if (result.error().rfind(prefix, 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvello::Result<orvello::gtk::BridgeCall> call = orvello::gtk::parse_bridge_message(text);
  if (!call.ok()) {
    if (call.error().empty()) std::abort();
    return 0;
  }
  const nlohmann::json& args = call.value().args;
  if (call.value().name.empty() || !args.is_object()) std::abort();
  // The arguments sit one level below the message's own object.
  if (depth_of(args) + 1 > orvello::gtk::kMaxBridgeMessageDepth) std::abort();

  for (const Arg& arg : kArgs) {
    const auto it = args.find(arg.key);
    const bool present = it != args.end();
    switch (arg.kind) {
      case Kind::Text: {
        orvello::Result<std::string> v = orvello::required_text(args, arg.key, arg.command);
        if (v.ok() != (present && it->is_string())) std::abort();
        if (v.ok() && v.value() != it->get_ref<const std::string&>()) std::abort();
        check_error(v, arg);
        break;
      }
      case Kind::Bool: {
        orvello::Result<bool> v = orvello::required_bool(args, arg.key, arg.command);
        if (v.ok() != (present && it->is_boolean())) std::abort();
        if (v.ok() && v.value() != it->get<bool>()) std::abort();
        check_error(v, arg);
        break;
      }
      case Kind::OptionalText: {
        orvello::Result<std::optional<std::string>> v = orvello::optional_text(args, arg.key, arg.command);
        if (v.ok() != (!present || it->is_null() || it->is_string())) std::abort();
        if (v.ok() && v.value().has_value() != (present && it->is_string())) std::abort();
        check_error(v, arg);
        break;
      }
    }
  }
  return 0;
}
