// The bases of the launcher's remote hosts: "https://" (or, from an override, "http://") and a host,
// optionally a port, without a trailing slash.
//
// Each has a default fixed at build time (CMake cache variables ORVELLO_*_BASE) and an environment
// variable of the same name that, when set and not empty, replaces it. The environment is read on every
// call, so tests can point each base at a server on 127.0.0.1.
//
// Threading: any thread.
#pragma once

#include <string>

namespace orvello::hosts {

std::string probe1_base();           // ORVELLO_PROBE1_BASE: a search engine's home page
std::string probe2_base();           // ORVELLO_PROBE2_BASE: the code host's raw-file host
std::string download_base();         // ORVELLO_DOWNLOAD_BASE: the maker's download host (mirror 1)
std::string mirror2_base();          // ORVELLO_MIRROR2_BASE: the maker's storage bucket (mirror 2)
std::string web_base();              // ORVELLO_WEB_BASE: the product's web host (telemetry)
std::string web_fallback_base();     // ORVELLO_WEB_FALLBACK_BASE: its fallback application host
std::string gem_registry_base();     // ORVELLO_GEM_REGISTRY_BASE: the public gem registry

}  // namespace orvello::hosts
