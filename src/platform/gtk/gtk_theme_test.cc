/*
 * Checks that prefer_dark_theme darkens GTK's theme by resolving real style colours. A window, a
 * message dialog and a header bar's title are built under the light variant and again under the
 * dark one, and their relative luminances are compared. The test is skipped when GTK_THEME is set,
 * and it restores the setting it found.
 */
#include "platform/gtk/gtk_theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

// Relative luminance (WCAG) of a colour GTK resolved for a widget's style property.
double luminance_of(GtkWidget* widget, const char* property) {
  GdkRGBA* rgba = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, property, &rgba, nullptr);
  // Returns -1 when no colour was resolved, which fails every greater-than check below.
  if (rgba == nullptr) return -1;
  // This linearises an sRGB channel: 1.0 stays 1.0 and 0 stays 0, while a mid grey of 0.5 becomes
  // about 0.21. That is why the 0.5 and 0.1 thresholds below separate light fills from dark ones.
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const double l = 0.2126 * channel(rgba->red) + 0.7152 * channel(rgba->green) + 0.0722 * channel(rgba->blue);
  gdk_rgba_free(rgba);
  return l;
}

struct Look {
  double window_background;
  double dialog_background;
  double header_text;
};

// The colours the theme gives a new window, a new message dialog and a header bar's title.
Look current_look() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* header = gtk_header_bar_new();
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "x");
  Look look{luminance_of(window, "background-color"), luminance_of(dialog, "background-color"),
            luminance_of(header, "color")};
  gtk_widget_destroy(dialog);
  gtk_widget_destroy(window);
  return look;
}

class GtkThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ensure_gtk()) << "needs a display (run under xvfb-run)";
    // A theme named in the environment overrides the variant GTK would choose.
    if (std::getenv("GTK_THEME") != nullptr) GTEST_SKIP() << "GTK_THEME is set";
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &before_, nullptr);
  }
  // Restores the value read in SetUp, because the default settings are shared with every later
  // test in the process.
  void TearDown() override {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", before_, nullptr);
    }
  }
  gboolean before_ = FALSE;
};

TEST_F(GtkThemeTest, WindowsHeaderBarsAndDialogsTurnDark) {
  // Forces the light variant first, so the baseline does not depend on what earlier code set.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  const Look light = current_look();
  ASSERT_GT(light.window_background, 0.5) << "the light variant is light";

  prefer_dark_theme();
  gboolean preferred = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferred, nullptr);
  EXPECT_TRUE(preferred);
  const Look dark = current_look();
  EXPECT_LT(dark.window_background, 0.1);
  EXPECT_LT(dark.dialog_background, 0.1);
  EXPECT_GT(dark.header_text, 0.5) << "light text in the header bar";
  EXPECT_LT(light.header_text, 0.1) << "against dark text before";
}

}  // namespace
}  // namespace orvello::gtk
