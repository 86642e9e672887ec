#include "corvalent/ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "corvalent/fsx.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::ops {

namespace {

constexpr std::string_view kEditor = "GIT_EDITOR";

git::Env editor_env() {
  return {{std::string(kEditor), "true"}};
}

std::string corvalent_dir(const repo::Repo& repo) {
  return repo.git_dir + "/corvalent";
}

Unexpected io_error(error::IoError e) {
  return Unexpected(Error::io(std::move(e)));
}

// The first n characters (code points) of a UTF-8 text.
std::string prefix_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(s.substr(0, i));
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.starts_with(p);
}

std::string busy_text(OpKind k) {
  switch (k) {
    case OpKind::Merge:
      return "Finish or abort a merge first.";
    case OpKind::Rebase:
      return "Finish or abort a rebase first.";
    case OpKind::CherryPick:
      return "Finish or abort a cherry-pick first.";
    case OpKind::Revert:
      return "Finish or abort a revert first.";
  }
  return {};
}

Result<void> busy_guard(const repo::Repo& repo) {
  if (auto k = kind(repo)) return Unexpected(Error::invalid(busy_text(*k)));
  return {};
}

// Paths given by the user are file names, never pathspec patterns.
git::Args literal(std::initializer_list<std::string_view> args, std::string_view path) {
  git::Args out{"--literal-pathspecs"};
  for (auto a : args) out.emplace_back(a);
  out.emplace_back("--");
  out.emplace_back(path);
  return out;
}

Result<OpResult> start(const repo::Repo& repo, std::string label, git::Args args) {
  if (auto g = busy_guard(repo); !g) return Unexpected(std::move(g.error()));
  if (auto p = begin_pending(repo, label); !p) return Unexpected(std::move(p.error()));
  return run_step(repo, args, editor_env());
}

}  // namespace

// ---- Operation state ----

std::string_view page_value(OpKind k) {
  switch (k) {
    case OpKind::Merge:
      return "merge";
    case OpKind::Rebase:
      return "rebase";
    case OpKind::CherryPick:
      return "cherryPick";
    case OpKind::Revert:
      return "revert";
  }
  return {};
}

std::string_view page_value(StopReason r) {
  switch (r) {
    case StopReason::Conflicts:
      return "conflicts";
    case StopReason::Edit:
      return "edit";
    case StopReason::Other:
      return "other";
  }
  return {};
}

std::optional<OpKind> kind(const repo::Repo& repo) {
  const std::string& g = repo.git_dir;
  if (fsx::stat(g + "/rebase-merge").is_dir) return OpKind::Rebase;
  if (fsx::stat(g + "/rebase-apply").is_dir) return OpKind::Rebase;
  if (fsx::stat(g + "/MERGE_HEAD").exists) return OpKind::Merge;
  if (fsx::stat(g + "/CHERRY_PICK_HEAD").exists) return OpKind::CherryPick;
  if (fsx::stat(g + "/REVERT_HEAD").exists) return OpKind::Revert;
  return std::nullopt;
}

std::vector<std::string> conflicts(const repo::Repo& repo) {
  std::vector<std::string> out;
  auto r = git::run(repo.path, {"diff", "--name-only", "--diff-filter=U", "-z"});
  if (!r) return out;
  for (auto name : text::split(*r, '\0')) {
    if (name.empty()) continue;
    if (!out.empty() && out.back() == name) continue;
    out.emplace_back(name);
  }
  return out;
}

std::optional<std::string> read_trimmed(std::string_view path) {
  auto r = fsx::read(path);
  if (!r || !text::is_valid_utf8(*r)) return std::nullopt;
  return std::string(text::trim_unicode(*r));
}

std::string merge_message(std::string_view text) {
  std::vector<std::string> kept;
  for (auto line : text::lines(text)) {
    if (!line.empty() && line.front() == '#') continue;
    kept.emplace_back(line);
  }
  return std::string(text::trim_unicode(text::join(kept, "\n")));
}

std::string describe(std::string_view repo_path, std::string_view rev) {
  std::string r(rev);
  if (auto name = git::try_run(repo_path, {"name-rev", "--name-only", "--no-undefined",
                                           "--refs=refs/heads/*", "--end-of-options", r})) {
    // name-rev skips a revision it cannot resolve and still exits 0.
    if (!name->empty() && name->find('~') == std::string::npos &&
        name->find('^') == std::string::npos) {
      return *name;
    }
  }
  if (auto line =
          git::try_run(repo_path, {"log", "-1", "--format=%h %s", "--end-of-options", r, "--"})) {
    return *line;
  }
  return prefix_chars(rev, 7);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

std::string current_side(const repo::Repo& repo) {
  if (auto b = git::try_run(repo.path, {"symbolic-ref", "-q", "--short", "HEAD"})) return *b;
  return describe(repo.path, "HEAD");
}

std::optional<std::string> prepared_message(const repo::Repo& repo) {
  auto m = read_trimmed(repo.git_dir + "/MERGE_MSG");
  if (!m) return std::nullopt;
  return merge_message(*m);
}

void fill_rebase(const repo::Repo& repo, OpState& s) {
  std::string dir = repo.git_dir + "/rebase-merge";
  if (!fsx::stat(dir).is_dir) dir = repo.git_dir + "/rebase-apply";
  auto number = [&](const char* first, const char* second) -> std::optional<std::uint32_t> {
    auto t = read_trimmed(dir + "/" + first);
    if (!t) t = read_trimmed(dir + "/" + second);
    if (!t) return std::nullopt;
    return parse_u32(*t);
  };
  s.step = number("msgnum", "next");
  s.total = number("end", "last");

  auto onto = read_trimmed(dir + "/onto");
  s.ours = (onto && !onto->empty()) ? describe(repo.path, *onto) : "the new base";

  std::string branch;
  if (auto head = read_trimmed(dir + "/head-name")) {
    branch = *head;
    if (branch.size() >= 11 && starts_with(branch, "refs/heads/")) branch.erase(0, 11);
  }

  if (auto sha = read_trimmed(dir + "/stopped-sha")) {
    s.stopped_at = git::try_run(
        repo.path, {"rev-parse", "-q", "--verify", "--end-of-options", *sha + "^{commit}"});
  }
  if (s.stopped_at) {
    s.theirs =
        git::try_run(repo.path, {"log", "-1", "--format=%h %s", "--end-of-options", *s.stopped_at})
            .value_or("");
  } else {
    s.theirs = branch;
  }

  if (s.conflicts.empty() && fsx::stat(dir + "/amend").exists) s.reason = StopReason::Edit;

  if (auto m = read_trimmed(dir + "/message"); m && !m->empty()) s.message = *m;
}

}  // namespace

std::optional<OpState> state(const repo::Repo& repo) {
  auto k = kind(repo);
  if (!k) return std::nullopt;
  OpState s;
  s.kind = *k;
  s.conflicts = conflicts(repo);
  s.reason = s.conflicts.empty() ? StopReason::Other : StopReason::Conflicts;
  switch (*k) {
    case OpKind::Merge:
      s.ours = current_side(repo);
      s.theirs = describe(repo.path, "MERGE_HEAD");
      s.message = prepared_message(repo);
      break;
    case OpKind::CherryPick:
    case OpKind::Revert: {
      const char* head = *k == OpKind::CherryPick ? "CHERRY_PICK_HEAD" : "REVERT_HEAD";
      s.ours = current_side(repo);
      s.stopped_at = git::try_run(repo.path, {"rev-parse", "-q", "--verify", head});
      s.theirs = git::try_run(repo.path, {"log", "-1", "--format=%h %s", head}).value_or("");
      s.message = prepared_message(repo);
      break;
    }
    case OpKind::Rebase:
      fill_rebase(repo, s);
      break;
  }
  return s;
}

// ---- Operations ----

std::string_view page_value(OpStatus s) {
  switch (s) {
    case OpStatus::Done:
      return "done";
    case OpStatus::UpToDate:
      return "upToDate";
    case OpStatus::Stopped:
      return "stopped";
  }
  return {};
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
  for (auto [key, field] : {std::pair{"label", &p.label}, std::pair{"refname", &p.refname},
                            std::pair{"before", &p.before}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return p;
}

std::string pending_path(const repo::Repo& repo) {
  return corvalent_dir(repo) + "/pending-op.json";
}

Result<void> begin_pending(const repo::Repo& repo, std::string_view label) {
  Pending p;
  p.label = std::string(label);
  p.refname = git::try_run(repo.path, {"symbolic-ref", "-q", "HEAD"}).value_or("HEAD");
  auto before = git::try_run(repo.path, {"rev-parse", "-q", "--verify", "HEAD"});
  if (!before) return Unexpected(Error::invalid("Make a first commit before doing that."));
  p.before = *before;
  if (auto m = fsx::mkdirp(corvalent_dir(repo)); !m) return io_error(std::move(m.error()));
  if (auto w = fsx::write_atomic(pending_path(repo), pending_json(p)); !w) {
    return io_error(std::move(w.error()));
  }
  return {};
}

Result<OpResult> run_step(const repo::Repo& repo, const git::Args& args, const git::Env& env) {
  auto r = git::run_env(repo.path, args, env);
  if (r) return finish(repo);
  if (!kind(repo)) {
    (void)fsx::remove(pending_path(repo));
    return Unexpected(std::move(r.error()));
  }
  return finish(repo);
}

Result<OpResult> finish(const repo::Repo& repo) {
  if (auto s = state(repo)) {
    return OpResult{.status = OpStatus::Stopped, .state = std::move(*s), .undo = std::nullopt};
  }
  std::optional<Pending> p;
  if (auto text = fsx::read(pending_path(repo))) p = parse_pending(*text);
  (void)fsx::remove(pending_path(repo));
  if (!p) return OpResult{};

  auto after =
      git::try_run(repo.path, {"rev-parse", "-q", "--verify", "--end-of-options", p->refname});
  if (!after || *after == p->before) return OpResult{.status = OpStatus::UpToDate};
  auto entry = undo::record(
      repo, p->label, undo::MoveRef{.refname = p->refname, .before = p->before, .after = *after});
  if (!entry) {
    // The operation is done: reporting failure would invite a retry that
    // runs it a second time.
    fmt::print(stderr, "corvalent: {} done, but its undo entry was not recorded: {}\n", p->label,
               entry.error().display());
    return OpResult{.status = OpStatus::Done, .state = std::nullopt, .undo = std::nullopt};
  }
  return OpResult{.status = OpStatus::Done, .state = std::nullopt, .undo = std::move(*entry)};
}

// A revision is always passed after --end-of-options, so a name that begins
// with "-" can never be taken for an option.
Result<OpResult> merge(const repo::Repo& repo, std::string_view rev, bool no_ff) {
  git::Args args{"merge", "--no-edit"};
  if (no_ff) args.emplace_back("--no-ff");
  args.emplace_back("--end-of-options");
  args.emplace_back(rev);
  return start(repo, "Merge " + std::string(rev), std::move(args));
}

Result<OpResult> rebase_onto(const repo::Repo& repo, std::string_view onto) {
  return start(repo, "Rebase onto " + std::string(onto),
               {"rebase", "--autostash", "--end-of-options", std::string(onto)});
}

namespace {

// cherry-pick and revert hand what follows their own options to the revision
// parser, which (git 2.39) reads a "-" argument as an option even after
// --end-of-options. Such a revision is resolved to its commit id first.
Result<std::string> commit_arg(const repo::Repo& repo, std::string_view rev) {
  if (!rev.starts_with('-')) return std::string(rev);
  auto out = git::run(
      repo.path, {"rev-parse", "--verify", "--end-of-options", std::string(rev) + "^{commit}"});
  if (!out) return Unexpected(std::move(out.error()));
  return std::string(text::trim_ascii(*out));
}

Result<OpResult> pick_or_revert(const repo::Repo& repo, std::string label, git::Args args,
                                std::string_view rev) {
  if (auto g = busy_guard(repo); !g) return Unexpected(std::move(g.error()));
  auto commit = commit_arg(repo, rev);
  if (!commit) return Unexpected(std::move(commit.error()));
  args.emplace_back("--end-of-options");
  args.push_back(std::move(*commit));
  return start(repo, std::move(label), std::move(args));
}

}  // namespace

Result<OpResult> cherry_pick(const repo::Repo& repo, std::string_view oid) {
  return pick_or_revert(repo, "Cherry-pick " + prefix_chars(oid, 7), {"cherry-pick"}, oid);
}

Result<OpResult> revert(const repo::Repo& repo, std::string_view oid) {
  return pick_or_revert(repo, "Revert " + prefix_chars(oid, 7), {"revert", "--no-edit"}, oid);
}

Result<OpResult> pull(const repo::Repo& repo) {
  if (auto g = busy_guard(repo); !g) return Unexpected(std::move(g.error()));
  if (!git::try_run(repo.path, {"rev-parse", "-q", "--verify", "HEAD"})) {
    auto r = git::run_env(repo.path, {"pull"}, editor_env());
    if (!r) return Unexpected(std::move(r.error()));
    return OpResult{};
  }
  return start(repo, "Pull", {"pull"});
}

Result<OpResult> cont(const repo::Repo& repo, std::optional<std::string_view> message) {
  auto k = kind(repo);
  if (!k) return finish(repo);
  auto paths = conflicts(repo);
  if (!paths.empty()) {
    return Unexpected(Error::invalid("Resolve " + std::to_string(paths.size()) +
                                     " conflicted file" + (paths.size() == 1 ? "" : "s") +
                                     " first."));
  }
  if (message) {
    std::string trimmed(text::trim_unicode(*message));
    if (!trimmed.empty()) {
      std::string folder = *k == OpKind::Rebase ? repo.git_dir + "/rebase-merge" : repo.git_dir;
      std::string target = folder + (*k == OpKind::Rebase ? "/message" : "/MERGE_MSG");
      if (fsx::stat(folder).is_dir) {
        if (auto w = fsx::write_atomic(target, trimmed + "\n"); !w) {
          return io_error(std::move(w.error()));
        }
      }
    }
  }
  git::Args args;
  switch (*k) {
    case OpKind::Merge:
      args = {"commit", "--no-edit"};
      break;
    case OpKind::Rebase:
      args = {"rebase", "--continue"};
      break;
    case OpKind::CherryPick:
      args = {"cherry-pick", "--continue"};
      break;
    case OpKind::Revert:
      args = {"revert", "--continue"};
      break;
  }
  return run_step(repo, args, editor_env());
}

Result<OpResult> skip(const repo::Repo& repo) {
  auto k = kind(repo);
  if (!k) return finish(repo);
  switch (*k) {
    case OpKind::Merge:
      return Unexpected(Error::invalid("A merge can't skip; abort it instead."));
    case OpKind::Rebase:
      return run_step(repo, {"rebase", "--skip"}, editor_env());
    case OpKind::CherryPick:
      return run_step(repo, {"cherry-pick", "--skip"}, editor_env());
    case OpKind::Revert:
      return run_step(repo, {"revert", "--skip"}, editor_env());
  }
  return finish(repo);
}

Result<void> abort(const repo::Repo& repo) {
  if (auto k = kind(repo)) {
    static constexpr const char* kCommand[] = {"merge", "rebase", "cherry-pick", "revert"};
    auto r = git::run(repo.path, {kCommand[static_cast<int>(*k)], "--abort"});
    if (!r) return Unexpected(std::move(r.error()));
  }
  (void)fsx::remove(pending_path(repo));
  return {};
}

// ---- Interactive rebase ----

std::string_view page_value(TodoAction a) {
  switch (a) {
    case TodoAction::Pick:
      return "pick";
    case TodoAction::Reword:
      return "reword";
    case TodoAction::Squash:
      return "squash";
    case TodoAction::Fixup:
      return "fixup";
    case TodoAction::Drop:
      return "drop";
    case TodoAction::Edit:
      return "edit";
  }
  return {};
}

std::optional<TodoAction> todo_action(std::string_view v) {
  for (auto a : {TodoAction::Pick, TodoAction::Reword, TodoAction::Squash, TodoAction::Fixup,
                 TodoAction::Drop, TodoAction::Edit}) {
    if (page_value(a) == v) return a;
  }
  return std::nullopt;
}

std::optional<TodoItem> plan_item(std::string_view line) {
  auto a = line.find('\0');
  if (a == std::string_view::npos) return std::nullopt;
  auto b = line.find('\0', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return TodoItem{.action = TodoAction::Pick,
                  .oid = std::string(line.substr(0, a)),
                  .short_id = std::string(line.substr(a + 1, b - a - 1)),
                  .summary = std::string(line.substr(b + 1)),
                  .message = std::nullopt};
}

Result<std::vector<TodoItem>> rebase_plan(const repo::Repo& repo, std::string_view base) {
  std::string range = base == "--root" ? "HEAD" : std::string(base) + "..HEAD";
  auto merges = git::run(
      repo.path, {"rev-list", "--min-parents=2", "--count", "--end-of-options", range, "--"});
  if (!merges) return Unexpected(std::move(merges.error()));
  if (text::trim_unicode(*merges) != "0") {
    return Unexpected(Error::invalid(
        "That range has merge commits, which interactive rebase would flatten. Pick a later "
        "starting point."));
  }
  auto listing = git::run(
      repo.path, {"log", "--reverse", "--format=%H%x00%h%x00%s", "--end-of-options", range, "--"});
  if (!listing) return Unexpected(std::move(listing.error()));
  std::vector<TodoItem> items;
  for (auto line : text::lines(*listing)) {
    if (auto item = plan_item(line)) items.push_back(std::move(*item));
  }
  return items;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

Result<void> flush_message(std::string_view folder, std::string& todo,
                           std::optional<std::string>& slot, std::uint32_t& counter) {
  if (!slot) return {};
  std::string message = std::move(*slot);
  slot.reset();
  ++counter;
  std::string path = std::string(folder) + "/rebase-msg-" + std::to_string(counter) + ".txt";
  if (auto w = fsx::write_atomic(path, message + "\n"); !w) return io_error(std::move(w.error()));
  todo +=
      "exec git commit --amend --allow-empty --quiet -F " + shell_quote(fsx::host_str(path)) + "\n";
  return {};
}

Result<std::string> todo_text(const repo::Repo& repo, const std::vector<TodoItem>& items) {
  std::string folder = corvalent_dir(repo);
  if (auto m = fsx::mkdirp(folder); !m) return io_error(std::move(m.error()));
  std::string todo;
  std::optional<std::string> slot;
  std::uint32_t counter = 0;
  bool placed = false;
  for (const auto& item : items) {
    std::optional<std::string> message;
    if (item.message) {
      std::string t(text::trim_unicode(*item.message));
      if (!t.empty()) message = std::move(t);
    }
    switch (item.action) {
      case TodoAction::Drop:
        todo += "drop " + item.oid + "\n";
        break;
      case TodoAction::Pick:
      case TodoAction::Reword:
      case TodoAction::Edit:
        if (auto f = flush_message(folder, todo, slot, counter); !f) {
          return Unexpected(std::move(f.error()));
        }
        todo += (item.action == TodoAction::Edit ? "edit " : "pick ") + item.oid + "\n";
        if (item.action == TodoAction::Reword) slot = std::move(message);
        placed = true;
        break;
      case TodoAction::Squash:
      case TodoAction::Fixup:
        if (!placed) {
          return Unexpected(Error::invalid(
              "The first commit can't be squashed or fixed up: there's nothing above it to join."));
        }
        todo += (item.action == TodoAction::Squash ? "squash " : "fixup ") + item.oid + "\n";
        if (item.action == TodoAction::Squash && message) slot = std::move(message);
        break;
    }
  }
  if (auto f = flush_message(folder, todo, slot, counter); !f) {
    return Unexpected(std::move(f.error()));
  }
  return todo;
}

Result<OpResult> rebase_interactive(const repo::Repo& repo, std::string_view base,
                                    const std::vector<TodoItem>& items) {
  if (auto g = busy_guard(repo); !g) return Unexpected(std::move(g.error()));
  auto plan = rebase_plan(repo, base);
  if (!plan) return Unexpected(std::move(plan.error()));
  std::vector<std::string> now, given;
  for (const auto& i : *plan) now.push_back(i.oid);
  for (const auto& i : items) given.push_back(i.oid);
  std::ranges::sort(now);
  std::ranges::sort(given);
  if (now != given) {
    return Unexpected(
        Error::invalid("The branch changed since the plan was made. Open the rebase again."));
  }
  auto todo = todo_text(repo, items);
  if (!todo) return Unexpected(std::move(todo.error()));
  std::string todo_path = corvalent_dir(repo) + "/rebase-todo";
  if (auto w = fsx::write_atomic(todo_path, *todo); !w) return io_error(std::move(w.error()));
  std::string sequence_editor = "cp " + shell_quote(fsx::host_str(todo_path));
  if (auto p = begin_pending(repo, "Interactive rebase"); !p) {
    return Unexpected(std::move(p.error()));
  }
  git::Args args{"rebase", "-i", "--autostash", "--no-autosquash"};
  if (base == "--root") {
    args.emplace_back("--root");
  } else {
    args.emplace_back("--end-of-options");
    args.emplace_back(base);
  }
  return run_step(repo, args,
                  {{"GIT_SEQUENCE_EDITOR", sequence_editor}, {std::string(kEditor), "true"}});
}

// ---- Conflict resolution ----

std::string_view page_value(ConflictKind k) {
  switch (k) {
    case ConflictKind::BothModified:
      return "bothModified";
    case ConflictKind::BothAdded:
      return "bothAdded";
    case ConflictKind::DeletedByUs:
      return "deletedByUs";
    case ConflictKind::DeletedByThem:
      return "deletedByThem";
    case ConflictKind::Binary:
      return "binary";
  }
  return {};
}

std::string_view page_value(Resolution r) {
  switch (r) {
    case Resolution::Ours:
      return "ours";
    case Resolution::Theirs:
      return "theirs";
    case Resolution::Both:
      return "both";
    case Resolution::BothTheirsFirst:
      return "bothTheirsFirst";
    case Resolution::Base:
      return "base";
  }
  return {};
}

std::optional<Resolution> resolution(std::string_view v) {
  for (auto r : {Resolution::Ours, Resolution::Theirs, Resolution::Both,
                 Resolution::BothTheirsFirst, Resolution::Base}) {
    if (page_value(r) == v) return r;
  }
  return std::nullopt;
}

std::string_view page_value(ResolveTake t) {
  switch (t) {
    case ResolveTake::Ours:
      return "ours";
    case ResolveTake::Theirs:
      return "theirs";
    case ResolveTake::Delete:
      return "delete";
  }
  return {};
}

std::optional<ResolveTake> resolve_take(std::string_view v) {
  for (auto t : {ResolveTake::Ours, ResolveTake::Theirs, ResolveTake::Delete}) {
    if (page_value(t) == v) return t;
  }
  return std::nullopt;
}

Result<StagePaths> unmerged_stages(std::string_view work_tree, std::string_view path) {
  auto out = git::run(work_tree, literal({"ls-files", "-u", "-z"}, path));
  if (!out) return Unexpected(std::move(out.error()));
  StagePaths s;
  for (auto record : text::split(*out, '\0')) {
    if (record.empty()) continue;
    auto head = record.substr(0, record.find('\t'));
    auto fields = text::split(head, ' ');
    if (fields.size() < 3) continue;
    std::string oid(fields[1]);
    if (fields[2] == "1") {
      s.base = oid;
    } else if (fields[2] == "2") {
      s.ours = oid;
    } else if (fields[2] == "3") {
      s.theirs = oid;
    }
  }
  if (!s.base && !s.ours && !s.theirs) {
    return Unexpected(Error::invalid(std::string(path) + " isn't conflicted."));
  }
  return s;
}

Result<std::optional<MergedFile>> merge_sides(const repo::Repo& repo, const StagePaths& stages) {
  std::string contents[3];  // ours, base, theirs
  const std::optional<std::string>* ids[3] = {&stages.ours, &stages.base, &stages.theirs};
  for (int i = 0; i < 3; ++i) {
    if (!*ids[i]) continue;
    auto blob = git::run_bytes_ok(repo.path, {"cat-file", "blob", **ids[i]}, {});
    if (!blob) return Unexpected(std::move(blob.error()));
    contents[i] = std::move(*blob);
  }
  for (const auto& c : contents) {
    if (std::string_view(c).substr(0, 8000).find('\0') != std::string_view::npos) {
      return std::optional<MergedFile>{};
    }
  }
  std::string scratch = corvalent_dir(repo) + "/merge-tmp";
  if (auto m = fsx::mkdirp(scratch); !m) return io_error(std::move(m.error()));
  static constexpr const char* kNames[3] = {"ours", "base", "theirs"};
  std::string files[3];
  for (int i = 0; i < 3; ++i) {
    files[i] = scratch + "/" + kNames[i];
    if (auto w = fsx::write(files[i], contents[i]); !w) return io_error(std::move(w.error()));
  }
  std::vector<int> allowed;
  for (int c = 1; c <= 127; ++c) allowed.push_back(c);
  auto merged = git::run_bytes_ok(repo.path,
                                  {"merge-file", "-p", "--diff3", "-L", "ours", "-L", "base", "-L",
                                   "theirs", files[0], files[1], files[2]},
                                  allowed);
  if (!merged) return Unexpected(std::move(merged.error()));
  if (!text::is_valid_utf8(*merged)) return std::optional<MergedFile>{};
  MergedFile out;
  out.segments = parse_markers(*merged, stages.base.has_value());
  out.ends_with_newline = !merged->empty() && merged->back() == '\n';
  return std::optional<MergedFile>(std::move(out));
}

std::vector<ConflictSegment> parse_markers(std::string_view text, bool has_base) {
  enum class State { Common, Ours, Base, Theirs };
  std::vector<ConflictSegment> out;
  State st = State::Common;
  std::uint32_t counter = 0;
  ConflictSegment common;
  std::vector<std::string> ours, base, theirs, ours_end, base_end, theirs_end;

  auto flush_common = [&] {
    if (common.lines.empty()) return;
    out.push_back(std::move(common));
    common = ConflictSegment{};
  };
  auto marker = [](std::string_view line, std::string_view m) {
    return line == m || line.starts_with(std::string(m) + " ");
  };

  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line;
    std::string end;
    if (nl == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, nl - pos);
      end = "\n";
      pos = nl + 1;
    }
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
      end = "\r" + end;
    }
    switch (st) {
      case State::Common:
        if (marker(line, "<<<<<<<")) {
          flush_common();
          st = State::Ours;
        } else {
          common.lines.emplace_back(line);
          common.lines_end.push_back(std::move(end));
        }
        break;
      case State::Ours:
        if (marker(line, "|||||||")) {
          st = State::Base;
        } else if (line == "=======") {
          st = State::Theirs;
        } else {
          ours.emplace_back(line);
          ours_end.push_back(std::move(end));
        }
        break;
      case State::Base:
        if (line == "=======") {
          st = State::Theirs;
        } else {
          base.emplace_back(line);
          base_end.push_back(std::move(end));
        }
        break;
      case State::Theirs:
        if (marker(line, ">>>>>>>")) {
          ConflictSegment c;
          c.kind = ConflictSegment::Kind::Conflict;
          c.index = counter++;
          c.ours = std::move(ours);
          c.ours_end = std::move(ours_end);
          if (has_base) {
            c.base = std::move(base);
            c.base_end = std::move(base_end);
          }
          c.theirs = std::move(theirs);
          c.theirs_end = std::move(theirs_end);
          out.push_back(std::move(c));
          ours.clear(), base.clear(), theirs.clear();
          ours_end.clear(), base_end.clear(), theirs_end.clear();
          st = State::Common;
        } else {
          theirs.emplace_back(line);
          theirs_end.push_back(std::move(end));
        }
        break;
    }
  }
  flush_common();
  return out;
}

std::string resolved_text(const MergedFile& merged, const std::vector<Resolution>& choices) {
  std::vector<std::pair<const std::string*, const std::string*>> picked;
  auto take = [&](const std::vector<std::string>& lines, const std::vector<std::string>& ends) {
    static const std::string kLf = "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      picked.emplace_back(&lines[i], i < ends.size() ? &ends[i] : &kLf);
    }
  };
  for (const auto& seg : merged.segments) {
    if (seg.kind == ConflictSegment::Kind::Common) {
      take(seg.lines, seg.lines_end);
      continue;
    }
    Resolution r = seg.index < choices.size() ? choices[seg.index] : Resolution::Ours;
    switch (r) {
      case Resolution::Ours:
        take(seg.ours, seg.ours_end);
        break;
      case Resolution::Theirs:
        take(seg.theirs, seg.theirs_end);
        break;
      case Resolution::Both:
        take(seg.ours, seg.ours_end);
        take(seg.theirs, seg.theirs_end);
        break;
      case Resolution::BothTheirsFirst:
        take(seg.theirs, seg.theirs_end);
        take(seg.ours, seg.ours_end);
        break;
      case Resolution::Base:
        if (seg.base) take(*seg.base, seg.base_end);
        break;
    }
  }
  // Every line keeps the ending git wrote; the last one ends the way git's
  // merged text ended.
  std::string out;
  for (std::size_t i = 0; i < picked.size(); ++i) {
    out += *picked[i].first;
    if (i + 1 < picked.size()) out += *picked[i].second;
  }
  if (merged.ends_with_newline && !out.empty()) {
    const std::string& last = *picked.back().second;
    out += last.empty() ? std::string("\n") : last;
  }
  return out;
}

Result<ConflictFile> conflict_file(const repo::Repo& repo, std::string_view path) {
  auto stages = unmerged_stages(repo.path, path);
  if (!stages) return Unexpected(std::move(stages.error()));
  ConflictFile f;
  f.path = std::string(path);
  if (auto s = state(repo)) {
    f.ours_label = s->ours;
    f.theirs_label = s->theirs;
  } else {
    f.ours_label = "Ours";
    f.theirs_label = "Theirs";
  }
  bool regenerate = true;
  if (stages->ours && stages->theirs) {
    f.kind = stages->base ? ConflictKind::BothModified : ConflictKind::BothAdded;
  } else if (stages->ours) {
    f.kind = ConflictKind::DeletedByThem;
    regenerate = false;
  } else if (stages->theirs) {
    f.kind = ConflictKind::DeletedByUs;
    regenerate = false;
  } else {
    f.kind = ConflictKind::BothModified;
  }
  if (regenerate) {
    auto merged = merge_sides(repo, *stages);
    if (!merged) return Unexpected(std::move(merged.error()));
    if (!*merged) {
      f.kind = ConflictKind::Binary;
    } else {
      f.segments = std::move((*merged)->segments);
    }
  }
  f.conflicts = static_cast<std::uint32_t>(std::ranges::count_if(
      f.segments, [](const auto& s) { return s.kind == ConflictSegment::Kind::Conflict; }));
  return f;
}

Result<void> resolve(const repo::Repo& repo, std::string_view path,
                     const std::vector<Resolution>& choices) {
  auto stages = unmerged_stages(repo.path, path);
  if (!stages) return Unexpected(std::move(stages.error()));
  auto merged = merge_sides(repo, *stages);
  if (!merged) return Unexpected(std::move(merged.error()));
  if (!*merged) {
    return Unexpected(Error::invalid("This file is binary. Keep one side of it instead."));
  }
  auto regions = std::ranges::count_if(
      (*merged)->segments, [](const auto& s) { return s.kind == ConflictSegment::Kind::Conflict; });
  if (static_cast<std::size_t>(regions) != choices.size()) {
    return Unexpected(Error::invalid("The file changed since you opened it. Open it again."));
  }
  std::string body = resolved_text(**merged, choices);
  if (auto w = fsx::write(repo.path + "/" + std::string(path), body); !w) {
    return io_error(std::move(w.error()));
  }
  auto added = git::run(repo.path, literal({"add"}, path));
  if (!added) return Unexpected(std::move(added.error()));
  return {};
}

Result<void> resolve_file(const repo::Repo& repo, std::string_view path, ResolveTake take) {
  auto stages = unmerged_stages(repo.path, path);
  if (!stages) return Unexpected(std::move(stages.error()));
  bool keep_ours = take == ResolveTake::Ours && stages->ours;
  bool keep_theirs = take == ResolveTake::Theirs && stages->theirs;
  if (keep_ours || keep_theirs) {
    auto co = git::run(repo.path, literal({"checkout", keep_ours ? "--ours" : "--theirs"}, path));
    if (!co) return Unexpected(std::move(co.error()));
    auto added = git::run(repo.path, literal({"add"}, path));
    if (!added) return Unexpected(std::move(added.error()));
    return {};
  }
  auto rm = git::run(repo.path, literal({"rm", "--quiet", "--force"}, path));
  if (!rm) return Unexpected(std::move(rm.error()));
  return {};
}

Result<void> mark_resolved(const repo::Repo& repo, std::string_view path) {
  std::string file = repo.path + "/" + std::string(path);
  if (auto body = fsx::read(file); body && text::is_valid_utf8(*body)) {
    bool open = false, sep = false, close = false;
    for (auto line : text::lines(*body)) {
      open = open || line.starts_with("<<<<<<< ");
      sep = sep || line.starts_with("=======");
      close = close || line.starts_with(">>>>>>> ");
    }
    if (open && sep && close) {
      return Unexpected(Error::invalid(std::string(path) +
                                       " still has conflict markers. Remove them, then mark it "
                                       "resolved."));
    }
  }
  auto r = fsx::stat(file).exists
               ? git::run(repo.path, literal({"add"}, path))
               : git::run(repo.path, literal({"rm", "--quiet", "--cached"}, path));
  if (!r) return Unexpected(std::move(r.error()));
  return {};
}

}  // namespace corvalent::ops
