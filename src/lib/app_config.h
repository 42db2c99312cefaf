// The application's built-in configuration: identity, the window, the page's security policy, the
// deep-link scheme and the shell facilities the page may use. Nothing here changes at run time.
#pragma once

#include <string_view>

namespace orvello::config {

inline constexpr std::string_view kProductName = "Orvello";
inline constexpr std::string_view kVersion = "0.4.6";
inline constexpr std::string_view kIdentifier = "com.orvello.installer";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Orvello";
inline constexpr double kWindowWidth = 900.0;
inline constexpr double kWindowHeight = 600.0;
inline constexpr std::string_view kWindowPage = "index.html";

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kDeepLinkScheme = "pimsey";

// Sent with every HTML page; the served script's hash is added to script-src.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'";

}  // namespace orvello::config
