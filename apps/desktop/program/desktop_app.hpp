#pragma once
// The running application: the window shell, the application state and
// what the windows, the menu and second launches do with them.

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvalent/desktop/app.hpp"
#include "corvalent/desktop/instance.hpp"
#include "corvalent/desktop/launch.hpp"
#include "corvalent/error.hpp"
#include "platform.hpp"

namespace corvalent::desktop {

// What a launch hands to the running program that the program will not
// open, found as it would find it, on this computer: arguments that name no
// folder, file URLs of another host, local folders outside a repository.
// Remote locations are left to the running program.
std::vector<launch::NotOpened> local_refusals(const std::vector<std::string>& argv,
                                              const std::string& cwd);

class DesktopApp : public app::Handle, public std::enable_shared_from_this<DesktopApp> {
 public:
  // `origin`: where windows load the page from.
  DesktopApp(std::string data_folder, std::string origin)
      : data_folder_(std::move(data_folder)), origin_(std::move(origin)) {}

  // Main thread, before the event loop runs. The shell is used on the main
  // thread only; other threads reach it through its main thread handle,
  // which refuses work once the loop has ended.
  void attach(platform::Shell* shell) {
    std::lock_guard lock(mu_);
    shell_ = shell;
    main_ = shell != nullptr ? shell->main_thread() : nullptr;
  }
  platform::Hooks hooks();

  // app::Handle
  void emit_all(std::string_view event, std::string_view payload_json) override;
  std::shared_ptr<state::AppState> state() const override;
  std::string version() const override;
  // Callable from any thread: the window system is used on the main thread.
  bool window_open(std::string_view label) const override;
  Result<void> show_window(std::string_view label, std::string_view query) override;
  void close_window(std::string_view label) override;
  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override;

  // Main thread. Brings the window forward, or creates it with the query and
  // records it open; true when it was created now, an error when it could
  // not be made.
  Result<bool> show_or_create(const std::string& label, const std::string& query);
  // Any thread: locates the repository here, the window part runs on the
  // main thread.
  Result<void> open_repo_window(const std::string& location);
  void notify_repo_changed(const std::string& location);

  // Opens the database and the state, and starts reading the history of the
  // first local folder given at launch: called before the window system
  // starts, so git runs while the shell and the page start. setup() calls it
  // when it wasn't called before.
  Result<void> open_state(const std::vector<std::string>& argv, const std::string& cwd);
  // Waits, at most `limit`, until the history load open_state() started has
  // started its threads. Loading the window system's libraries holds up
  // every new thread of the process meanwhile: they load after.
  void wait_launch_reading(std::chrono::milliseconds limit) const;
  // The main window's first query: `?repo=` on the launch's first folder when
  // open_state() resolved it to a local repository shown in the main window
  // or it is a remote one (see remote_start()), else empty. Waits for that
  // resolving (a local git rev-parse).
  std::string main_query() const;
  // The set-up hook: database, state, agents, reopened windows, launch
  // arguments (resolved off the main thread).
  Result<void> setup(const std::vector<std::string>& argv, const std::string& cwd);

  // A second launch's arguments; any thread, returns at once. Launches are
  // opened in the order they came, once this launch's own folders are.
  void on_second_instance(const instance::Handover& h);
  // Requests to open documents (file URLs): each local one that is inside a
  // repository opens in its window, the rest are skipped. Any thread.
  void on_open_documents(const std::vector<std::string>& urls);
  void on_menu(const std::string& id);

 private:
  // Runs fn on the main thread and waits for it (directly when already
  // there); false, fn not run, when there is no event loop (any more).
  bool on_main(const std::function<void()>& fn) const;
  // Runs fn on the main thread later; false, dropped, without an event loop.
  bool post(std::function<void()> fn) const;
  std::shared_ptr<platform::MainThread> main_thread() const;
  // The launch's first folder when it is on another machine and no
  // workspace might claim it for a window of its own: the main window opens
  // it without waiting for its connection. Else empty.
  std::string remote_start(const std::vector<std::string>& paths) const;
  void open_window_for(const std::string& label, const std::string& folder);
  // This launch's folders are with their windows: the second launches kept
  // meanwhile open now.
  void launch_opened();
  // Opens the kept second launches one after another until none is left.
  void open_handovers();
  void open_handover(const instance::Handover& h);
  // Opens each document's repository; those not opened, with why.
  std::vector<launch::NotOpened> open_documents(const std::vector<std::string>& urls);
  // One notice in the main window for every folder of a launch not opened.
  void tell_not_opened(const std::vector<launch::NotOpened>& skipped);

  std::string data_folder_;
  std::string origin_;
  // Guards main_ and state_; shell_ is set under it and used on the main thread.
  mutable std::mutex mu_;
  platform::Shell* shell_ = nullptr;
  std::shared_ptr<platform::MainThread> main_;
  std::shared_ptr<state::AppState> state_;
  std::mutex handover_mu_;  // guards the three below
  std::deque<instance::Handover> handovers_;
  bool launch_opened_ = false;
  bool opening_handovers_ = false;  // a thread works through handovers_
  // The launch's first folder resolved by open_state(): the main window's
  // repository (a remote one as given), empty when none.
  std::shared_future<std::string> first_repo_;
  std::shared_future<void> launch_reading_;
};

}  // namespace corvalent::desktop
