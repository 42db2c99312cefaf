/*
 * Carries a launch's activation token to the running instance and reads it back there. On the
 * sending side, a GtkApplication subclass overrides add_platform_data: it first lets the parent
 * add its entries, then adds XDG_ACTIVATION_TOKEN as "activation-token". On the receiving side,
 * activation_token_of reads the command line's platform data and tries "activation-token" before
 * "desktop-startup-id". Both sides pass every candidate through bounded_token, which turns an
 * empty, over-1024-byte or non-UTF-8 value into "".
 */
#include "platform/gtk/launch_token.h"

#include <cstring>

namespace orvello::gtk {
namespace {

// A launch's activation token is a short text; anything longer is not one.
constexpr std::size_t kMaxActivationTokenBytes = 1024;

std::string bounded_token(const char* token) {
  if (token == nullptr || token[0] == '\0') return {};
  // strnlen reads at most 1025 bytes, so a 1025-byte token gives size 1025 and is rejected without
  // scanning the rest of the string.
  const std::size_t size = strnlen(token, kMaxActivationTokenBytes + 1);
  if (size > kMaxActivationTokenBytes || !g_utf8_validate(token, static_cast<gssize>(size), nullptr)) return {};
  return token;
}

struct LauncherApplication {
  GtkApplication parent;
};
struct LauncherApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(LauncherApplication, launcher_application, GTK_TYPE_APPLICATION)

void launcher_application_add_platform_data(GApplication* app, GVariantBuilder* builder) noexcept {
  // Chaining up first keeps the parent's entries; this override only adds to them.
  G_APPLICATION_CLASS(launcher_application_parent_class)->add_platform_data(app, builder);
  // The vfunc is noexcept and called from C, so an allocation failure only leaves the token out.
  try {
    const std::string token = bounded_token(g_getenv("XDG_ACTIVATION_TOKEN"));
    if (!token.empty()) g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token.c_str()));
  } catch (...) {
  }
}

void launcher_application_class_init(LauncherApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->add_platform_data = launcher_application_add_platform_data;
}

void launcher_application_init(LauncherApplication* /*app*/) {}

}  // namespace

GtkApplication* new_launcher_application(const std::string& id, GApplicationFlags flags) {
  if (!g_application_id_is_valid(id.c_str())) return nullptr;
  return GTK_APPLICATION(
      g_object_new(launcher_application_get_type(), "application-id", id.c_str(), "flags", flags, nullptr));
}

std::string activation_token_of(GApplicationCommandLine* command_line) {
  GVariant* platform = g_application_command_line_get_platform_data(command_line);
  if (platform == nullptr) return {};
  std::string token;
  // The order of the keys makes the Wayland token win. A key whose value fails bounded_token
  // leaves token empty and moves on, so an overlong "activation-token" falls back to the startup
  // id.
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const char* value = nullptr;
    if (g_variant_lookup(platform, key, "&s", &value) && !(token = bounded_token(value)).empty()) break;
  }
  // The "&s" value points into platform; it was copied into token before this unref.
  g_variant_unref(platform);
  return token;
}

}  // namespace orvello::gtk
