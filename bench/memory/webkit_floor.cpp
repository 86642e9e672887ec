// WebKit's own memory floor for the start benchmark (bench/e2e/start_to_rows.mjs):
// one window of the program's size with a web view over an empty page, set
// up with the program's memory settings (the environment, the web context,
// software drawing). It writes "floor-ready" once the page has loaded and
// then runs until it is ended; the benchmark sums its processes as it sums
// the program's.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "corvalent/desktop/config.hpp"
#include "gtk_memory.hpp"

int main(int argc, char** argv) {
  corvalent::platform::prepare_memory_environment();
  gtk_init(&argc, &argv);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = corvalent::platform::new_web_context(data);
  g_object_unref(data);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), corvalent::config::kWindow.width,
                              corvalent::config::kWindow.height);
  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  if (corvalent::platform::software_rendering()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(web),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
  g_signal_connect(web, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       std::puts("floor-ready");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(web, "<!doctype html><title>floor</title>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
