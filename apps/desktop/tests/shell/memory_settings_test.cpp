// The memory the web processes may keep before they give it back: WebKit
// holds the settings the shell asks for (a setter it refuses keeps its
// default and only logs), so the web process releases at the sizes meant.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk_memory.hpp"

namespace {

std::vector<std::string> warnings;

void record(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  warnings.emplace_back(message);
}

TEST(MemorySettings, WebKitHoldsTheLimitsAskedFor) {
  guint handler = g_log_set_handler(
      nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), record,
      nullptr);
  guint webkit = g_log_set_handler(
      "WebKit", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), record,
      nullptr);
  WebKitMemoryPressureSettings* s = corvalent::platform::new_memory_pressure_settings();
  g_log_remove_handler(nullptr, handler);
  g_log_remove_handler("WebKit", webkit);
  EXPECT_EQ(warnings, std::vector<std::string>{});

  const double limit = webkit_memory_pressure_settings_get_memory_limit(s);
  struct {
    const char* what;
    double got;
    double want;
  } cases[] = {
      // Spare caches dropped and freed malloc memory given back from here.
      {"conservative release, MB",
       limit * webkit_memory_pressure_settings_get_conservative_threshold(s), 33},
      // Decoded and painted buffers, compiled scripts and garbage from here.
      {"strict release, MB", limit * webkit_memory_pressure_settings_get_strict_threshold(s), 50},
      // Never ended for its memory.
      {"kill threshold", webkit_memory_pressure_settings_get_kill_threshold(s), 0},
      {"poll interval, s", webkit_memory_pressure_settings_get_poll_interval(s), 5},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 0.5) << c.what;
  webkit_memory_pressure_settings_free(s);
}

// Without a GPU the window's process answers WebKit's one GL query with no
// GL driver loaded, and leaves the driver list to the web processes it
// starts as it found it: set there, it would keep them from starting.
TEST(MemorySettings, NoGlDriverInTheWindowsProcessAndTheEnvironmentAsFound) {
  g_setenv("LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  g_unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
  corvalent::platform::prepare_memory_environment();
  EXPECT_EQ(g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);

  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(egl, nullptr);
  using GetDisplay = void* (*)(void*);
  auto get_display = reinterpret_cast<GetDisplay>(dlsym(egl, "eglGetDisplay"));
  ASSERT_NE(get_display, nullptr);
  EXPECT_EQ(get_display(nullptr), nullptr);  // EGL_DEFAULT_DISPLAY: no driver answers
  EXPECT_EQ(dlopen("libEGL_mesa.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  dlclose(egl);

  // A list the user set is theirs.
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nowhere/vendor.json", TRUE);
  corvalent::platform::prepare_memory_environment();
  EXPECT_STREQ(g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), "/nowhere/vendor.json");
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

}  // namespace
