#include "desktop_app.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "corvalent/desktop/call_dispatch.hpp"
#include "corvalent/desktop/commands/programs.hpp"
#include "corvalent/desktop/commands/replies.hpp"
#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/json_string.hpp"
#include "corvalent/desktop/launch.hpp"
#include "corvalent/desktop/marks.hpp"
#include "corvalent/desktop/menu.hpp"
#include "corvalent/desktop/state.hpp"
#include "corvalent/desktop/watch.hpp"
#include "corvalent/desktop/workspaces.hpp"
#include "corvalent/process.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::desktop {

namespace {

// Starts `xdg-open target` on its own, with default signal dispositions; a
// background thread reaps it. What the user is told when it can't start.
std::optional<std::string> open_target(std::string_view what, std::string_view target) {
  auto started = commands::open_with({"xdg-open", std::string(target)});
  if (started) return std::nullopt;
  fmt::print(stderr, "corvalent-desktop: couldn't open {}: {}\n", target,
             started.error().message());
  return fmt::format("Couldn't open {}. {}", what, started.error().message());
}

bool holds_agent(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with("vand-agent-")) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string agents_folder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = '\0';
    auto bundled = std::filesystem::path(buf).parent_path().parent_path() / "share" /
                   config::kProgramName / "agents";
    if (holds_agent(bundled.string())) return bundled.string();
  }
  return CORVALENT_DEV_AGENTS;
}

}  // namespace

platform::Hooks DesktopApp::hooks() {
  return platform::Hooks{
      .invoke =
          [this](calls::Request request, std::shared_ptr<calls::Reply> reply) {
            std::string name = request.name;
            if (!calls::dispatch(shared_from_this(), std::move(request), reply)) {
              reply->reject(commands::not_found_json(name));
            }
          },
      .menu = [this](const std::string& id) { on_menu(id); },
      .close_requested =
          [this](const std::string& label) {
            if (auto s = state()) s->store().window_closed(label);
          },
  };
}

void DesktopApp::emit_all(std::string_view event, std::string_view payload_json) {
  (void)post([self = shared_from_this(), e = std::string(event), p = std::string(payload_json)] {
    for (const auto& label : self->shell_->labels()) self->shell_->emit_to(label, e, p, true);
  });
}

std::shared_ptr<state::AppState> DesktopApp::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::string DesktopApp::version() const {
  return std::string(config::kVersion);
}

bool DesktopApp::window_open(std::string_view label) const {
  bool open = false;
  (void)on_main([&] { open = shell_->exists(std::string(label)); });
  return open;
}

Result<void> DesktopApp::show_window(std::string_view label, std::string_view query) {
  Result<bool> created = std::unexpected(Error::invalid("The window system is not running."));
  (void)on_main([&] { created = show_or_create(std::string(label), std::string(query)); });
  if (!created) return std::unexpected(created.error());
  return {};
}

void DesktopApp::close_window(std::string_view label) {
  (void)post([self = shared_from_this(), l = std::string(label)] { self->shell_->close(l); });
}

void DesktopApp::emit_to(std::string_view label, std::string_view event,
                         std::string_view payload_json) {
  (void)post([self = shared_from_this(), l = std::string(label), e = std::string(event),
              p = std::string(payload_json)] { self->shell_->emit_to(l, e, p); });
}

std::shared_ptr<platform::MainThread> DesktopApp::main_thread() const {
  std::lock_guard lock(mu_);
  return main_;
}

bool DesktopApp::post(std::function<void()> fn) const {
  auto main = main_thread();
  return main != nullptr && main->post(std::move(fn));
}

bool DesktopApp::on_main(const std::function<void()>& fn) const {
  auto main = main_thread();
  if (main == nullptr || main->ended()) return false;
  if (main->is_current()) {
    fn();
    return true;
  }
  return main->run(fn);
}

Result<bool> DesktopApp::show_or_create(const std::string& label, const std::string& query) {
  if (shell_->exists(label)) {
    shell_->present(label);
    return false;
  }
  if (!shell_->create_window(label, launch::page_url(query, origin_))) {
    return std::unexpected(Error::invalid(fmt::format("Couldn't create the window {}.", label)));
  }
  if (auto s = state()) s->store().window_opened(label, query);
  return true;
}

void DesktopApp::open_window_for(const std::string& label, const std::string& folder) {
  auto created = show_or_create(label, launch::repo_query(folder));
  if (created && !*created) shell_->emit_to(label, "open-repo", json_string(folder));
}

Result<void> DesktopApp::open_repo_window(const std::string& location) {
  auto repo = repo::open(location);
  if (!repo) return std::unexpected(repo.error());
  state::warm_log(state(), repo->path);
  const std::string label = workspaces::window_label_for(*this, *repo, config::kMainLabel);
  Result<void> result;
  const bool ran = on_main([&] {
    auto created = show_or_create(label, launch::repo_query(repo->path));
    if (!created) {
      result = std::unexpected(Error::invalid(created.error().message()));
    } else if (!*created) {
      shell_->emit_to(label, "open-repo", json_string(repo->path));
    }
  });
  if (!ran) return std::unexpected(Error::invalid("The window system is not running."));
  return result;
}

void DesktopApp::notify_repo_changed(const std::string& location) {
  watch::emit_repo_changed(*this, location);
}

Result<void> DesktopApp::open_state(const std::vector<std::string>& argv, const std::string& cwd) {
  if (state()) return {};
  std::error_code ec;
  std::filesystem::create_directories(data_folder_, ec);
  if (ec) {
    return std::unexpected(Error::invalid(fmt::format("{}: {}", data_folder_, ec.message())));
  }
  const std::string db = data_folder_ + "/corvalent.db";
  auto recent = recent::Recent::open(db);
  if (!recent) return std::unexpected(recent.error());
  auto store = store::Store::open(db);
  if (!store) return std::unexpected(store.error());
  {
    std::lock_guard lock(mu_);
    state_ = std::make_shared<state::AppState>(std::move(*recent), std::move(*store));
  }
  // The first folder of the launch is most likely the main window's
  // repository: when it is a local folder it is resolved (git rev-parse, on
  // this computer) while the window system starts, its history loads from
  // then on, and the main window is made on it directly. A remote one waits
  // for its connection in setup(), after the window is up.
  std::promise<std::string> resolved;
  first_repo_ = resolved.get_future().share();
  auto reading = std::make_shared<std::promise<void>>();
  launch_reading_ = reading->get_future().share();
  auto paths = launch::launch_paths(argv, cwd);
  if (paths.empty() || !std::filesystem::is_directory(paths.front(), ec)) {
    resolved.set_value(remote_start(paths));
    reading->set_value();
    return {};
  }
  std::thread([self = shared_from_this(), candidate = paths.front(), done = std::move(resolved),
               reading]() mutable {
    std::string main_repo;
    auto repo = self->state()->repo(candidate);
    if (repo) {
      marks::mark("launch-resolved");
      // Watched before its history and remotes are read, so that the open's
      // reads can share those: the watch's first event tells of no change
      // made after it was in place.
      self->state()->watchers().watch(self, repo->path);
      state::warm_log(self->state(), repo->path, [reading] { reading->set_value(); });
      if (workspaces::window_label_for(*self, *repo, config::kMainLabel) == config::kMainLabel)
        main_repo = repo->path;
    } else {
      reading->set_value();
    }
    done.set_value(std::move(main_repo));
  }).detach();
  return {};
}

std::string DesktopApp::remote_start(const std::vector<std::string>& paths) const {
  if (paths.empty() || !ssh::split(paths.front())) return {};
  auto s = state();
  if (!s || workspaces::may_claim_remote(s->store().workspaces())) return {};
  return paths.front();
}

void DesktopApp::wait_launch_reading(std::chrono::milliseconds limit) const {
  if (launch_reading_.valid()) (void)launch_reading_.wait_for(limit);
}

std::string DesktopApp::main_query() const {
  if (!first_repo_.valid()) return {};
  const std::string& repo = first_repo_.get();
  return repo.empty() ? std::string() : launch::repo_query(repo);
}

Result<void> DesktopApp::setup(const std::vector<std::string>& argv, const std::string& cwd) {
  if (auto opened = open_state(argv, cwd); !opened) return opened;
  ssh::AGENTS_DIR.set(agents_folder());
  std::weak_ptr<DesktopApp> weak = weak_from_this();
  ssh::ON_CHANGE.set([weak](const std::string& location) {
    if (auto self = weak.lock()) self->notify_repo_changed(location);
  });
  // The main window moves to a repository given at launch: its stored one
  // is not worth loading then.
  const auto paths = launch::launch_paths(argv, cwd);
  const bool launch_repos = !paths.empty();
  // The launch's first folder resolved before the window was made is the
  // main window's already. A remote one is too, unresolved: its page opens
  // it, connecting meanwhile, and says why when it can't. Under automation
  // the main window is made here, before the driver asks for it.
  std::string first = first_repo_.valid() ? first_repo_.get() : "";
  if (first.empty() && !shell_->exists(std::string(config::kMainLabel))) {
    if (auto remote = remote_start(paths); !remote.empty()) {
      auto made = show_or_create(std::string(config::kMainLabel), launch::repo_query(remote));
      if (made && *made) first = std::move(remote);
    }
  }
  for (const auto& [label, query] : state()->store().open_windows()) {
    // The history loads while the window's web view starts.
    auto folder = launch::query_repo(query);
    if (folder && !(launch_repos && label == config::kMainLabel)) {
      state::warm_log(state(), *folder);
    }
    (void)show_or_create(label, query);
  }
  // Resolving a location runs git, and for a remote one may connect over
  // SSH: that stays off the main thread.
  auto self = shared_from_this();
  std::thread([self, argv, cwd, paths, first] {
    auto skipped = launch::unusable_arguments(argv, cwd);
    // The main window's page is loaded once, on the first of its folders,
    // and handed the others: each load would end the page that opens the
    // folder before.
    bool main_loaded = !first.empty();
    bool first_candidate = true;
    for (const auto& candidate : paths) {
      if (std::exchange(first_candidate, false) && main_loaded) continue;
      auto repo = repo::open(candidate);
      if (!repo) {
        skipped.push_back({candidate, repo.error().message()});
        continue;
      }
      marks::mark("launch-resolved");
      state::warm_log(self->state(), repo->path);
      const std::string label = workspaces::window_label_for(*self, *repo, config::kMainLabel);
      self->on_main([&] {
        if (label == config::kMainLabel && !main_loaded) {
          main_loaded = true;
          if (auto url = self->shell_->url(label)) {
            marks::mark("main-reload");
            self->shell_->load(label, launch::with_repo_query(*url, repo->path));
            return;
          }
          // Under automation the main window waits for the driver to ask
          // for it; made now, it starts on the repository.
        }
        self->open_window_for(label, repo->path);
      });
    }
    auto docs = self->open_documents(launch::document_urls(argv));
    skipped.insert(skipped.end(), docs.begin(), docs.end());
    self->tell_not_opened(skipped);
    self->launch_opened();
  }).detach();
  return {};
}

void DesktopApp::on_second_instance(const instance::Handover& h) {
  std::lock_guard lock(handover_mu_);
  handovers_.push_back(h);
  if (!launch_opened_ || opening_handovers_) return;
  opening_handovers_ = true;
  // Opening runs git and waits for the main thread: never on the caller's.
  std::thread([self = shared_from_this()] { self->open_handovers(); }).detach();
}

void DesktopApp::launch_opened() {
  {
    std::lock_guard lock(handover_mu_);
    launch_opened_ = true;
    if (opening_handovers_ || handovers_.empty()) return;
    opening_handovers_ = true;
  }
  open_handovers();
}

void DesktopApp::open_handovers() {
  for (;;) {
    instance::Handover h;
    {
      std::lock_guard lock(handover_mu_);
      if (handovers_.empty()) {
        opening_handovers_ = false;
        return;
      }
      h = std::move(handovers_.front());
      handovers_.pop_front();
    }
    open_handover(h);
  }
}

void DesktopApp::open_handover(const instance::Handover& h) {
  auto candidates = launch::launch_paths(h.argv, h.cwd);
  auto documents = launch::document_urls(h.argv);
  auto skipped = launch::unusable_arguments(h.argv, h.cwd);
  if (candidates.empty() && documents.empty() && skipped.empty()) {
    on_main([&] { (void)show_or_create(std::string(config::kMainLabel), ""); });
    return;
  }
  auto refused =
      launch::open_each(candidates, [this](const std::string& c) { return open_repo_window(c); });
  skipped.insert(skipped.end(), refused.begin(), refused.end());
  auto docs = open_documents(documents);
  skipped.insert(skipped.end(), docs.begin(), docs.end());
  tell_not_opened(skipped);
}

void DesktopApp::on_open_documents(const std::vector<std::string>& urls) {
  tell_not_opened(open_documents(urls));
}

namespace {

// A file URL's local path; nothing for one of another host, or a path that
// is not text (as the launch arguments are).
std::optional<std::string> document_path(const std::string& url) {
  auto path = launch::file_url_path(url);
  if (!path || !text::is_valid_utf8(*path)) return std::nullopt;
  return path;
}

launch::NotOpened not_local(const std::string& url) {
  return {url, text::lossy_utf8(url) + " is not a folder on this computer."};
}

}  // namespace

std::vector<launch::NotOpened> local_refusals(const std::vector<std::string>& argv,
                                              const std::string& cwd) {
  auto refused = launch::unusable_arguments(argv, cwd);
  std::vector<std::string> local;
  for (auto& c : launch::launch_paths(argv, cwd)) {
    if (!c.starts_with("ssh://")) local.push_back(std::move(c));
  }
  for (const auto& url : launch::document_urls(argv)) {
    if (auto path = document_path(url)) {
      local.push_back(*path);
    } else {
      refused.push_back(not_local(url));
    }
  }
  for (const auto& folder : local) {
    if (auto repo = repo::open(folder); !repo) refused.push_back({folder, repo.error().message()});
  }
  return refused;
}

std::vector<launch::NotOpened> DesktopApp::open_documents(const std::vector<std::string>& urls) {
  std::vector<launch::NotOpened> skipped;
  for (const auto& url : urls) {
    auto path = document_path(url);
    if (!path) {
      skipped.push_back(not_local(url));
      continue;
    }
    if (auto opened = open_repo_window(*path); !opened)
      skipped.push_back({*path, opened.error().message()});
  }
  return skipped;
}

void DesktopApp::tell_not_opened(const std::vector<launch::NotOpened>& skipped) {
  std::string notice = launch::not_opened_notice(skipped);
  if (notice.empty()) return;
  // The main window says it; it is made when it was closed.
  on_main([&] {
    const std::string label(config::kMainLabel);
    if (!shell_->exists(label)) (void)show_or_create(label, "");
  });
  emit_to(config::kMainLabel, "launch-notice", json_string(notice));
}

void DesktopApp::on_menu(const std::string& id) {
  switch (menu::route(id)) {
    case menu::Route::kHelp:
      for (const auto& link : menu::help_links()) {
        if (link.id != id) continue;
        auto failed = open_target(link.label, link.target);
        if (!failed) return;
        // Said in the window the user chose it in, as a failed terminal or
        // file manager is.
        std::string target(config::kMainLabel);
        for (const auto& l : shell_->labels()) {
          if (shell_->focused(l)) target = l;
        }
        if (shell_->exists(target)) shell_->emit_to(target, "launch-notice", json_string(*failed));
      }
      return;
    case menu::Route::kCloseWindow:
      for (const auto& label : shell_->labels()) {
        if (shell_->focused(label)) {
          shell_->close(label);
          return;
        }
      }
      return;
    case menu::Route::kForward: {
      auto labels = shell_->labels();
      if (labels.empty()) {
        (void)show_or_create(std::string(config::kMainLabel), "");
        return;
      }
      std::string target;
      for (const auto& l : labels) {
        if (shell_->focused(l)) {
          target = l;
          break;
        }
      }
      if (target.empty()) {
        target = std::ranges::find(labels, config::kMainLabel) != labels.end()
                     ? std::string(config::kMainLabel)
                     : labels.front();
      }
      shell_->emit_to(target, "menu", json_string(id));
      return;
    }
    case menu::Route::kIgnore:
      return;
  }
}

}  // namespace corvalent::desktop
