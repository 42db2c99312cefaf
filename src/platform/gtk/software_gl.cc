/*
 * Decides from EGL's client side whether GL runs in software, and turns that answer into WebKit's
 * acceleration policy. egl_device_extensions checks the client extension string for device
 * enumeration and query, lists up to 16 devices and collects each device's extension string.
 * gl_is_software reads those strings, and a truthy LIBGL_ALWAYS_SOFTWARE value overrides them.
 * acceleration_policy_for maps the answer to NEVER or to no policy.
 */
#include "platform/gtk/software_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <glib.h>

#include <array>
#include <sstream>

namespace orvello::gtk {
namespace {

// Matches whole space-separated words only, so a longer name such as EGL_MESA_device_software_x
// does not count as EGL_MESA_device_software.
bool has_extension(const std::string& list, const char* name) {
  std::istringstream words(list);
  std::string word;
  while (words >> word) {
    if (word == name) return true;
  }
  return false;
}

// Mesa's EGL reads LIBGL_ALWAYS_SOFTWARE as it reads its other boolean switches: "1", "true", "y" and
// "yes" in any case turn it on; anything else, unset included, leaves it off.
bool truthy(const char* value) {
  if (value == nullptr) return false;
  for (const char* yes : {"1", "true", "y", "yes"}) {
    if (g_ascii_strcasecmp(value, yes) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<bool> gl_is_software(const std::optional<std::vector<std::string>>& device_extensions,
                                   const char* always_software) {
  // The switch is tested before the device list, so with it on the answer is software even when
  // EGL listed a GPU or nothing at all.
  if (truthy(always_software)) return true;
  // A failed enumeration and an empty list both give unknown, so WebKit keeps its default.
  if (!device_extensions || device_extensions->empty()) return std::nullopt;
  for (const std::string& extensions : *device_extensions) {
    // One device without the software extension is enough: a GPU listed beside llvmpipe gives
    // false.
    if (!has_extension(extensions, "EGL_MESA_device_software")) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> egl_device_extensions() {
  // EGL_NO_DISPLAY asks for the client extensions, which needs no display opened.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr || !has_extension(client, "EGL_EXT_device_enumeration") ||
      !has_extension(client, "EGL_EXT_device_query")) {
    return std::nullopt;
  }
  // The device functions come from extensions, so they are looked up by name; if either is missing
  // the answer is unknown.
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return std::nullopt;
  std::array<EGLDeviceEXT, 16> devices{};
  EGLint count = 0;
  // At most 16 devices are asked for, and count tells how many of the slots were filled.
  if (query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) != EGL_TRUE) return std::nullopt;
  std::vector<std::string> out;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    // A device that reports no extension string adds an empty string, which gl_is_software counts
    // as not software.
    out.emplace_back(extensions != nullptr ? extensions : "");
  }
  return out;
}

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy_for(std::optional<bool> software_gl) {
  // value_or(false) sends unknown down the same path as hardware: no policy.
  if (software_gl.value_or(false)) return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  return std::nullopt;
}

}  // namespace orvello::gtk
