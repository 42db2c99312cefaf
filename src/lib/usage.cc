/*
 * Answers --help and --version: it scans the arguments after the program path in order and returns
 * the fixed text of the first exact match. The caller can then print it and end the process before
 * anything else starts.
 */
#include "lib/usage.h"

#include "lib/app_config.h"

namespace orvello {
namespace {

// Text only: nothing in this file parses the options listed here. The brand-file paths are printed
// as written.
constexpr const char* kHelp =
    "Usage: orvello-launcher [OPTION]... [pimsey://LINK]\n"
    "Install the Orvello agent on this computer, start it and open its dashboard.\n"
    "\n"
    "  --brand-name=NAME     the brand name handed to the install script\n"
    "  --command-name=NAME   the command name handed to the install script\n"
    "  --script-url=URL      the install script to run (else the one named in\n"
    "                        ~/Downloads/orvello/orvello_brand.txt or ~/Downloads/orvello_brand.txt)\n"
    "  --start-install       install the agent at once (when it is installed, start it)\n"
    "  --resume-install      the same, going on with an installation begun before a restart\n"
    "  --force-reinstall     install the agent again even when it is installed\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "A second launch hands its link to the launcher that runs already and ends; its options have no\n"
    "effect. pimsey://new and pimsey://session/ID open the agent's dashboard in the browser.\n";

}  // namespace

std::optional<std::string> usage_text(const std::vector<std::string>& args) {
  // Starts at 1, so args[0], the program path, is never read as an option. With zero or one
  // argument the loop does not run and the result is empty.
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Exact comparison, so "--HELP", "--help=yes" or a link that contains --help does not match.
    // The first match returns, so "--version --help" gives the version.
    if (args[i] == "--help") return std::string(kHelp);
    if (args[i] == "--version") return "orvello-launcher " + std::string(config::kVersion) + "\n";
  }
  return std::nullopt;
}

}  // namespace orvello
