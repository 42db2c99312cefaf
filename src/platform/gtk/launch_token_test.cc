/*
 * Tests both directions of the hand-over. They build the platform data of this process for several
 * XDG_ACTIVATION_TOKEN values, and they build command lines with hand-made platform data to check
 * which token the running instance takes.
 */
#include "platform/gtk/launch_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using testing::ScopedEnv;

// 1025 bytes, one past the limit: the shortest length that is rejected.
const std::string kLongToken(1025, 'a');

// The platform data that a launch of this process sends with its command line to the running instance.
GVariant* platform_data_of_this_launch() {
  // The vfunc is called directly on a fresh instance, so no application needs to run or register.
  GtkApplication* app = new_launcher_application("com.orvello.test.LaunchToken", G_APPLICATION_HANDLES_COMMAND_LINE);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  G_APPLICATION_GET_CLASS(app)->add_platform_data(G_APPLICATION(app), &builder);
  g_object_unref(app);
  // The builder's result is floating; ref_sink gives the caller a reference, which the test drops
  // after checking.
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// nullopt marks a missing key, so "not sent" is told apart from an empty string.
std::optional<std::string> string_of(GVariant* dict, const char* key) {
  const char* value = nullptr;
  if (!g_variant_lookup(dict, key, "&s", &value)) return std::nullopt;
  return std::string(value);
}

TEST(LaunchTokenTest, ALaunchSendsTheWaylandTokenOfItsEnvironment) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> sent;
  };
  // Unset and empty send nothing alike. "caf\xc3" ends in a lead byte with no continuation byte,
  // so it fails the UTF-8 check.
  const std::vector<Case> cases = {
      {"sway-token-1f2e", "sway-token-1f2e"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {kLongToken, std::nullopt},
      {std::string("caf\xc3", 4), std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    ScopedEnv token("XDG_ACTIVATION_TOKEN", c.env);
    GVariant* data = platform_data_of_this_launch();
    EXPECT_EQ(string_of(data, "activation-token"), c.sent) << c.env.value_or("(unset)");
    g_variant_unref(data);
  }
}

TEST(LaunchTokenTest, TheRunningInstanceTakesTheWaylandTokenElseTheStartupId) {
  struct Case {
    std::optional<std::string> activation_token;
    std::optional<std::string> startup_id;
    std::string taken;
  };
  // The fourth case shows the fallback: the overlong Wayland token is refused and the startup id
  // is taken.
  const std::vector<Case> cases = {
      {"wl-token", "x-id_TIME5", "wl-token"},
      {std::nullopt, "x-id_TIME5", "x-id_TIME5"},
      {"wl-token", std::nullopt, "wl-token"},
      {kLongToken, "x-id_TIME5", "x-id_TIME5"},
      {"", "", ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // An unrelated "cwd" entry checks that the lookup picks out only the token keys.
    g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring("/"));
    if (c.activation_token) {
      g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(c.activation_token->c_str()));
    }
    if (c.startup_id) {
      g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(c.startup_id->c_str()));
    }
    auto* command_line = G_APPLICATION_COMMAND_LINE(
        g_object_new(G_TYPE_APPLICATION_COMMAND_LINE, "platform-data", g_variant_builder_end(&builder), nullptr));
    EXPECT_EQ(activation_token_of(command_line), c.taken)
        << c.activation_token.value_or("(none)") << " / " << c.startup_id.value_or("(none)");
    g_object_unref(command_line);
  }
}

}  // namespace
}  // namespace orvello::gtk
