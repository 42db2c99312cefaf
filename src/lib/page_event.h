// PageEvent: one event on its way to the page, its name and its payload as JSON text.
#pragma once

#include <string>

namespace orvello {

struct PageEvent {
  std::string name;
  std::string payload_json;
};

}  // namespace orvello
