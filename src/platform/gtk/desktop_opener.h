// DesktopOpener: hands URLs and paths to the desktop's default handlers.
//
// URLs and paths go to `xdg-open`, looked up on PATH when called, with the target as its one argument
// (never through a shell). The child is started detached: in a session of its own, with stdin, stdout
// and stderr on /dev/null, and reparented away from this process so that it is never waited for and
// leaves no zombie. reveal asks the file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems); when none answers it opens the parent folder instead, and
// answers with an error when that parent is not a folder (missing, or a file).
//
// Threading: any thread. reveal waits for the file manager's answer (a few seconds at most).
#pragma once

#include <string>
#include <vector>

#include "platform/opener.h"
#include "utils/result.h"

namespace orvello::gtk {

// Starts argv (argv[0] looked up on PATH when it has no slash) detached as described above. An error
// text when it cannot be started; what the child does afterwards is not observed.
Status spawn_detached(const std::vector<std::string>& argv);

class DesktopOpener : public Opener {
 public:
  DesktopOpener() = default;

  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Status reveal(const std::string& path) override;
};

}  // namespace orvello::gtk
