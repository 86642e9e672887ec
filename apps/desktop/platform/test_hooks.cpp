// The window layer's test and benchmark hooks (test_hooks.hpp).

#include "test_hooks.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/marks.hpp"

namespace corvalent::platform::test_hooks {

namespace {

// The benchmarks' page script (CORVALENT_BENCH_MARKS): it writes
// "corvalent-mark first-rows <ms>" to the console (which WebKit then writes
// to the program's standard error) once the history list shows rows with their commits after their
// frame was drawn, and "corvalent-mark rows <last row> <ms>" whenever the rows in view settle again
// (the benchmark presses End and waits for the last row). Along the start: "page-script" (the
// page's document starts), "page-dom", "page-drawn" (its first frame with content), "grey-rows"
// (the history's placeholder rows drawn), "rows-in-dom" (the first rows rendered, before their
// frame), and "call-<command>" / "reply-<command>" for each command's first call and reply; the
// backend writes its own (marks.hpp). For the Changes benchmark: "status-sent", "status-text
// <bytes>" when the status reply's text reaches the page and "status-reply <bytes> <rows>" once it
// is parsed, "changes-rows <x> <y> <w> <h> <ms>" once the Changes list shows rows after their frame
// was drawn (x, y: the page's point of its fourth row, to click; w, h: the page's size),
// "row-clicked <pos>" when the page gets a click on a row, and "row-selected <pos> <ms>" once a
// clicked row is drawn selected, then "diff-shown <pos>" once that row's diff is drawn.
// "diff-sent", "diff-text <bytes>" and "diff-reply <bytes>" as for status, for each file diff call,
// and "counts-sent", "counts-text <bytes>", "counts-reply <bytes>" for the rows' line counts read
// after the status.
constexpr const char* kBenchMarks = R"JS(
(() => {
  const mark = (text) => console.info('corvalent-mark ' + text + ' ' + Date.now());
  const rows = () => {
    const list = document.querySelectorAll('.hist-list .row[id^="commit-"]');
    let last = -1;
    for (const r of list) {
      if (r.classList.contains('ph')) return -1;
      last = Math.max(last, Number(r.id.slice(7)));
    }
    return last;
  };
  let first = false;
  let grey = false;
  let timer = 0;
  mark('page-script');
  document.addEventListener('DOMContentLoaded', () => mark('page-dom'));
  const drawn = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  // The status call through the same message handler as the shell's, to see the reply's text.
  const shell = window.__CORVALENT_SHELL__;
  const invoke = shell.invoke;
  // Each command's first call and first reply, to place the page's round trips at start-up.
  const called = new Set();
  shell.invoke = (cmd, args) => {
    if (cmd !== 'status' && cmd !== 'status_counts' && cmd !== 'file_diff') {
      if (called.has(cmd)) return invoke(cmd, args);
      called.add(cmd);
      mark('call-' + cmd);
      const r = invoke(cmd, args);
      void r.then(() => mark('reply-' + cmd), () => mark('reply-' + cmd));
      return r;
    }
    const name = cmd === 'status' ? 'status' : cmd === 'file_diff' ? 'diff' : 'counts';
    mark(name + '-sent');
    return window.webkit.messageHandlers.corvalent
      .postMessage(JSON.stringify({ cmd, args: args ?? {} }))
      .then((text) => {
        mark(name + '-text ' + text.length);
        const r = JSON.parse(text);
        const rows = cmd === 'status' && r.ok ? ' ' + r.value.paths.length : cmd === 'status' ? ' -1' : '';
        mark(name + '-reply ' + text.length + rows);
        if (r.ok) return r.value;
        throw r.error;
      });
  };
  let changes = false;
  let clicked = -1;
  let diffFor = -1;
  document.addEventListener('click', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.cf-row') : null;
    if (row) {
      clicked = Number(row.id.slice(3));
      mark('row-clicked ' + clicked);
    }
  }, true);
  const changesSeen = () => {
    if (!changes) {
      const rows = document.querySelectorAll('.changes:not([hidden]) .cf-row');
      if (rows.length < 4) return;
      changes = true;
      const r = rows[3].getBoundingClientRect();
      const at = [r.left + 40, r.top + r.height / 2, innerWidth, innerHeight].map(Math.round).join(' ');
      drawn(() => mark('changes-rows ' + at));
    }
    if (clicked >= 0 && document.getElementById('cf-' + clicked)?.getAttribute('aria-selected') === 'true') {
      const pos = clicked;
      clicked = -1;
      drawn(() => mark('row-selected ' + pos));
      // The selection clears the diff pane until the row's own diff is read.
      diffFor = pos;
      return;
    }
    if (diffFor >= 0 && document.querySelector('.changes:not([hidden]) .pane-body > :is(.diff, .diff-note)')) {
      const pos = diffFor;
      diffFor = -1;
      drawn(() => mark('diff-shown ' + pos));
    }
  };
  let rendered = false;
  new MutationObserver(() => {
    if (!rendered && document.getElementById('root')?.firstChild) {
      rendered = true;
      drawn(() => mark('page-drawn'));
    }
    changesSeen();
    if (!first) {
      if (!grey && document.querySelector('.hist-list .row.ph')) {
        grey = true;
        drawn(() => mark('grey-rows'));
      }
      if (rows() < 0) return;
      first = true;
      mark('rows-in-dom');
      drawn(() => mark('first-rows'));
      return;
    }
    clearTimeout(timer);
    timer = setTimeout(() => {
      const last = rows();
      if (last >= 0) drawn(() => mark('rows ' + last));
    }, 100);
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'hidden'] });
})();
)JS";

using SessionView = std::function<WebKitWebView*()>;

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
  webkit_application_info_set_version(info, 1, 0, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return (*static_cast<SessionView*>(d))();
                   }),
                   data);
}

}  // namespace

void prepare(WebKitWebContext* context, const TestHooks& test, SessionView session_view) {
  if (test.marks) marks::enable();
  if (test.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect_data(
        context, "automation-started", G_CALLBACK(&on_automation),
        new SessionView(std::move(session_view)),
        +[](gpointer d, GClosure*) { delete static_cast<SessionView*>(d); }, GConnectFlags{});
  }
  // The memory benchmark's extension: a page function that collects the
  // JavaScript garbage.
  if (!test.extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(context, test.extensions.c_str());
  }
}

void prepare_settings(WebKitSettings* settings, const TestHooks& test) {
  if (test.automation || test.marks) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
}

void add_page_scripts(WebKitUserContentManager* ucm, const TestHooks& test) {
  if (!test.marks) return;
  WebKitUserScript* marks =
      webkit_user_script_new(kBenchMarks, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, marks);
  webkit_user_script_unref(marks);
}

bool wants_menu_state(const TestHooks& test) {
  return !test.menu_state.empty();
}

void write_menu_state(const TestHooks& test, const std::string& label, const nlohmann::json& bar) {
  if (test.menu_state.empty()) return;
  // Replaced whole, so a reader never sees half of it.
  const std::string path = test.menu_state + "/" + label + ".json";
  const std::string text = bar.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
}

void record_dialog(const TestHooks& test, const std::string& title, const std::string& text) {
  if (test.dialog_log.empty()) return;
  if (std::FILE* f = std::fopen(test.dialog_log.c_str(), "a")) {
    std::fprintf(f, "%s\n%s\n", title.c_str(), text.c_str());
    std::fclose(f);
  }
}

}  // namespace corvalent::platform::test_hooks
