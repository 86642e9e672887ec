#pragma once
// What the program's tests and benchmarks ask of the window layer, all of it
// here: a driver's sessions, the benchmarks' page marks and web process
// extensions, the menu bar's state and the dialog log. Each is honoured only
// as the options' test hooks ask (read from --test-hooks and the variables
// under it, corvalent/desktop/test_hooks.hpp); without them, nothing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "corvalent/desktop/test_hooks.hpp"

namespace corvalent::platform::test_hooks {

using startup::TestHooks;

// Once, for the shared web context, before any window: the layer's own
// timing marks; under automation a driver's sessions, whose first window
// `session_view` gives (making it when there is none); the benchmarks' web
// process extensions.
void prepare(WebKitWebContext* context, const TestHooks& test,
             std::function<WebKitWebView*()> session_view);

// A new web view's settings: a driven program, or one that writes marks,
// writes the page's console (policy refusals among it) to its output.
void prepare_settings(WebKitSettings* settings, const TestHooks& test);

// The page scripts a window's content manager adds: the benchmarks' marks.
void add_page_scripts(WebKitUserContentManager* ucm, const TestHooks& test);

// Whether a window's menu bar is to be written, and writing it (as built
// from its widgets) to <menu_state>/<label>.json, replaced whole.
bool wants_menu_state(const TestHooks& test);
void write_menu_state(const TestHooks& test, const std::string& label, const nlohmann::json& bar);

// Adds a message dialog's title and text to the dialog log, once it is on
// the display.
void record_dialog(const TestHooks& test, const std::string& title, const std::string& text);

}  // namespace corvalent::platform::test_hooks
