#include <string>
#include <vector>

#include "lib/process_args.h"
#include "platform/gtk/gtk_app.h"

int main(int argc, char** argv) {
  orvello::set_process_args(std::vector<std::string>(argv, argv + argc));
  return orvello::gtk::run(argc, argv);
}
