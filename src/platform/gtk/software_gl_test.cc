/*
 * Checks gl_is_software against a table of device lists and LIBGL_ALWAYS_SOFTWARE values, and
 * acceleration_policy_for against each of its three inputs.
 */
#include "platform/gtk/software_gl.h"

#include <gtest/gtest.h>

namespace orvello::gtk {
namespace {

using Devices = std::optional<std::vector<std::string>>;

TEST(SoftwareGl, FromTheDeviceListAndMesasSwitch) {
  // Shaped like EGL's device extension strings: space-separated names, with one string per device.
  const std::string software = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    const char* name;
    Devices devices;
    const char* always_software;
    std::optional<bool> want;
  };
  // The rows cover both sides of each branch in gl_is_software. The switch overrides the list, and
  // a failed enumeration is told apart from an empty list. A single GPU among software devices
  // gives hardware, and every spelling of the switch other than "1", "true", "y" and "yes", in any
  // case, stays off.
  const Case cases[] = {
      {"llvmpipe alone", std::vector<std::string>{software}, nullptr, true},
      {"a GPU beside llvmpipe", std::vector<std::string>{gpu, software}, nullptr, false},
      {"a GPU alone", std::vector<std::string>{gpu}, nullptr, false},
      {"the extension's name only as part of another", std::vector<std::string>{"EGL_MESA_device_software_x"}, nullptr,
       false},
      {"no device enumeration", std::nullopt, nullptr, std::nullopt},
      {"an empty list", std::vector<std::string>{}, nullptr, std::nullopt},
      {"Mesa asked for software on a GPU", std::vector<std::string>{gpu}, "1", true},
      {"Mesa asked for software, nothing listed", std::nullopt, "true", true},
      {"the switch turned off", std::vector<std::string>{gpu}, "0", false},
      {"the switch set empty", std::vector<std::string>{gpu}, "", false},
      {"the switch on in capitals", std::vector<std::string>{gpu}, "YES", true},
      {"the switch off as Mesa spells it", std::vector<std::string>{gpu}, "False", false},
      {"the switch off in one letter", std::vector<std::string>{gpu}, "f", false},
      {"a value Mesa does not take as on", std::vector<std::string>{gpu}, "maybe", false},
  };
  for (const Case& c : cases) {
    // The row's name is streamed into the failure message, so a failing row identifies itself.
    EXPECT_EQ(gl_is_software(c.devices, c.always_software), c.want) << c.name;
  }
}

TEST(SoftwareGl, NeverAcceleratedOnSoftwareOtherwiseWebKitsDefault) {
  EXPECT_EQ(acceleration_policy_for(true), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(acceleration_policy_for(false), std::nullopt);
  // Unknown gets no policy, the same as hardware.
  EXPECT_EQ(acceleration_policy_for(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace orvello::gtk
