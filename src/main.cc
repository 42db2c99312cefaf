/*
 * Prints the usage text and exits with 0 only when it was written and flushed in full, else 1;
 * otherwise passes the arguments to set_process_args and runs the GTK application.
 */
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lib/process_args.h"
#include "lib/usage.h"
#include "platform/gtk/gtk_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (std::optional<std::string> usage = orvello::usage_text(args)) {
    const bool written = std::fwrite(usage->data(), 1, usage->size(), stdout) == usage->size();
    return std::fflush(stdout) == 0 && written ? 0 : 1;
  }
  orvello::set_process_args(std::move(args));
  return orvello::gtk::run(argc, argv);
}
