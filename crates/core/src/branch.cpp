/*
 * Lists, creates, deletes and switches branches by running git. A listing is built in two steps:
 * the refs are parsed into branches first, then a second git run adds how far local branches are
 * ahead of or behind their upstreams. The operations that change something settle names and look
 * up what they need before the git command that makes the change, and hand git's failure back as
 * the result.
 */
#include "corvalent/branch.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <unordered_map>

#include "corvalent/git.hpp"
#include "corvalent/refs.hpp"
#include "corvalent/text.hpp"
#include "corvalent/undo.hpp"

namespace corvalent::branch {

namespace {

// An unsigned 32-bit decimal number, one leading "+" allowed; 0 otherwise.
std::uint32_t count(std::string_view s) {
  return text::parse_number<std::uint32_t>(s).value_or(0);
}

Error invalid_name(std::string_view name) {
  return Error::invalid(fmt::format("\u201c{}\u201d isn't a valid branch name.", name));
}

}  // namespace

std::vector<Branch> parse_list(std::string_view listing) {
  std::vector<Branch> locals, remotes;
  for (const refs::Ref& ref : refs::parse(listing)) {
    Branch b;
    if (ref.name.starts_with("refs/heads/")) {
      b.kind = BranchKind::Local;
      b.name = ref.name.substr(11);
    } else if (ref.name.starts_with("refs/remotes/")) {
      // A remote's default-branch pointer (origin/HEAD), tested on the name.
      std::string_view name = ref.name.substr(13);
      if (name.ends_with("/HEAD")) continue;
      b.kind = BranchKind::Remote;
      // The remote's name stays in front: "refs/remotes/origin/main" becomes "origin/main", the
      // form switch_branch compares with.
      b.name = name;
    } else {
      // Tags and other refs are not branches.
      continue;
    }
    b.oid = ref.object;
    if (auto up = ref.upstream_short(); !up.empty()) b.upstream = std::string(up);
    b.current = ref.head();
    (b.kind == BranchKind::Local ? locals : remotes).push_back(std::move(b));
  }
  // Locals come first, and each group keeps the order of the listing.
  locals.insert(locals.end(), std::make_move_iterator(remotes.begin()),
                std::make_move_iterator(remotes.end()));
  return locals;
}

// Fills ahead and behind from lines holding a full ref name, a NUL and the tracking text. Branches
// are matched by short name, and remote ones are passed over, as they could share a name with a
// local one.
void add_distances(std::vector<Branch>& branches, std::string_view out) {
  std::unordered_map<std::string_view, std::string_view> track;
  for (auto line : text::lines(out)) {
    auto f = text::split(line, '\0');
    if (f.size() == 2 && f[0].starts_with("refs/heads/")) track[f[0].substr(11)] = f[1];
  }
  for (Branch& b : branches) {
    if (b.kind != BranchKind::Local) continue;
    auto it = track.find(b.name);
    if (it == track.end()) continue;
    std::string_view rest = it->second;
    // "ahead 2, behind 1" is cut at the comma: the first piece sets ahead to 2, the second sets
    // behind to 1. A branch level with its upstream has empty text and skips the loop, and "gone"
    // is dropped by the length test, so both keep their counts as they were.
    while (!rest.empty()) {
      auto cut = rest.find(", ");
      std::string_view piece = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 2);
      if (piece.size() <= 5) continue;
      if (piece.starts_with("ahead ")) b.ahead = count(piece.substr(6));
      if (piece.starts_with("behind ")) b.behind = count(piece.substr(7));
    }
  }
}

Result<std::vector<Branch>> list_from(const repo::Repo& repo, std::string_view listing) {
  auto branches = parse_list(listing);
  const bool tracking = std::ranges::any_of(
      branches, [](const Branch& b) { return b.kind == BranchKind::Local && b.upstream; });
  // Without an upstream there is nothing to measure, which spares the second git run.
  if (!tracking) return branches;
  // git walks the history between each branch and its upstream: asked apart
  // from the listing, so that nothing else waits for it.
  add_distances(
      branches,
      TRY(git::run(repo.at, {"for-each-ref", "--format=%(refname)%00%(upstream:track,nobracket)",
                             "refs/heads"})));
  return branches;
}

Result<std::vector<Branch>> list(const repo::Repo& repo) {
  return list_from(repo, TRY(refs::read(repo)).text);
}

Result<void> check_name(const repo::Repo& repo, std::string_view name) {
  // A leading "-" would be read as an option wherever the name is passed on.
  if (name.empty() || name.starts_with('-')) return std::unexpected(invalid_name(name));
  if (!git::run(repo.at, {"check-ref-format", "--branch", std::string(name)})) {
    return std::unexpected(invalid_name(name));
  }
  return {};
}

Result<void> create(const repo::Repo& repo, std::string_view name,
                    const std::optional<std::string>& start, bool checkout) {
  if (auto ok = check_name(repo, name); !ok) return ok;
  // With `switch -c` the name is the option's own argument, so the end-of-options mark must follow
  // it; with `branch` the name is a plain argument and comes after the mark. Either way a start
  // point pushed last can't be read as an option.
  git::Args args = checkout ? git::Args{"switch", "-c", std::string(name), "--end-of-options"}
                            : git::Args{"branch", "--end-of-options", std::string(name)};
  if (start) args.push_back(*start);
  return done(git::run(repo.at, args));
}

Result<std::optional<undo::UndoEntry>> delete_branch(const repo::Repo& repo, std::string_view name,
                                                     bool force) {
  if (name.starts_with('-')) return std::unexpected(invalid_name(name));
  // Read before the delete, because the undo entry needs the commit and the ref is gone
  // afterwards. The full ref name keeps a tag of the same name from being resolved instead, and a
  // missing branch fails here with nothing changed.
  auto oid = TRY(git::run(repo.at, {"rev-parse", "--verify", "refs/heads/" + std::string(name)}));
  // With -d git refuses a branch that isn't fully merged; -D deletes it regardless.
  TRY(git::run(repo.at, {"branch", force ? "-D" : "-d", "--end-of-options", std::string(name)}));
  // The branch is gone either way: a journal failure must not turn the
  // delete into a reported failure.
  return undo::record_or_log(
      repo, fmt::format("Delete branch {}", name),
      undo::RestoreBranch{std::string(name), std::string(text::trim_ascii(oid))},
      fmt::format("branch {} deleted", name));
}

Result<void> switch_branch(const repo::Repo& repo, std::string_view name) {
  auto all = TRY(list(repo));
  bool local = false, remote = false;
  for (const auto& b : all) {
    if (b.name != name) continue;
    (b.kind == BranchKind::Local ? local : remote) = true;
  }
  // A local branch wins when a remote one has the same name, as when a local branch is itself
  // called "origin/main".
  if (local) return done(git::run(repo.at, {"switch", "--end-of-options", std::string(name)}));
  if (remote) {
    // Creates a local branch that follows the remote one, named without the remote: "origin/main"
    // gives "main".
    return done(git::run(repo.at, {"switch", "--track", "--end-of-options", std::string(name)}));
  }
  return std::unexpected(Error::invalid(fmt::format("There's no branch called {}.", name)));
}

Result<void> checkout_remote(const repo::Repo& repo, std::string_view remote_branch,
                             const std::optional<std::string>& local_name) {
  std::string local;
  if (local_name) local = std::string(text::trim_unicode(*local_name));
  // A name of only spaces counts as none given. The default drops everything up to the first
  // slash, so "origin/feature/x" becomes "feature/x".
  if (local.empty()) {
    auto slash = remote_branch.find('/');
    local = slash == std::string_view::npos ? std::string(remote_branch)
                                            : std::string(remote_branch.substr(slash + 1));
  }
  if (auto ok = check_name(repo, local); !ok) return ok;
  // Asked ahead of the switch so that a name already taken gets a message that says what to do.
  if (git::try_run(repo.at, {"rev-parse", "-q", "--verify", "refs/heads/" + local})) {
    return std::unexpected(Error::invalid(fmt::format(
        "There's already a local branch called {}. Switch to it, or pick another name.", local)));
  }
  return done(git::run(
      repo.at, {"switch", "--track", "-c", local, "--end-of-options", std::string(remote_branch)}));
}

}  // namespace corvalent::branch
