// The tray icon for panels that draw an item's image as it is, without recolouring it.
//
// The tray's template image is black, its glyph drawn by alpha alone: hosts that recolour symbolic icons
// paint it in the panel's foreground, but a host that shows the pixels as they are shows black, which is
// invisible on a dark panel. The contrast copy is made from the same template: the glyph in a light
// colour on a dark backing (every area the glyph encloses, and a narrow outline around it all), so the
// light glyph stands out on a dark panel and the dark backing on a light one.
//
// Threading: any thread; pure pixel work on its own buffers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace orvello::gtk {

// The contrast copy of a template PNG (any size up to 1024 x 1024), as a PNG of the same size with
// straight (not premultiplied) RGBA. An error for an image that does not decode or is too large.
Result<std::string> contrast_tray_icon(std::string_view template_png);

// One square image of a StatusNotifierItem's IconPixmap: ARGB32 pixels in network byte order (A, R, G,
// B bytes), rows from the top.
struct TrayPixmap {
  int width = 0;
  int height = 0;
  std::string argb;
};

// The contrast copy at each of `sizes` (square, in pixels; those larger than the template are left
// out), each made from the template scaled down first, so its outline is as wide at every size. An error
// for an image that contrast_tray_icon refuses.
Result<std::vector<TrayPixmap>> contrast_tray_pixmaps(std::string_view template_png, const std::vector<int>& sizes);

}  // namespace orvello::gtk
