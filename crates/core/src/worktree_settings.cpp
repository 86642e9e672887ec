// The per-repository worktree settings and the folder a new worktree gets.
#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/glob.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/status.hpp"
#include "corvalent/text.hpp"
#include "corvalent/worktree.hpp"
#include "fmt/format.h"
#include "vand_wire/records.hpp"
#include "worktree_private.hpp"

namespace corvalent::worktree {

using repo::Repo;

// ---- Settings and folders --------------------------------------------------

std::vector<std::string> config_list(const Repo& repo, std::string_view key) {
  std::vector<std::string> out;
  auto v = git::try_run(repo.at, {"config", "--get-all", std::string(key)});
  // git exits with an error for a key that isn't set, so an unset key and a failed read both give
  // an empty list.
  if (!v) return out;
  for (auto line : text::lines(*v)) {
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

WorktreeSettings settings(const Repo& repo) {
  WorktreeSettings s;
  // An unset or empty pattern leaves the one that WorktreeSettings starts with.
  if (auto p = git::try_run(repo.at, {"config", "--get", "corvalent.worktreePattern"});
      p && !p->empty()) {
    s.path_pattern = *p;
  }
  s.recipe.copy = config_list(repo, "corvalent.recipeCopy");
  s.recipe.symlink = config_list(repo, "corvalent.recipeLink");
  s.recipe.run = config_list(repo, "corvalent.recipeRun");
  return s;
}

Result<void> set_settings(const Repo& repo, const WorktreeSettings& s) {
  // Checked before the first write, so a refused pattern leaves the stored settings as they were.
  if (s.path_pattern.find("<branch>") == std::string::npos) {
    return std::unexpected(
        Error::invalid("The path pattern needs <branch> so each worktree gets its own folder."));
  }
  // The key is ours and comes first, so git reads every later word as a
  // value even when it begins with "-".
  TRY(git::run(repo.at, {"config", "corvalent.worktreePattern", s.path_pattern}));
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"corvalent.recipeCopy", &s.recipe.copy},
      {"corvalent.recipeLink", &s.recipe.symlink},
      {"corvalent.recipeRun", &s.recipe.run},
  };
  // Each list is replaced whole: its old values go first, then the new ones are added in order.
  // Unsetting a key that has no values is an error in git, so that result is ignored. A failed add
  // returns at once, and what was written before it stays.
  for (const auto& [key, values] : lists) {
    (void)git::run(repo.at, {"config", "--unset-all", key});
    for (const auto& v : *values) {
      std::string t(text::trim_unicode(v));
      if (t.empty()) continue;
      TRY(git::run(repo.at, {"config", "--add", key, t}));
    }
  }
  return {};
}

// With "../<repo>-<branch>", "app" and "feat/x y" this gives "../app-feat-x-y". Slashes in the
// branch become dashes so that it stays within one folder name.
std::string fill_pattern(std::string_view pattern, std::string_view repo_name,
                         std::string_view branch) {
  std::string branch_text(branch);
  for (char& c : branch_text) {
    if (c == ' ' || c == '/' || c == '\\') c = '-';
  }
  auto replace_all = [](std::string s, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      std::size_t hit = s.find(what, pos);
      if (hit == std::string::npos) break;
      out.append(s, pos, hit - pos);
      out.append(with);
      // The search goes on after the placeholder in the source text, so inserted text is not
      // searched in the same pass.
      pos = hit + what.size();
    }
    out.append(s, pos);
    return out;
  };
  // The branch goes in last, so a branch name that contains "<repo>" keeps it as written.
  return replace_all(replace_all(std::string(pattern), "<repo>", repo_name), "<branch>",
                     branch_text);
}

// Works on the text alone and doesn't resolve symlinks: "/a/b/../c//d/." becomes "/a/c/d".
std::string normalize_path(std::string_view location) {
  auto local = [](std::string_view p) {
    bool root = p.starts_with("/");
    std::vector<std::string_view> kept;
    for (auto c : text::split(p, '/')) {
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        // With nothing left to drop, ".." vanishes: "/../x" gives "/x", and a relative "../x"
        // gives "x". Relative folders therefore have to be joined to a base first.
        if (!kept.empty()) kept.pop_back();
        continue;
      }
      kept.push_back(c);
    }
    std::string out = root ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) out += '/';
      out += kept[i];
    }
    return out;
  };
  if (auto where = ssh::split(location)) {
    std::string n = local(where->path);
    std::string base = "ssh://" + std::string(where->host);
    // A home path needs a slash between host and tilde: "~/x" becomes "/~/x" after the host.
    if (n.starts_with("~")) return base + "/~" + n.substr(1);
    if (!n.starts_with("/")) return base + "/" + n;
    return base + n;
  }
  return local(location);
}

Result<std::string> path_for(const Repo& repo, std::string_view branch) {
  auto main = TRY(main_path(repo));
  // The name comes from the main worktree, so it is the same whichever linked worktree the call
  // starts from.
  std::string name = Repo{main, ""}.name();
  auto s = settings(repo);
  std::string p = fill_pattern(s.path_pattern, name, branch);
  std::string folder;
  if (p.starts_with("/")) {
    // An absolute pattern names a folder on the repository's own host.
    folder = ssh::rehost(main, p);
  } else if (p.starts_with("~/")) {
    folder = join(fsx::home(repo.at), std::string_view(p).substr(2));
  } else {
    // From "/src/app", the pattern "../app-x" joins to "/src/app/../app-x", which normalizing
    // turns into "/src/app-x", beside the main worktree.
    folder = join(main, p);
  }
  return normalize_path(folder);
}

}  // namespace corvalent::worktree
