#include "corvalent/submodule.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "corvalent/enum_text.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::submodule {

namespace {

Location in_tree(const repo::Repo& repo, std::string_view name) {
  const std::string& root = repo.path;
  return repo.at.child(root.empty() || root.back() != '/' ? "/" + std::string(name) : name);
}

// The submodule paths that .gitmodules names, read whole (spaces included).
std::vector<std::string> gitmodules_paths(const repo::Repo& repo) {
  std::vector<std::string> out;
  auto r = git::run(repo.at, {"config", "-z", "--file", ".gitmodules", "--get-regexp",
                              "^submodule\\..*\\.path$"});
  if (!r) return out;
  for (auto rec : text::split(*r, '\0')) {
    std::size_t nl = rec.find('\n');
    if (nl == std::string_view::npos) continue;
    out.emplace_back(rec.substr(nl + 1));
  }
  return out;
}

// Whether git finds git-lfs. `git lfs version` starts a Go program (about
// 300 ms of CPU) and the sidebar asks at every refresh, so an answer of yes is
// kept for the rest of the run: per host for a remote repository, per PATH
// here (a change of PATH may hide it). A no is asked again: LFS installed
// meanwhile shows at the next read.
bool lfs_installed(const repo::Repo& repo) {
  static std::mutex mu;
  static std::set<std::string> found_on;
  std::string key;
  if (repo.at.remote()) {
    key = "ssh:";
    key += repo.at.host;
  } else if (const char* path = std::getenv("PATH")) {
    key = "PATH=";
    key += path;
  }
  {
    std::lock_guard lock(mu);
    if (found_on.contains(key)) return true;
  }
  if (!git::try_run(repo.at, {"lfs", "version"})) return false;
  std::lock_guard lock(mu);
  found_on.insert(std::move(key));
  return true;
}

}  // namespace

constexpr EnumText<SubmoduleState> kSubmoduleStateTexts[] = {
    {SubmoduleState::Ok, "ok"},
    {SubmoduleState::Modified, "modified"},
    {SubmoduleState::Uninitialized, "uninitialized"},
    {SubmoduleState::Conflict, "conflict"}};

std::string_view to_string(SubmoduleState state) {
  return text_of(kSubmoduleStateTexts, state, "ok");
}

std::vector<Submodule> parse_status(std::string_view output,
                                    const std::vector<std::string>& known) {
  std::vector<Submodule> out;
  for (std::string_view line : text::lines(output)) {
    if (line.size() < 2) continue;
    SubmoduleState state = SubmoduleState::Ok;
    switch (line[0]) {
      case '+':
        state = SubmoduleState::Modified;
        break;
      case '-':
        state = SubmoduleState::Uninitialized;
        break;
      case 'U':
        state = SubmoduleState::Conflict;
        break;
      default:
        break;
    }
    std::string_view rest = line.substr(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t sp = rest.find_first_of(" \t");
    if (sp == std::string_view::npos) continue;
    std::string_view oid = rest.substr(0, sp);
    std::string_view tail = rest.substr(sp + 1);
    while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.remove_prefix(1);
    if (tail.empty()) continue;

    // git prints "<path>" or "<path> (<description>)"; a description is a
    // ref name, which never holds a space.
    std::optional<std::string_view> path;
    for (const auto& k : known) {
      std::string_view kv = k;
      bool fits = tail == kv || (tail.starts_with(kv) && tail.substr(kv.size()).starts_with(" (") &&
                                 tail.ends_with(")"));
      if (fits && (!path || kv.size() > path->size())) path = kv;
    }
    if (!path) {
      path = tail;
      bool described = state == SubmoduleState::Ok || state == SubmoduleState::Modified;
      std::size_t open = tail.rfind(" (");
      if (described && tail.ends_with(")") && open != std::string_view::npos) {
        path = tail.substr(0, open);
      }
    }
    if (path->empty()) continue;
    Submodule s;
    s.path = text::lossy_utf8(*path);
    s.state = state;
    if (state != SubmoduleState::Uninitialized) s.oid = std::string(oid);
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<Submodule>> list(const repo::Repo& repo) {
  if (!fsx::stat(in_tree(repo, ".gitmodules")).exists) return std::vector<Submodule>{};
  auto r = TRY(git::run(repo.at, {"submodule", "status"}));
  return parse_status(r, gitmodules_paths(repo));
}

Result<void> update(const repo::Repo& repo, const std::optional<std::vector<std::string>>& paths) {
  // The paths are file names, not patterns.
  git::Args args{"--literal-pathspecs", "submodule", "update", "--init", "--recursive"};
  if (paths) {
    args.push_back("--");
    args.insert(args.end(), paths->begin(), paths->end());
  }
  TRY(git::run(repo.at, args));
  return {};
}

LfsInfo lfs_info(const repo::Repo& repo) {
  LfsInfo info;
  info.installed = lfs_installed(repo);
  if (auto attrs = fsx::read(in_tree(repo, ".gitattributes"));
      attrs && text::is_valid_utf8(*attrs)) {
    info.used = attrs->find("filter=lfs") != std::string::npos;
  }
  if (info.installed && info.used) {
    if (auto files = git::try_run(repo.at, {"lfs", "ls-files", "--name-only"})) {
      info.files = static_cast<std::uint32_t>(text::lines(*files).size());
    }
  }
  return info;
}

Result<void> lfs_pull(const repo::Repo& repo) {
  if (!lfs_installed(repo)) {
    return std::unexpected(Error::invalid(std::string(kLfsMissing)));
  }
  TRY(git::run(repo.at, {"lfs", "pull"}));
  return {};
}

}  // namespace corvalent::submodule
