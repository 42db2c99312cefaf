#include "platform/gtk/gtk_app.h"

#include <cstdio>

namespace orvello::gtk {

int run(int /*argc*/, char** /*argv*/) {
  std::fprintf(stderr, "orvello-launcher: the desktop shell is not built yet\n");
  return 1;
}

}  // namespace orvello::gtk
