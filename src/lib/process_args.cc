/*
 * Keeps the command line in one function-local static vector; set_process_args replaces it
 * wholesale and the readers share a reference to it.
 */
#include "lib/process_args.h"

namespace orvello {
namespace {
std::vector<std::string>& args_storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void set_process_args(std::vector<std::string> args) { args_storage() = std::move(args); }

const std::vector<std::string>& process_args() { return args_storage(); }

bool has_cli_flag(std::string_view flag) {
  for (const std::string& arg : process_args()) {
    if (arg == flag) return true;
  }
  return false;
}

}  // namespace orvello
