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

#include "utils/result.h"

namespace orvello::gtk {

// The contrast copy of a template PNG (any size up to 1024 x 1024), as a PNG of the same size with
// straight (not premultiplied) RGBA. An error for an image that does not decode or is too large.
Result<std::string> contrast_tray_icon(std::string_view template_png);

}  // namespace orvello::gtk
