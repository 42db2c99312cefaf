// The shell facilities the page may call besides the launcher's commands, and the checks on them.
//
// The page reaches them through the same bridge as the commands, under reserved names beginning
// "shell:". Only these are granted: start at login (enable), opening a URL whose scheme is mailto:, tel:,
// http: or https: (an http or https address only under utils::is_web_address, the others only without a
// blank or control character), and a message dialog (the page's alerts). Every other shell operation is
// refused.
//
// Threading: main thread (called by the bridge like invoke_handler).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"
#include "lib/commands.h"

namespace orvello {

inline constexpr std::string_view kShellOperationPrefix = "shell:";

// Whether the opener may open `url` for the page.
bool page_may_open_url(std::string_view url);

// Handles a "shell:..." call and answers it. False when `name` is not a shell operation name at all.
bool handle_shell_operation(const AppHandle& app, std::string_view name, const nlohmann::json& args,
                            const ReplyPtr& reply);

}  // namespace orvello
