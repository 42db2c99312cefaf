// The page's commands: the dispatcher that the shell calls for every command call.
//
// A call carries a name and a JSON object of camelCase arguments and is answered once, with one JSON
// value or with an error text. Arguments are taken in a fixed order; a missing or mistyped argument
// rejects the call before the command runs, with an error naming the key and the command.
//
// Threading: invoke_handler runs on the main thread. Synchronous commands answer before it returns; the
// four task commands, and "read_server_log" and "reveal_in_finder", whose reads and bus calls may take a
// while, answer later from the runtime's threads. CommandReply implementations must accept
// an answer from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"
#include "lib/command_args.h"
#include "utils/result.h"

namespace orvello {

class CommandReply {
 public:
  virtual ~CommandReply() = default;
  // json is one compact JSON value ("null" when there is nothing to return).
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string error) = 0;
};
using ReplyPtr = std::shared_ptr<CommandReply>;

// The 25 command names, in table order.
const std::vector<std::string_view>& command_names();

// Runs the command `name`. False when no command has that exact name (the caller then rejects the call
// with command_not_found_text). `args` that is not an object counts as an empty object.
bool invoke_handler(const AppHandle& app, std::string_view name, const nlohmann::json& args, ReplyPtr reply);

std::string command_not_found_text(std::string_view name);

// Compact JSON of a reply; records are ordered_json so their keys keep field order.
std::string reply_json(const nlohmann::ordered_json& value);

// Starts a task that runs `work` on the pool for blocking work and answers with its value, or with
// `fallback` when the job itself fails (throws).
void run_pool_task(ReplyPtr reply, std::function<nlohmann::ordered_json()> work, nlohmann::ordered_json fallback);

// Runs `work` on the pool for blocking work and answers from there: resolved with its JSON text, or
// rejected with its error (or a plain failure text when it throws).
void run_off_main(ReplyPtr reply, std::function<Result<std::string>()> work);

// Starts `shutdown -r now` with the launcher's standard streams; never waits, never reports.
void reboot_system();

}  // namespace orvello
