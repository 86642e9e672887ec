// The memory the web processes may keep before they give it back: WebKit
// holds the settings the shell asks for (a setter it refuses keeps its
// default and only logs), so the web process releases at the sizes meant.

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

}  // namespace
