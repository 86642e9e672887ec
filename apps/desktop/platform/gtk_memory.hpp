#pragma once
// How the shell keeps the memory of WebKit and its web processes small for
// its one page.

#include <webkit2/webkit2.h>

namespace corvalent::platform {

// True when there is no GPU to draw with (no render node, or GL forced to
// software), unless CORVALENT_COMPOSITING=on asks for WebKit's own choice.
bool software_rendering();

// Sets, before GTK opens the display, the environment this process and the
// web processes it starts read.
void prepare_memory_environment();

// How far the web processes let their memory grow before they give it back
// (free with webkit_memory_pressure_settings_free).
WebKitMemoryPressureSettings* new_memory_pressure_settings();

// The shared web context over `data`, with caches sized for one page that
// is never navigated away from.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data);

}  // namespace corvalent::platform
