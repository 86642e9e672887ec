#include "corvalent/remote.hpp"

#include <algorithm>
#include <map>

#include "corvalent/git.hpp"
#include "corvalent/status.hpp"
#include "corvalent/text.hpp"

namespace corvalent::remote {

Result<std::string> default_remote(const repo::Repo& repo) {
  auto out = TRY(git::run(repo.at, {"remote"}));
  std::vector<std::string> names;
  for (auto line : text::lines(out)) {
    if (!line.empty()) names.emplace_back(line);
  }
  if (names.empty())
    return std::unexpected(Error::invalid("This repo has no remote. Add one, then push."));
  if (std::ranges::find(names, "origin") != names.end()) return std::string("origin");
  if (names.size() == 1) return names.front();
  return std::unexpected(
      Error::invalid("This repo has several remotes and no origin. Set an upstream, then push."));
}

Result<void> push(const repo::Repo& repo) {
  auto head = TRY(status::head(repo));
  if (head.detached || !head.branch) {
    return std::unexpected(
        Error::invalid("You're not on a branch. Switch to a branch, then push."));
  }
  if (head.upstream) {
    TRY(git::run(repo.at, {"push"}));
    return {};
  }
  auto name = TRY(default_remote(repo));
  // Remote and branch names come from the repository's own config and refs,
  // but are still kept from ever being read as options.
  TRY(git::run(repo.at, {"push", "--set-upstream", "--end-of-options", name, *head.branch}));
  return {};
}

namespace {

// Remote-tracking branches and tags by full name, each with its object.
using RefMap = std::map<std::string, std::string, std::less<>>;

std::optional<RefMap> read_refs(const repo::Repo& repo) {
  RefMap refs;
  auto out = git::try_run(
      repo.at, {"for-each-ref", "--format=%(objectname) %(refname)", "refs/remotes", "refs/tags"});
  if (!out) return std::nullopt;
  for (auto line : text::lines(*out)) {
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    refs.emplace(std::string(line.substr(sp + 1)), std::string(line.substr(0, sp)));
  }
  return refs;
}

// The remote a remote-tracking ref belongs to: the longest remote name that
// is a folder of it (a remote's name may hold "/"). Its symbolic HEAD is no
// branch of its own.
const std::string* owner(const std::vector<std::string>& remotes, std::string_view ref) {
  constexpr std::string_view kRemotes = "refs/remotes/";
  if (!ref.starts_with(kRemotes)) return nullptr;
  ref.remove_prefix(kRemotes.size());
  const std::string* best = nullptr;
  for (const auto& r : remotes) {
    if (ref.size() > r.size() && ref.starts_with(r) && ref[r.size()] == '/' &&
        (!best || r.size() > best->size())) {
      best = &r;
    }
  }
  if (best && ref.substr(best->size() + 1) == "HEAD") return nullptr;
  return best;
}

FetchReport compare_refs(const std::vector<std::string>& remotes, const RefMap& before,
                         const RefMap& after) {
  FetchReport report;
  for (const auto& r : remotes) report.remotes.push_back(RemoteNews{.remote = r});
  auto news_of = [&](const std::string& remote) -> RemoteNews& {
    return *std::ranges::find(report.remotes, remote, &RemoteNews::remote);
  };
  for (const auto& [ref, oid] : after) {
    auto was = before.find(ref);
    if (ref.starts_with("refs/tags/")) {
      if (was == before.end()) ++report.new_tags;
      continue;
    }
    const auto* remote = owner(remotes, ref);
    if (!remote) continue;
    if (was == before.end()) {
      ++news_of(*remote).new_branches;
    } else if (was->second != oid) {
      ++news_of(*remote).updated_branches;
    }
  }
  for (const auto& [ref, oid] : before) {
    if (after.contains(ref)) continue;
    if (const auto* remote = owner(remotes, ref)) ++news_of(*remote).removed_branches;
  }
  std::erase_if(report.remotes, [](const RemoteNews& n) {
    return n.new_branches == 0 && n.updated_branches == 0 && n.removed_branches == 0;
  });
  return report;
}

}  // namespace

Result<std::optional<FetchReport>> fetch(const repo::Repo& repo) {
  auto listed = git::run(repo.at, {"remote"});
  if (listed && text::trim_unicode(*listed).empty()) {
    return std::unexpected(Error::invalid("This repository has no remote to fetch from."));
  }
  std::vector<std::string> remotes;
  if (listed) {
    for (auto line : text::lines(*listed)) {
      if (!line.empty()) remotes.emplace_back(line);
    }
  }
  auto before = read_refs(repo);
  TRY(git::run(repo.at, {"fetch", "--all", "--prune"}));
  auto after = read_refs(repo);
  // Refs that couldn't be read on either side would count as arrived or gone.
  if (!listed || !before || !after) return std::optional<FetchReport>{};
  return compare_refs(remotes, *before, *after);
}

Remotes parse_list(std::string_view listing) {
  Remotes out{.read = true};
  // "name<TAB>url (fetch)", "name<TAB>url (push)", or "name<TAB>" for a
  // remote without a URL. A name holds no whitespace; a URL may.
  for (auto line : text::lines(listing)) {
    auto tab = line.find('\t');
    std::string_view name = line.substr(0, tab);
    if (name.empty()) continue;
    if (out.names.empty() || out.names.back() != name) out.names.emplace_back(name);
    if (tab == std::string_view::npos) continue;
    std::string_view rest = line.substr(tab + 1);
    constexpr std::string_view kFetch = " (fetch)";
    if (!rest.ends_with(kFetch)) continue;
    rest.remove_suffix(kFetch.size());
    if (rest.empty()) continue;
    if (!out.urls.empty() && out.urls.back() == rest) continue;
    out.urls.emplace_back(rest);
  }
  return out;
}

Remotes list(const repo::Repo& repo) {
  auto out = git::run(repo.at, {"remote", "-v"});
  if (!out) return {};
  return parse_list(*out);
}

std::vector<std::string> urls(const repo::Repo& repo) {
  return list(repo).urls;
}

std::optional<std::string> url_host(std::string_view url) {
  if (url.starts_with("/")) return std::nullopt;
  std::string_view rest = url;
  std::string_view authority;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest = rest.substr(scheme + 3);
    // user:password@host:port ends at the first "/".
    authority = rest.substr(0, rest.find('/'));
  } else {
    // The short form user@host:path ends at the first ":" (or "/").
    authority = rest.substr(0, rest.find_first_of(":/"));
  }
  // Only the authority can hold a user name: an "@" in the path never
  // decides the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

}  // namespace corvalent::remote
