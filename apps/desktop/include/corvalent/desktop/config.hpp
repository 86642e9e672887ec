#pragma once
// The application's built-in configuration: identity, the main window and
// the page's content security policy. Nothing here is
// read from a file at run time.

#include <string_view>

namespace corvalent::config {

inline constexpr std::string_view kProductName = "Corvalent";
inline constexpr std::string_view kVersion = "1.0.1";
inline constexpr std::string_view kProgramName = "corvalent-desktop";
inline constexpr std::string_view kIdentifier = "app.corvalent.desktop";

// The page's origin; every window loads index.html from here.
inline constexpr std::string_view kScheme = "corvalent";
inline constexpr std::string_view kOrigin = "corvalent://localhost";
// Development builds may load the page from the page's dev server instead.
inline constexpr std::string_view kDevServer = "http://localhost:1420/";

inline constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src "
    "'self' data:";

// Sizes are the page's area, without the menu bar and the window's frame.
struct WindowSettings {
  std::string_view title = kProductName;
  int width = 1440;
  int height = 900;
  int min_width = 960;
  int min_height = 600;
};
inline constexpr WindowSettings kWindow{};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPage = "index.html";

// The updater's feed comes from the build settings (CORVALENT_UPDATE_HOST and
// CORVALENT_UPDATE_PUBKEY) and its path from the updater itself.

// The help menu's targets.
inline constexpr std::string_view kHelpDocs = "https://corvalent.app/docs";
inline constexpr std::string_view kHelpChangelog = "https://corvalent.app/releases";
inline constexpr std::string_view kHelpSupport = "mailto:support@corvalent.app";

}  // namespace corvalent::config
