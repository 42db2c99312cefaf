/*
 * Reads each remote host base from its environment variable, falling back to the default fixed at
 * build time; the environment is consulted on every call, so a changed variable takes effect at
 * once.
 */
#include "utils/host_settings.h"

#include <cstdlib>

namespace orvello::hosts {
namespace {

// An empty value counts as unset, so exporting a variable with no text keeps the default.
std::string setting(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  return std::string(value != nullptr && *value != '\0' ? value : built_in);
}

}  // namespace

std::string probe1_base() { return setting("ORVELLO_PROBE1_BASE", ORVELLO_DEFAULT_PROBE1_BASE); }
std::string probe2_base() { return setting("ORVELLO_PROBE2_BASE", ORVELLO_DEFAULT_PROBE2_BASE); }
std::string download_base() { return setting("ORVELLO_DOWNLOAD_BASE", ORVELLO_DEFAULT_DOWNLOAD_BASE); }
std::string mirror2_base() { return setting("ORVELLO_MIRROR2_BASE", ORVELLO_DEFAULT_MIRROR2_BASE); }
std::string web_base() { return setting("ORVELLO_WEB_BASE", ORVELLO_DEFAULT_WEB_BASE); }
std::string web_fallback_base() { return setting("ORVELLO_WEB_FALLBACK_BASE", ORVELLO_DEFAULT_WEB_FALLBACK_BASE); }
std::string gem_registry_base() { return setting("ORVELLO_GEM_REGISTRY_BASE", ORVELLO_DEFAULT_GEM_REGISTRY_BASE); }

}  // namespace orvello::hosts
