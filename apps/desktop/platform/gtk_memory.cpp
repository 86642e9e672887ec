#include "gtk_memory.hpp"

#include <dlfcn.h>
#include <glib.h>
#include <jsc/jsc.h>

#include <string_view>

namespace corvalent::platform {

bool software_rendering() {
  static const bool software = [] {
    if (const char* on = g_getenv("CORVALENT_COMPOSITING"); on && std::string_view(on) == "on") {
      return false;
    }
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "0") return true;
    GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
    if (dri == nullptr) return true;
    bool render_node = false;
    while (const char* name = g_dir_read_name(dri)) {
      render_node |= g_str_has_prefix(name, "renderD");
    }
    g_dir_close(dri);
    return !render_node;
  }();
  return software;
}

namespace {

// Without compositing this process draws nothing with GL, yet WebKit asks
// for a GL display here once, as it starts its web process: answering it
// loads the software GL driver and its code generator (about 50 MB resident,
// 16 threads). The GL dispatch library reads its list of drivers once, at
// its first query: asked now with an empty list it has none in this process
// for good. The list is put back at once, so that the web processes, which
// paint with GL's display, find the driver as before.
void skip_gl_driver_here() {
  if (g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") != nullptr ||
      g_getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr) {
    return;
  }
  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(void*, int);
  constexpr int kExtensions = 0x3055;  // EGL_EXTENSIONS, of no display
  if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) {
    g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", TRUE);
    (void)query(nullptr, kExtensions);
    g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  }
  dlclose(egl);
}

}  // namespace

void prepare_memory_environment() {
  // Values the user set are kept (no overwrite).
  if (software_rendering()) {
    // Without compositing nothing is drawn with GL: GDK need not probe GLX
    // for its visuals, nor WebKit set up DMA-BUF frames.
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    skip_gl_driver_here();
  }
  // One long-lived page of modest scripts: the script engine's optimizing
  // tiers keep more compiled code and compiler data (about 13 MB in the web
  // process with a large history open) than their speed is worth here. The
  // baseline compiler stays.
  g_setenv("JSC_useDFGJIT", "0", FALSE);
  // This process runs no scripts of its own, only makes the values that
  // answer the page: it needs no compiler at all.
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
}

WebKitMemoryPressureSettings* new_memory_pressure_settings() {
  // The web process looks at its own private memory every 5 s. Past a third
  // of the limit (33 MB) it drops the caches it can spare and gives its
  // freed malloc memory back; past half (50 MB) it also drops its decoded
  // and painted buffers and compiled scripts and collects its garbage. With
  // a higher limit the painting, tab switches and finds of a long session
  // left 15 to 25 MB more behind that was never given back. No process is
  // ever ended for its memory.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 100);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  return pressure;
}

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* pressure = new_memory_pressure_settings();
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // No page cache and a small memory cache: the page is never navigated
  // away from, and its files come from the program's own memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace corvalent::platform
