// The process's own command line, recorded once by main() before anything else runs.
//
// Threading: set_process_args is called once, before any other thread exists; afterwards the arguments are
// only read, from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvello {

void set_process_args(std::vector<std::string> args);
const std::vector<std::string>& process_args();

// True when one argument, the program path included, equals `flag` byte for byte.
bool has_cli_flag(std::string_view flag);

}  // namespace orvello
