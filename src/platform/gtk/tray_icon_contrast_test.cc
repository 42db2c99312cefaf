#include "platform/gtk/tray_icon_contrast.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/page_assets.h"

namespace orvello::gtk {
namespace {

GdkPixbuf* decode(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// The share of a size x size square, the icon drawn on a bar of one colour as a panel draws it (scaled
// down, composited over the bar), whose colour differs from the bar's by more than a quarter of the
// range in some channel.
double share_standing_out(const std::string& png, int size, guint32 bar_rgb) {
  GdkPixbuf* icon = decode(png);
  if (!icon) return -1;
  GdkPixbuf* bar = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
  gdk_pixbuf_fill(bar, bar_rgb << 8 | 0xff);
  const double scale = static_cast<double>(size) / gdk_pixbuf_get_width(icon);
  gdk_pixbuf_composite(icon, bar, 0, 0, size, size, 0, 0, scale, scale, GDK_INTERP_BILINEAR, 255);
  const guchar bar_colour[3] = {guchar(bar_rgb >> 16), guchar(bar_rgb >> 8), guchar(bar_rgb)};
  int differing = 0;
  const guchar* px = gdk_pixbuf_get_pixels(bar);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const guchar* p = px + y * gdk_pixbuf_get_rowstride(bar) + x * gdk_pixbuf_get_n_channels(bar);
      bool differs = false;
      for (int c = 0; c < 3; ++c) differs |= std::abs(p[c] - bar_colour[c]) > 64;
      differing += differs ? 1 : 0;
    }
  }
  g_object_unref(bar);
  g_object_unref(icon);
  return 100.0 * differing / (size * size);
}

// The launcher's own template: invisible on a black bar as it is; its contrast copy stands out from
// black, white and mid-grey bars at the sizes panels draw.
TEST(TrayIconContrastTest, ContrastCopyOfTheLaunchersIconStandsOutOnDarkAndLightBars) {
  const std::string template_png(tray_icon_png());
  Result<std::string> contrast = contrast_tray_icon(template_png);
  ASSERT_TRUE(contrast.ok()) << contrast.error();
  struct Bar {
    const char* name;
    guint32 rgb;
  };
  for (const Bar& bar : {Bar{"black", 0x000000}, Bar{"white", 0xffffff}, Bar{"dark grey", 0x303030},
                         Bar{"light grey", 0xd0d0d0}}) {
    for (const int size : {22, 32}) {
      const double before = share_standing_out(template_png, size, bar.rgb);
      const double after = share_standing_out(contrast.value(), size, bar.rgb);
      std::printf("%s bar, %d px: template %.0f %%, contrast copy %.0f %% of the square stand out\n", bar.name,
                  size, before, after);
      EXPECT_GE(after, 25.0) << bar.name << " " << size;
    }
  }
  EXPECT_EQ(share_standing_out(template_png, 32, 0x000000), 0.0) << "the fault this copy is for";
}

// The share of a pixmap's square that stands out, drawn unscaled on a bar of one colour.
double pixmap_share_standing_out(const TrayPixmap& pixmap, guint32 bar_rgb) {
  const guchar bar[3] = {guchar(bar_rgb >> 16), guchar(bar_rgb >> 8), guchar(bar_rgb)};
  int differing = 0;
  for (int i = 0; i < pixmap.width * pixmap.height; ++i) {
    const auto* p = reinterpret_cast<const guchar*>(&pixmap.argb[i * 4]);
    bool differs = false;
    for (int c = 0; c < 3; ++c) {
      const double over = (p[c + 1] * p[0] + bar[c] * (255 - p[0])) / 255.0;
      differs |= std::abs(over - bar[c]) > 64;
    }
    differing += differs ? 1 : 0;
  }
  return 100.0 * differing / (pixmap.width * pixmap.height);
}

// Each size is made from the template scaled to it, so the small ones keep their outline: the launcher's
// icon stands out from dark, light and coloured bars at every size hosts draw unscaled.
TEST(TrayIconContrastTest, PixmapsOfEverySizeStandOutOnDarkAndLightBars) {
  Result<std::vector<TrayPixmap>> pixmaps = contrast_tray_pixmaps(std::string(tray_icon_png()), {16, 22, 32, 64, 128});
  ASSERT_TRUE(pixmaps.ok()) << pixmaps.error();
  ASSERT_EQ(pixmaps.value().size(), 4u) << "none larger than the 64-pixel template";
  for (const TrayPixmap& pixmap : pixmaps.value()) {
    ASSERT_EQ(pixmap.width, pixmap.height);
    ASSERT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
    for (const guint32 bar : {0x000000u, 0xffffffu, 0x2b303bu, 0xf4f4f4u, 0x2980b9u}) {
      const double share = pixmap_share_standing_out(pixmap, bar);
      std::printf("%d px on #%06x: %.0f %% of the square stand out\n", pixmap.width, bar, share);
      EXPECT_GE(share, 20.0) << pixmap.width << " px on #" << std::hex << bar;
    }
  }
  EXPECT_FALSE(contrast_tray_pixmaps("not an image", {16}).ok());
}

TEST(TrayIconContrastTest, GlyphIsLightAndWhatItEnclosesDark) {
  // A ring: opaque between radii 8 and 12 of a 32-pixel image, transparent elsewhere.
  GdkPixbuf* ring = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  guchar* px = gdk_pixbuf_get_pixels(ring);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      guchar* p = px + y * gdk_pixbuf_get_rowstride(ring) + x * 4;
      const double d = std::hypot(x + 0.5 - 16, y + 0.5 - 16);
      p[0] = p[1] = p[2] = 0;
      p[3] = d >= 8 && d <= 12 ? 255 : 0;
    }
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(ring, &buffer, &length, "png", nullptr, nullptr));
  g_object_unref(ring);
  Result<std::string> contrast = contrast_tray_icon(std::string(buffer, length));
  g_free(buffer);
  ASSERT_TRUE(contrast.ok()) << contrast.error();

  GdkPixbuf* out = decode(contrast.value());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(out), 32);
  const int stride = gdk_pixbuf_get_rowstride(out), n = gdk_pixbuf_get_n_channels(out);
  auto at = [&](int x, int y) { return gdk_pixbuf_get_pixels(out) + y * stride + x * n; };
  const guchar* on_ring = at(16, 6);  // distance 9.5..10.5
  EXPECT_GT(on_ring[0], 230);
  EXPECT_EQ(on_ring[3], 255);
  const guchar* centre = at(16, 16);  // enclosed by the ring
  EXPECT_LT(centre[0], 40);
  EXPECT_EQ(centre[3], 255);
  const guchar* outline = at(16, 3);  // just outside the ring (distance 12.5)
  EXPECT_LT(outline[0], 40);
  EXPECT_GT(outline[3], 128);
  EXPECT_EQ(at(0, 0)[3], 0) << "the corners stay clear";
  g_object_unref(out);
}

TEST(TrayIconContrastTest, RefusesWhatIsNoUsableImage) {
  EXPECT_FALSE(contrast_tray_icon("").ok());
  EXPECT_FALSE(contrast_tray_icon("not an image").ok());
  GdkPixbuf* huge = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1025, 1);
  gdk_pixbuf_fill(huge, 0);
  gchar* buffer = nullptr;
  gsize length = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(huge, &buffer, &length, "png", nullptr, nullptr));
  g_object_unref(huge);
  EXPECT_FALSE(contrast_tray_icon(std::string(buffer, length)).ok());
  g_free(buffer);
}

}  // namespace
}  // namespace orvello::gtk
