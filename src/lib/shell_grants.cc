/*
 * Answers the page's "shell:" bridge calls. handle_shell_operation claims any name with that
 * prefix and picks one of three granted operations. It checks that operation's arguments, calls
 * the app's autostart, opener or dialogs facility, and resolves or rejects the reply.
 * page_may_open_url is the scheme and address check an opener call must pass first. Every claimed
 * name gets exactly one answer, a resolve or a reject.
 */
#include "lib/shell_grants.h"

#include <string>

#include "lib/app_config.h"
#include "utils/web_address.h"

namespace orvello {

bool page_may_open_url(std::string_view url) {
  // The scope patterns are "mailto:*", "tel:*", "http://*" and "https://*", matched with their exact case;
  // within them an address passes only the opener's rule, so that nothing reaches it split or cut.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme)) return utils::is_web_address(url);
  }
  for (std::string_view scheme : {"mailto:", "tel:"}) {
    if (url.starts_with(scheme)) return utils::is_unbroken_text(url);
  }
  return false;
}

bool handle_shell_operation(const AppHandle& app, std::string_view name, const nlohmann::json& raw_args,
                            const ReplyPtr& reply) {
  // A name shorter than the prefix gives a shorter substr, which compares unequal; "shell:" alone
  // passes here and is refused in the last branch.
  if (name.substr(0, kShellOperationPrefix.size()) != kShellOperationPrefix) return false;
  static const nlohmann::json kEmpty = nlohmann::json::object();
  // A null, number or array argument is read as an empty object, so every field lookup below finds
  // nothing.
  const nlohmann::json& args = raw_args.is_object() ? raw_args : kEmpty;

  if (name == "shell:autostart.enable") {
    Status enabled = app.autostart->enable();
    if (!enabled.ok()) return reply->reject(enabled.error()), true;
    reply->resolve("null");
  } else if (name == "shell:opener.open_url") {
    Result<std::string> url = required_text(args, "url", name);
    if (!url.ok()) return reply->reject(url.error()), true;
    if (!page_may_open_url(url.value())) {
      reply->reject("opening " + url.value() + " is not allowed");
      return true;
    }
    Status opened = app.opener->open_url(url.value());
    if (!opened.ok()) return reply->reject(opened.error()), true;
    reply->resolve("null");
  } else if (name == "shell:dialog.message") {
    Result<std::string> message = required_text(args, "message", name);
    if (!message.ok()) return reply->reject(message.error()), true;
    app.dialogs->show_message(std::string(config::kProductName), message.value());
    reply->resolve("null");
  } else {
    // The refusal names the operation without its prefix: "shell:app.hide" is answered "shell
    // operation app.hide is not allowed".
    reply->reject("shell operation " + std::string(name.substr(kShellOperationPrefix.size())) + " is not allowed");
  }
  return true;
}

}  // namespace orvello
