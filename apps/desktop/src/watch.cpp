#include "corvalent/desktop/watch.hpp"

#include <optional>
#include <thread>

#include "corvalent/desktop/commands/forms.hpp"
#include "corvalent/desktop/state.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::watch {

bool is_relevant(std::string_view path) {
  if (auto at = path.find("/.git/"); at != std::string_view::npos) {
    std::string_view rest = path.substr(at + 6);
    if (rest.starts_with("objects/") || rest.starts_with("logs/") ||
        rest.starts_with("corvalent/")) {
      return false;
    }
    return !path.ends_with(".lock");
  }
  return !path.ends_with("/.git");
}

namespace {

// Whether a path of the git folder is one that a commit, checkout, merge,
// rebase, reset, fetch, stash or a branch or tag change writes: none of
// those changes the configuration.
bool moves_refs(std::string_view in_git) {
  constexpr std::string_view kFiles[] = {"HEAD",        "packed-refs", "ORIG_HEAD",
                                         "FETCH_HEAD",  "MERGE_HEAD",  "MERGE_MSG",
                                         "MERGE_MODE",  "SQUASH_MSG",  "CHERRY_PICK_HEAD",
                                         "REVERT_HEAD", "AUTO_MERGE",  "COMMIT_EDITMSG"};
  constexpr std::string_view kFolders[] = {"refs/", "rebase-merge/", "rebase-apply/", "sequencer/"};
  for (std::string_view f : kFiles) {
    if (in_git == f) return true;
  }
  for (std::string_view f : kFolders) {
    if (in_git.starts_with(f) || in_git == f.substr(0, f.size() - 1)) return true;
  }
  return false;
}

}  // namespace

Reach reach_of(std::string_view location, std::string_view path) {
  while (location.size() > 1 && location.back() == '/') location.remove_suffix(1);
  if (!path.starts_with(location) || path.size() <= location.size() + 1 ||
      path[location.size()] != '/') {
    return Reach::Repository;
  }
  std::string_view rest = path.substr(location.size() + 1);
  if (rest == ".git/index") return Reach::Index;
  if (rest.starts_with(".git/") && moves_refs(rest.substr(5))) return Reach::Refs;
  // Files whose text is read as a fact of its own: the submodules, the
  // attributes (LFS), and anything in a git folder.
  if (rest == ".gitmodules" || rest == ".gitattributes" || rest == ".git" ||
      rest.starts_with(".git/") || rest.find("/.git/") != std::string_view::npos ||
      rest.ends_with("/.git")) {
    return Reach::Repository;
  }
  return Reach::WorkTree;
}

namespace {

// A change of the work tree alone: the page reads the status again, and
// leaves the history's cached check as it is.
void emit_work_tree_changed(app::Handle& handle, const std::string& location, bool index) {
  handle.emit_all("work-tree-changed", "{\"location\":" + commands::to_json(location) +
                                           ",\"index\":" + (index ? "true" : "false") + "}");
}

// A change in the git folder: the state's cached facts go (the page reads
// again after the event, and its history read must check), then `event`
// goes to every window with the location.
void emit_git_changed(app::Handle& handle, const char* event, const std::string& location,
                      std::chrono::steady_clock::time_point git_by) {
  if (auto state = handle.state()) state->changed(location, git_by);
  handle.emit_all(event, commands::to_json(location));
}

}  // namespace

void emit_repo_changed(app::Handle& handle, const std::string& location,
                       std::chrono::steady_clock::time_point git_by) {
  emit_git_changed(handle, "repo-changed", location, git_by);
}

std::string too_many_folders(std::string_view location) {
  std::string_view path = location;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  std::string shown = name.empty() ? std::string("repo") : text::lossy_utf8(name);
  return "Too many folders to watch in " + shown +
         ": changes made outside show when you refresh. Raise fs.inotify.max_user_watches to "
         "watch it all.";
}

void on_debounced_events(app::Handle& handle, const std::string& location, const Batch& batch) {
  if (std::holds_alternative<LimitReached>(batch)) {
    handle.emit_all("watch-notice", "{\"location\":" + commands::to_json(location) + ",\"text\":" +
                                        commands::to_json(too_many_folders(location)) + "}");
    return;
  }
  const auto* changes = std::get_if<Changes>(&batch);
  if (!changes) return;
  // The widest reach of the batch's relevant paths.
  std::optional<Reach> widest;
  for (const auto& p : changes->paths) {
    const std::string path = text::lossy_utf8(p);
    if (!is_relevant(path)) continue;
    const Reach r = reach_of(location, path);
    if (!widest || r > *widest) widest = r;
    if (r == Reach::Repository) break;
  }
  if (!widest) return;
  if (*widest == Reach::Repository) return emit_repo_changed(handle, location, changes->git_by);
  // Refs, HEAD or a paused operation, not the configuration: the page reads
  // everything again but what only the configuration holds.
  if (*widest == Reach::Refs) {
    return emit_git_changed(handle, "refs-changed", location, changes->git_by);
  }
  emit_work_tree_changed(handle, location, *widest == Reach::Index);
}

void Watchers::watch(const std::shared_ptr<app::Handle>& handle, const std::string& location) {
  watch(handle, Location::parse(location));
}

void Watchers::watch(const std::shared_ptr<app::Handle>& handle, const Location& at) {
  const std::string& location = at.text;
  std::lock_guard lock(mu_);
  if (entries_.contains(location)) return;
  if (at.remote()) {
    entries_.emplace(location, nullptr);
    std::thread([handle, at] {
      if (fsx::watch(at)) return;
      auto state = handle->state();
      if (state) state->watchers().remove(at.text);
    }).detach();
    return;
  }
  std::weak_ptr<app::Handle> weak = handle;
  auto w = watch_folder(location, kDebounce, [weak, location](const Batch& batch) {
    if (auto h = weak.lock()) on_debounced_events(*h, location, batch);
  });
  if (w) entries_.emplace(location, std::move(*w));
}

void Watchers::forget_host(std::string_view host) {
  std::string prefix = "ssh://" + std::string(host) + "/";
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const auto& e) { return e.first.starts_with(prefix); });
}

void Watchers::remove(const std::string& location) {
  std::unique_ptr<FolderWatch> gone;
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(location); it != entries_.end()) {
    gone = std::move(it->second);
    entries_.erase(it);
  }
}

bool Watchers::contains(std::string_view location) const {
  std::lock_guard lock(mu_);
  return entries_.find(location) != entries_.end();
}

void Watchers::wait_settled(std::string_view location) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(location);
  if (it != entries_.end() && it->second) it->second->settled();
}

std::size_t Watchers::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace corvalent::watch
