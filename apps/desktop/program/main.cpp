// corvalent-desktop: start-up, then the window shell's event loop.

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "corvalent/desktop/assets.hpp"
#include "corvalent/desktop/commands/net.hpp"
#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/instance.hpp"
#include "corvalent/desktop/launch.hpp"
#include "corvalent/desktop/marks.hpp"
#include "corvalent/desktop/startup.hpp"
#include "corvalent/desktop/test_hooks.hpp"
#include "corvalent/http_client.hpp"
#include "corvalent/process.hpp"
#include "corvalent/text.hpp"
#include "corvalent/updates.hpp"
#include "desktop_app.hpp"
#include "platform.hpp"
#include "window_layer.hpp"

namespace {

using namespace corvalent;

// A development build loads the page from the page's development server
// (`npm run dev` in apps/desktop/ui); every other build serves the page it
// embeds.
#ifdef CORVALENT_PAGE_FROM_DEV_SERVER
const std::string kPageOrigin = launch::origin_of(config::kDevServer);
#else
const std::string kPageOrigin(config::kOrigin);
#endif

struct Context {
  const assets::Table* assets = nullptr;
};

// The built-in configuration is made on a thread with an 8 MiB stack.
Context build_context() {
  Context ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Context*>(p)->assets = &assets::embedded();
        return nullptr;
      },
      &ctx);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    fmt::print(stderr, "unable to create thread with 8MiB stack: {}\n", std::strerror(err));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (ctx.assets == nullptr || !assets::get(*ctx.assets, "/index.html")) {
    fmt::print(stderr, "Creating the built-in configuration failed: the page has no index.html\n");
    std::exit(101);
  }
  return ctx;
}

std::string data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  return base + "/" + std::string(config::kIdentifier);
}

// The web view's cache: $XDG_CACHE_HOME/<identifier>, ~/.cache/<identifier>
// when it is unset.
std::string cache_folder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/" + std::string(config::kIdentifier);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return std::string(home) + "/.cache/" + std::string(config::kIdentifier);
}

std::string current_folder() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

constexpr const char* kCannotStart = "Corvalent can't start";

// The start stops: the reason on stderr and, when there is a display, the
// dialog's text in a message dialog.
int stop_start(int* argc, char*** argv, const startup::TestHooks& test, const std::string& reason,
               const std::string& text) {
  fmt::print(stderr, "error while running Corvalent: {}\n", reason);
  platform::show_error(argc, argv, test, kCannotStart, text);
  return 1;
}

// The data folder can't be used: said on stderr and, when there is a
// display, in a message dialog naming the folder.
int cannot_start(int* argc, char*** argv, const startup::TestHooks& test,
                 const std::string& reason) {
  return stop_start(argc, argv, test, reason,
                    fmt::format("{}\n\nCorvalent keeps its list of repositories, its settings "
                                "and its window places in its data folder, which it needs "
                                "to make and write at start.",
                                reason));
}

// SQLite's own words for a database that can't be opened.
std::string database_reason(const Error& e) {
  const auto* io = e.get<error::Io>();
  return io != nullptr && !io->io.text.empty() ? io->io.text : e.message();
}

// The database couldn't be opened. A full disk stops the start naming the
// data folder; a damaged file is offered to be kept aside (renamed, never
// deleted) for a start with a new one. Whether the start can go on: the
// damaged file was kept aside.
bool database_mended(int* argc, char*** argv, const startup::TestHooks& test,
                     const std::string& data, const Error& e, int* code) {
  const auto fault = startup::database_fault(e);
  const std::string db = data + "/corvalent.db";
  const std::string reason = database_reason(e);
  if (fault == startup::DatabaseFault::Full) {
    *code = stop_start(argc, argv, test, fmt::format("{}: {}", data, reason),
                       startup::full_disk_text(data, reason));
    return false;
  }
  if (fault != startup::DatabaseFault::Damaged) {
    *code = cannot_start(argc, argv, test, e.message());
    return false;
  }
  const std::string text = startup::damaged_database_text(db, reason);
  fmt::print(stderr, "error while running Corvalent: {}: {}\n", db, reason);
  auto keep =
      platform::ask(argc, argv, test, kCannotStart, text, "Keep It Aside and Start Fresh", "Quit");
  if (!keep) fmt::print(stderr, "{}\n", text);
  if (!keep.value_or(false)) {
    *code = 1;
    return false;
  }
  auto aside = startup::keep_database_aside(db, std::chrono::system_clock::now());
  if (!aside) {
    *code = cannot_start(argc, argv, test, aside.error().message());
    return false;
  }
  fmt::print(stderr, "corvalent-desktop: the damaged database is kept as {}\n", *aside);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // What the tests and benchmarks ask for, read once: under --test-hooks only.
  const startup::TestHooks test = startup::read_test_hooks(args, std::getenv);
  if (test.marks) marks::enable();
  marks::mark("process-start");
  // --help and --version answer here: no window, no hand-over.
  if (auto reply = startup::info_reply(args)) {
    fmt::print("{}", *reply);
    return 0;
  }
  if (auto option = startup::unknown_option(args)) {
    fmt::print(stderr, "{}", startup::unknown_option_text(*option));
    return 2;
  }
  process::ignore_sigpipe();
  // What names a repository is text: arguments that are not UTF-8 are
  // dropped, the working folder is read with replacement characters.
  const std::vector<std::string> text_args = launch::text_arguments(args);
  const std::string cwd = text::lossy_utf8(current_folder());

  // A running instance takes our arguments; we end before touching anything.
  std::unique_ptr<instance::Listener> listener;
  if (auto folder = instance::runtime_folder()) {
    auto claimed = instance::claim(*folder, {text_args, cwd});
    if (claimed && !*claimed) {
      // The running program opens what it can and shows a notice for the
      // rest; this launch fails when anything it handed over can't be opened.
      const auto refused = desktop::local_refusals(text_args, cwd);
      for (const auto& r : refused) fmt::print(stderr, "corvalent-desktop: {}\n", r.reason);
      return refused.empty() ? 0 : 1;
    }
    if (claimed) {
      listener = std::move(*claimed);
    } else if (std::holds_alternative<error::Invalid>(claimed.error().variant())) {
      // The running instance is there but can't take the launch, or isn't
      // ours: starting a second one would take its socket.
      fmt::print(stderr, "corvalent-desktop: {}\n", claimed.error().message());
      return 1;
    } else {
      fmt::print(stderr, "corvalent-desktop: single instance unavailable: {}\n",
                 claimed.error().message());
    }
  } else {
    fmt::print(stderr, "corvalent-desktop: single instance unavailable: {}\n",
               folder.error().message());
  }

  startup::import_login_path();
  http::global_init();
  Context ctx = build_context();

  const std::string data = data_folder();
  if (data.empty()) {
    return cannot_start(&argc, &argv, test,
                        "There is no home folder (HOME) for the data folder "
                        "(~/.local/share/" +
                            std::string(config::kIdentifier) + ").");
  }
  if (auto ready = startup::prepare_data_folder(data); !ready) {
    return cannot_start(&argc, &argv, test, ready.error().message());
  }
  // The web view's cache was kept in the data folder before it had a
  // cache folder of its own.
  std::error_code old_cache;
  std::filesystem::remove_all(data + "/webkit-cache", old_cache);
  auto app = std::make_shared<desktop::DesktopApp>(data, kPageOrigin);
  // Under automation the driver chooses the first view: nothing is read ahead.
  const auto launch_args = test.automation ? std::vector<std::string>{} : text_args;
  if (auto r = app->open_state(launch_args, cwd); !r) {
    int code = 1;
    if (!database_mended(&argc, &argv, test, data, r.error(), &code)) return code;
    if (auto again = app->open_state(launch_args, cwd); !again)
      return cannot_start(&argc, &argv, test, again.error().message());
  }
  // The window system's libraries load next; the history's threads start
  // first, so that git's walk runs beside that loading. Half a second at most:
  // a slow disk or a hung git never holds the window back longer.
  app->wait_launch_reading(std::chrono::milliseconds(500));
  auto shell = platform::open(
      &argc, &argv,
      {.assets = ctx.assets,
       .origin = kPageOrigin,
       .data_folder = data,
       .cache_folder = cache_folder(),
       .checks_updates = updates::updater_configured(updates::builtin_plugin_settings()),
       .test = test},
      app->hooks());
  if (!shell && !platform::layer_loaded()) return 1;
  if (!shell) {
    fmt::print(stderr,
               "Corvalent needs a graphical display and none could be opened (is DISPLAY set?). "
               "Without one, run it under xvfb-run.\n");
    return 1;
  }
  marks::mark("shell-up");
  app->attach(shell.get());
  // With automation the driver asks for the first view itself.
  if (!test.automation) {
    shell->create_window(std::string(config::kMainLabel),
                         launch::page_url(app->main_query(), kPageOrigin));
    marks::mark("main-window");
  }
  if (auto r = app->setup(text_args, cwd); !r)
    return cannot_start(&argc, &argv, test, r.error().message());
  if (listener) {
    listener->serve([app](instance::Handover h) { app->on_second_instance(h); });
  }
  // After an installed update: give up the single-instance socket, then become
  // the new program with the same arguments.
  commands::set_update_restart([&listener, args](const std::filesystem::path& program) {
    listener.reset();
    std::vector<std::string> next = args;
    next[0] = program.string();
    std::vector<char*> argv_next;
    for (auto& a : next) argv_next.push_back(a.data());
    argv_next.push_back(nullptr);
    ::execv(program.c_str(), argv_next.data());
    fmt::print(stderr, "corvalent-desktop: couldn't start the updated program {}: {}\n",
               program.string(), std::strerror(errno));
  });
  marks::mark("setup-done");
  int code = shell->run();
  // The loop has ended and the window states are written. The socket goes
  // first, so that a launch from now on starts a program of its own.
  commands::set_update_restart(nullptr);
  listener.reset();
  // Workers may still be answering commands and running git: their replies
  // are dropped, and the process ends here without destroying the shell,
  // the application or the program's statics, which they may still be
  // using. The database is written as each change is made; git runs that
  // change a repository have their own process group and finish on their own.
  std::fflush(nullptr);
  ::_exit(code);
}
