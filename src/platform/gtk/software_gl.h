// Whether this machine draws GL in software, and the web view's hardware-acceleration policy that follows.
//
// Without a GPU (a virtual machine, a remote desktop, a virtual X server) Mesa's llvmpipe stands in, and
// WebKit's accelerated compositing then composes every frame of the whole view on the CPU, whatever changed;
// WebKit's own drawing without compositing repaints only what changed. The machine's GL counts as software
// when EGL lists its devices and every one of them is Mesa's software device (EGL_MESA_device_software), or
// when LIBGL_ALWAYS_SOFTWARE asks Mesa for software. When EGL cannot tell (no device enumeration) nothing is
// decided and WebKit keeps its default.
//
// The device list comes from EGL's client side alone: no display is opened and no driver initialised, so
// asking costs a few milliseconds on the calling thread. Threading: any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

namespace orvello::gtk {

// Software, hardware, or not known, from the extension strings of EGL's devices (nullopt when EGL lists
// none or cannot list them) and the value of LIBGL_ALWAYS_SOFTWARE (null when unset).
std::optional<bool> gl_is_software(const std::optional<std::vector<std::string>>& device_extensions,
                                   const char* always_software);

// The extension strings of the devices EGL lists, or nullopt when it cannot list them.
std::optional<std::vector<std::string>> egl_device_extensions();

// The policy for the web view: never accelerated on software GL, otherwise WebKit's default (nullopt).
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy_for(std::optional<bool> software_gl);

}  // namespace orvello::gtk
