// Merge, rebase, cherry-pick, revert and pull, and continuing, skipping or
// aborting one that stopped.
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "corvalent/enum_text.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "ops_private.hpp"

namespace corvalent::ops {

namespace {

constexpr EnumText<OpKind> kArticles[] = {{OpKind::Merge, "a merge"},
                                          {OpKind::Rebase, "a rebase"},
                                          {OpKind::CherryPick, "a cherry-pick"},
                                          {OpKind::Revert, "a revert"}};

std::string_view article(OpKind k) {
  return text_of(kArticles, k, "an operation");
}

// The git command each operation runs as.
constexpr EnumText<OpKind> kCommands[] = {{OpKind::Merge, "merge"},
                                          {OpKind::Rebase, "rebase"},
                                          {OpKind::CherryPick, "cherry-pick"},
                                          {OpKind::Revert, "revert"}};

std::string command_of(OpKind k) {
  return std::string(text_of(kCommands, k, "revert"));
}

}  // namespace

namespace {

// Continue, skip and abort wait for a git run of the operation to end: one
// beside it would act on state git is still writing.
Result<void> idle_guard(const repo::Repo& repo, OpKind k) {
  if (git_at_work(repo)) {
    return std::unexpected(Error::invalid(
        fmt::format("git is still running a step of {}. Wait until it ends.", article(k))));
  }
  return {};
}

}  // namespace

Result<void> busy_guard(const repo::Repo& repo) {
  if (auto k = kind(repo)) {
    return std::unexpected(Error::invalid(fmt::format("Finish or abort {} first.", article(*k))));
  }
  return {};
}

namespace {

Location pending_path(const repo::Repo& repo) {
  return in_dir(in_dir(repo.git_at, "corvalent"), "pending-op.json");
}

void drop_pending(const repo::Repo& repo) {
  (void)fsx::remove(pending_path(repo));
}

// cherry-pick and revert hand their arguments to the revision parser after
// their own options, where --end-of-options does not stop "--all" and the
// like from being read as options: a revision must not look like one.
Result<void> plain_revision(std::string_view rev) {
  if (!git::plain_rev(rev)) {
    return std::unexpected(Error::invalid(
        fmt::format("{} isn't a commit id. Pick the commit from the history instead.", rev)));
  }
  return {};
}

bool is_hex_id(std::string_view s) {
  if (s.size() < 4) return false;
  return std::ranges::all_of(
      s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<OpResult> start(const repo::Repo& repo, std::string_view label, const git::Args& args) {
  const undo::Running running(repo.git_dir);
  TRY(begin_pending(repo, label));
  return run_step(repo, args, kNoEditor);
}

}  // namespace

constexpr EnumText<OpStatus> kOpStatusTexts[] = {
    {OpStatus::Done, "done"}, {OpStatus::UpToDate, "upToDate"}, {OpStatus::Stopped, "stopped"}};

std::string_view to_string(OpStatus status) {
  return text_of(kOpStatusTexts, status, "done");
}

std::string pending_json(const Pending& p) {
  nlohmann::ordered_json j;
  j["label"] = p.label;
  j["refname"] = p.refname;
  j["before"] = p.before;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Pending> parse_pending(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Pending p;
  for (auto [key, into] : {std::pair{"label", &p.label}, std::pair{"refname", &p.refname},
                           std::pair{"before", &p.before}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *into = it->get<std::string>();
  }
  // The ref and id go back to git: anything but a full ref name (or HEAD)
  // and a hexadecimal id is not a record this program wrote.
  if (!(p.refname == "HEAD" || p.refname.starts_with("refs/")) || !is_hex_id(p.before)) {
    return std::nullopt;
  }
  return p;
}

Result<void> begin_pending(const repo::Repo& repo, std::string_view label) {
  Pending p;
  p.label = std::string(label);
  p.refname = git::try_run(repo.at, {"symbolic-ref", "-q", "HEAD"}).value_or("HEAD");
  auto before = git::try_run(repo.at, {"rev-parse", "-q", "--verify", "HEAD"});
  if (!before) return std::unexpected(Error::invalid("Make a first commit before doing that."));
  p.before = *before;
  if (auto m = fsx::mkdirp(in_dir(repo.git_at, "corvalent")); !m) {
    return std::unexpected(Error::io(m.error()));
  }
  if (auto w = fsx::write_atomic(pending_path(repo), pending_json(p)); !w) {
    return std::unexpected(Error::io(w.error()));
  }
  return {};
}

Result<OpResult> run_step(const repo::Repo& repo, const git::Args& args, const git::Env& env) {
  const undo::Running running(repo.git_dir);
  auto out = git::run(repo.at, args, {.env = env});
  if (out) return finish(repo);
  if (!kind(repo)) {
    // Nothing started: a bad revision, a dirty tree git would not touch.
    drop_pending(repo);
    drop_plan(repo);
    return std::unexpected(std::move(out.error()));
  }
  // Stopped on conflicts or for an edit; the state says which.
  return finish(repo);
}

namespace {

// An operation that ended without some of its planned steps: named with the
// first lines of the new messages it did not apply.
Error unapplied(const std::vector<std::string>& messages) {
  std::string names;
  for (const auto& m : messages) names += (names.empty() ? "\"" : ", \"") + m + "\"";
  if (messages.size() == 1) {
    return Error::invalid(fmt::format(
        "The rebase ended without applying a new message: {}. The commit keeps its old message; "
        "reword it again.",
        names));
  }
  return Error::invalid(
      fmt::format("The rebase ended without applying {} new messages: {}. Those commits keep "
                  "their old messages; reword them again.",
                  messages.size(), names));
}

}  // namespace

Result<OpResult> finish(const repo::Repo& repo) {
  if (auto st = state(repo))
    return OpResult{OpStatus::Stopped, std::move(*st), std::nullopt, std::nullopt};
  std::optional<Pending> p;
  if (auto bytes = fsx::read(pending_path(repo))) p = parse_pending(*bytes);
  drop_pending(repo);
  auto left = unapplied_messages(repo);
  drop_plan(repo);
  OpResult res{OpStatus::Done, std::nullopt, std::nullopt, std::nullopt};
  if (p) {
    auto after =
        git::try_run(repo.at, {"rev-parse", "-q", "--verify", "--end-of-options", p->refname});
    if (!after || *after == p->before) {
      res.status = OpStatus::UpToDate;
    } else {
      // The operation is over: its undo entry is kept whatever is said next.
      res.undo = undo::record_or_log(repo, p->label, undo::MoveRef{p->refname, p->before, *after},
                                     fmt::format("{} finished", p->label));
    }
  }
  // Never told as finished when a planned step was passed by.
  if (!left.empty()) return std::unexpected(unapplied(left));
  return res;
}

std::optional<std::uint32_t> count_commits(const repo::Repo& repo, std::string_view range) {
  auto out = git::try_run(repo.at, {"rev-list", "--count", "--end-of-options", std::string(range)});
  if (!out) return std::nullopt;
  std::uint32_t n = 0;
  auto t = text::trim_unicode(*out);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return n;
}

void settle_pending(const repo::Repo& repo) {
  if (undo::running_here(repo.git_dir)) return;
  auto bytes = fsx::read(pending_path(repo));
  // A record that is not ours stays as it is.
  if (!bytes || !parse_pending(*bytes)) return;
  // Stopped (continue, skip or abort settle it), or git still at work.
  if (kind(repo) || git_at_work(repo)) return;
  (void)finish(repo);
}

std::optional<OpState> state_settled(const repo::Repo& repo) {
  settle_pending(repo);
  return state(repo);
}

Result<OpResult> merge(const repo::Repo& repo, std::string_view rev, bool no_ff) {
  TRY(busy_guard(repo));
  git::Args args{"merge", "--no-edit"};
  if (no_ff) args.push_back("--no-ff");
  args.push_back("--end-of-options");
  args.emplace_back(rev);
  return start(repo, fmt::format("Merge {}", rev), args);
}

Result<OpResult> rebase_onto(const repo::Repo& repo, std::string_view onto) {
  TRY(busy_guard(repo));
  return start(repo, fmt::format("Rebase onto {}", onto),
               {"rebase", "--autostash", "--end-of-options", std::string(onto)});
}

Result<OpResult> cherry_pick(const repo::Repo& repo, std::string_view oid) {
  TRY(busy_guard(repo));
  TRY(plain_revision(oid));
  return start(repo, fmt::format("Cherry-pick {}", first7(oid)), {"cherry-pick", std::string(oid)});
}

Result<OpResult> revert(const repo::Repo& repo, std::string_view oid) {
  TRY(busy_guard(repo));
  TRY(plain_revision(oid));
  return start(repo, fmt::format("Revert {}", first7(oid)),
               {"revert", "--no-edit", std::string(oid)});
}

Result<OpResult> pull(const repo::Repo& repo) {
  TRY(busy_guard(repo));
  auto before = git::try_run(repo.at, {"rev-parse", "-q", "--verify", "HEAD"});
  if (!before) {
    // No commit yet: nothing to record, nothing an undo could go back to.
    TRY(git::run(repo.at, {"pull"}, {.env = kNoEditor}));
    return OpResult{OpStatus::Done, std::nullopt, std::nullopt, count_commits(repo, "HEAD")};
  }
  auto res = TRY(start(repo, "Pull", {"pull"}));
  // What came in: the upstream's commits the branch didn't have before.
  if (res.status == OpStatus::Done) {
    res.commits =
        count_commits(repo, fmt::format("{}..@{{upstream}}", text::trim_unicode(*before)));
  }
  return res;
}

Result<OpResult> cont(const repo::Repo& repo, const std::optional<std::string>& message) {
  auto k = kind(repo);
  if (!k) return finish(repo);
  TRY(idle_guard(repo, *k));
  auto paths = conflicts(repo);
  if (!paths.empty()) {
    return std::unexpected(Error::invalid(fmt::format("Resolve {} conflicted file{} first.",
                                                      paths.size(), paths.size() == 1 ? "" : "s")));
  }
  bool own_message = false;
  if (message) {
    auto trimmed = text::trim_unicode(*message);
    if (!trimmed.empty()) {
      Location folder = *k == OpKind::Rebase ? in_dir(repo.git_at, "rebase-merge") : repo.git_at;
      Location target = in_dir(folder, *k == OpKind::Rebase ? "message" : "MERGE_MSG");
      // The apply backend keeps no message file: the message is skipped.
      if (is_dir(folder)) {
        if (auto w = fsx::write_atomic(target, std::string(trimmed) + "\n"); !w) {
          return std::unexpected(Error::io(w.error()));
        }
        own_message = true;
      }
    }
  }
  if (*k == OpKind::Merge) {
    // Without an editor git keeps the "# Conflicts:" comments it put into
    // the prepared message; a message of the user's own stays as written.
    if (own_message) return run_step(repo, {"commit", "--no-edit"}, kNoEditor);
    return run_step(repo, {"commit", "--no-edit", "--cleanup=strip"}, kNoEditor);
  }
  if (*k == OpKind::Rebase) TRY(reschedule_cut_step(repo));
  return run_step(repo, {command_of(*k), "--continue"}, kNoEditor);
}

Result<OpResult> skip(const repo::Repo& repo) {
  auto k = kind(repo);
  if (!k) return finish(repo);
  if (*k == OpKind::Merge) {
    return std::unexpected(Error::invalid("A merge can't skip; abort it instead."));
  }
  TRY(idle_guard(repo, *k));
  return run_step(repo, {command_of(*k), "--skip"}, kNoEditor);
}

Result<void> abort(const repo::Repo& repo) {
  if (auto k = kind(repo)) {
    TRY(idle_guard(repo, *k));
    TRY(git::run(repo.at, {command_of(*k), "--abort"}));
  }
  drop_pending(repo);
  drop_plan(repo);
  return {};
}

}  // namespace corvalent::ops
