#include "platform/gtk/tray_icon_contrast.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvello::gtk {
namespace {

constexpr int kMaxSide = 1024;
// The logo's own light and dark.
constexpr double kLight[3] = {0xf4, 0xf6, 0xfb};
constexpr double kDark[3] = {0x14, 0x17, 0x24};

GdkPixbuf* decode(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// The pixels that no path of transparent pixels joins to the image's edge: the areas the glyph encloses.
// An explicit stack, not recursion, so the depth is bounded by the image alone.
std::vector<bool> enclosed_areas(const std::vector<double>& alpha, int w, int h) {
  std::vector<bool> outside(alpha.size(), false);
  std::vector<int> stack;
  auto visit = [&](int x, int y) {
    const int i = y * w + x;
    if (!outside[i] && alpha[i] < 0.5) {
      outside[i] = true;
      stack.push_back(i);
    }
  };
  for (int x = 0; x < w; ++x) {
    visit(x, 0);
    visit(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    visit(0, y);
    visit(w - 1, y);
  }
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % w, y = i / w;
    if (x > 0) visit(x - 1, y);
    if (x + 1 < w) visit(x + 1, y);
    if (y > 0) visit(x, y - 1);
    if (y + 1 < h) visit(x, y + 1);
  }
  std::vector<bool> enclosed(alpha.size());
  for (std::size_t i = 0; i < alpha.size(); ++i) enclosed[i] = !outside[i] && alpha[i] < 0.5;
  return enclosed;
}

// The contrast copy of an 8-bit image with at least three channels, as a new RGBA pixbuf (nullptr
// without memory).
GdkPixbuf* contrast_pixbuf(const GdkPixbuf* source) {
  const int w = gdk_pixbuf_get_width(source), h = gdk_pixbuf_get_height(source);
  const bool has_alpha = gdk_pixbuf_get_has_alpha(source);
  const int channels = gdk_pixbuf_get_n_channels(source), stride = gdk_pixbuf_get_rowstride(source);
  const guchar* in = gdk_pixbuf_read_pixels(source);
  std::vector<double> glyph(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) glyph[y * w + x] = has_alpha ? in[y * stride + x * channels + 3] / 255.0 : 1.0;
  }

  // The backing: the glyph and what it encloses, widened by an anti-aliased outline of about one pixel
  // at the sizes panels draw (22 to 32 pixels, a third to a half of the 64-pixel template).
  const std::vector<bool> enclosed = enclosed_areas(glyph, w, h);
  const double radius = std::max(1.0, std::round(w * 3.0 / 64.0));
  const int reach = static_cast<int>(std::ceil(radius + 0.5));
  // The outline's fall-off by offset, worked out once: it depends on the offset alone, and the icon is
  // made while the launcher starts.
  const int side = 2 * reach + 1;
  std::vector<double> falloff(static_cast<std::size_t>(side) * side);
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      falloff[(dy + reach) * side + dx + reach] = std::clamp(radius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
    }
  }
  std::vector<double> cover(glyph.size());
  for (std::size_t i = 0; i < glyph.size(); ++i) cover[i] = enclosed[i] ? 1.0 : glyph[i];
  std::vector<double> backing(glyph.size(), 0.0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double best = 0;
      for (int dy = std::max(-reach, -y); dy <= std::min(reach, h - 1 - y) && best < 1; ++dy) {
        const double* row = &cover[(y + dy) * w];
        const double* fall = &falloff[(dy + reach) * side + reach];
        for (int dx = std::max(-reach, -x); dx <= std::min(reach, w - 1 - x); ++dx) {
          best = std::max(best, row[x + dx] * fall[dx]);
        }
      }
      backing[y * w + x] = best;
    }
  }

  GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  if (!out) return nullptr;
  guchar* px = gdk_pixbuf_get_pixels(out);
  const int out_stride = gdk_pixbuf_get_rowstride(out);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double g = glyph[y * w + x], b = backing[y * w + x];
      // The light glyph over the dark backing, "over" compositing in straight alpha.
      const double a = g + b * (1 - g);
      guchar* p = px + y * out_stride + x * 4;
      for (int c = 0; c < 3; ++c) {
        const double v = a > 0 ? (kLight[c] * g + kDark[c] * b * (1 - g)) / a : 0;
        p[c] = static_cast<guchar>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
      p[3] = static_cast<guchar>(std::lround(a * 255));
    }
  }
  return out;
}

// The template decoded and checked: an 8-bit image of at most 1024 x 1024 pixels.
Result<GdkPixbuf*> decode_template(std::string_view template_png) {
  GdkPixbuf* source = decode(template_png);
  if (!source) return make_error("Tray icon: the image does not decode");
  const int w = gdk_pixbuf_get_width(source), h = gdk_pixbuf_get_height(source);
  if (w > kMaxSide || h > kMaxSide || gdk_pixbuf_get_bits_per_sample(source) != 8 ||
      gdk_pixbuf_get_n_channels(source) < 3) {
    g_object_unref(source);
    return make_error("Tray icon: the image is not an 8-bit image of at most 1024 x 1024 pixels");
  }
  return source;
}

}  // namespace

Result<std::string> contrast_tray_icon(std::string_view template_png) {
  Result<GdkPixbuf*> source = decode_template(template_png);
  if (!source.ok()) return Error{source.error()};
  GdkPixbuf* out = contrast_pixbuf(source.value());
  g_object_unref(source.value());
  if (!out) return make_error("Tray icon: no memory for the contrast copy");
  gchar* buffer = nullptr;
  gsize length = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(out, &buffer, &length, "png", nullptr, nullptr);
  g_object_unref(out);
  if (!saved) return make_error("Tray icon: the contrast copy could not be encoded");
  std::string png(buffer, length);
  g_free(buffer);
  return png;
}


Result<std::vector<TrayPixmap>> contrast_tray_pixmaps(std::string_view template_png, const std::vector<int>& sizes) {
  Result<GdkPixbuf*> source = decode_template(template_png);
  if (!source.ok()) return Error{source.error()};
  const int side = std::max(gdk_pixbuf_get_width(source.value()), gdk_pixbuf_get_height(source.value()));
  std::vector<TrayPixmap> pixmaps;
  for (const int size : sizes) {
    if (size <= 0 || size > side) continue;
    // The outline is made at the size drawn, so it stays about a pixel wide there.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source.value(), size, size, GDK_INTERP_HYPER);
    GdkPixbuf* out = scaled ? contrast_pixbuf(scaled) : nullptr;
    if (scaled) g_object_unref(scaled);
    if (!out) {
      g_object_unref(source.value());
      return make_error("Tray icon: no memory for the contrast copy");
    }
    TrayPixmap pixmap{size, size, std::string(static_cast<std::size_t>(size) * size * 4, '\0')};
    const guchar* px = gdk_pixbuf_read_pixels(out);
    const int stride = gdk_pixbuf_get_rowstride(out);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guchar* p = px + y * stride + x * 4;
        char* q = &pixmap.argb[(static_cast<std::size_t>(y) * size + x) * 4];
        q[0] = static_cast<char>(p[3]);
        q[1] = static_cast<char>(p[0]);
        q[2] = static_cast<char>(p[1]);
        q[3] = static_cast<char>(p[2]);
      }
    }
    g_object_unref(out);
    pixmaps.push_back(std::move(pixmap));
  }
  g_object_unref(source.value());
  return pixmaps;
}

}  // namespace orvello::gtk
