#include "lib/page_assets.h"

namespace orvello {

std::optional<PageFile> serve_page_file(std::string_view /*request_path*/) { return std::nullopt; }

std::string_view tray_icon_png() { return {}; }

std::string_view window_icon_rgba() { return {}; }

}  // namespace orvello
