// Opener: hands URLs and paths to the desktop.
//
// Real implementation: DesktopOpener (xdg-open started detached; org.freedesktop.FileManager1 to reveal a
// file). Fake: FakeOpener, which records what it was asked to open.
//
// Threading: any thread; nothing waits for the opened program.
#pragma once

#include <string>

#include "utils/result.h"

namespace orvello {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URL with the default handler.
  virtual Status open_url(const std::string& url) = 0;
  // Opens a file or folder with its default application.
  virtual Status open_path(const std::string& path) = 0;
  // Shows the file selected in the file manager.
  virtual Status reveal(const std::string& path) = 0;
};

}  // namespace orvello
