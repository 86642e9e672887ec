// Interactive rebase: the plan, the todo in git's language, the run.
#include <fmt/core.h>

#include <algorithm>
#include <array>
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

constexpr EnumText<TodoAction> kTodoActionTexts[] = {
    {TodoAction::Pick, "pick"},   {TodoAction::Reword, "reword"}, {TodoAction::Squash, "squash"},
    {TodoAction::Fixup, "fixup"}, {TodoAction::Drop, "drop"},     {TodoAction::Edit, "edit"}};

std::string_view to_string(TodoAction action) {
  return text_of(kTodoActionTexts, action, "pick");
}

std::optional<TodoAction> parse_todo_action(std::string_view text) {
  return value_of(kTodoActionTexts, text);
}

namespace {

// One plan line: its placeholders, in the order of the field numbers; the
// summary keeps the rest of the line.
enum PlanField : std::size_t { kPlanOid, kPlanShort, kPlanSummary, kPlanFields };
constexpr std::array<std::string_view, kPlanFields> kPlanFormat{"%H", "%h", "%s"};

}  // namespace

std::optional<TodoItem> plan_item(std::string_view line) {
  auto f = text::split_n(line, '\0', kPlanFields);
  if (f.size() < kPlanFields) return std::nullopt;
  TodoItem item;
  item.oid = text::lossy_utf8(f[kPlanOid]);
  item.short_id = text::lossy_utf8(f[kPlanShort]);
  item.summary = text::lossy_utf8(f[kPlanSummary]);
  return item;
}

Result<std::vector<TodoItem>> rebase_plan(const repo::Repo& repo, std::string_view base) {
  std::string range = base == "--root" ? "HEAD" : std::string(base) + "..HEAD";
  auto merges =
      TRY(git::run(repo.at, {"rev-list", "--min-parents=2", "--count", "--end-of-options", range}));
  if (text::trim_ascii(merges) != "0") {
    return std::unexpected(
        Error::invalid("That range has merge commits, which interactive rebase would flatten. "
                       "Pick a later starting point."));
  }
  auto out = TRY(
      git::run(repo.at, {"-c", "i18n.logOutputEncoding=UTF-8", "log", "--reverse",
                         git::format_arg(kPlanFormat, "%x00"), "--end-of-options", range, "--"}));
  std::vector<TodoItem> items;
  for (auto l : text::lines(out)) {
    if (auto item = plan_item(l)) items.push_back(std::move(*item));
  }
  return items;
}

namespace {

constexpr std::string_view kTodoName = "rebase-todo";

Location plan_folder(const repo::Repo& repo) {
  return in_dir(repo.git_at, "corvalent");
}

std::string message_name(unsigned n) {
  return fmt::format("rebase-msg-{}.txt", n);
}

// The numbers of the message files in the folder, in order.
std::vector<unsigned> message_numbers(const Location& folder) {
  std::vector<unsigned> numbers;
  auto names = fsx::list_dir(folder);
  if (!names) return numbers;
  for (std::string_view name : *names) {
    if (!name.starts_with("rebase-msg-") || !name.ends_with(".txt")) continue;
    name.remove_prefix(11);
    name.remove_suffix(4);
    if (auto n = text::parse_u32(name);
        n && message_name(*n) == "rebase-msg-" + std::string(name) + ".txt")
      numbers.push_back(*n);
  }
  std::ranges::sort(numbers);
  return numbers;
}

// The step that gives the commit before it the message in `file`; the file
// goes once the message is set, so a file left names a step not applied.
std::string exec_line(const Location& file) {
  const std::string quoted = text::shell_quote(fsx::host_str(file));
  return "exec git commit --amend --allow-empty --quiet -F " + quoted + " && rm -f " + quoted;
}

}  // namespace

Result<void> flush_message(const Location& folder, std::string& todo,
                           std::optional<std::string>& slot, unsigned& counter) {
  if (!slot) return {};
  // The exec line must stay one line of the todo: a line break in the path
  // would start a todo line of its own.
  std::string host_folder = fsx::host_str(folder);
  if (host_folder.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(
        Error::invalid("The repository's path has a line break, which a new commit message "
                       "can't be passed through. Move the repository to a path without one."));
  }
  std::string message = std::move(*slot);
  slot.reset();
  ++counter;
  Location file = in_dir(folder, message_name(counter));
  if (auto w = fsx::write_atomic(file, message + "\n"); !w) {
    return std::unexpected(Error::io(w.error()));
  }
  todo += exec_line(file) + "\n";
  return {};
}

std::vector<std::string> unapplied_messages(const repo::Repo& repo) {
  std::vector<std::string> firsts;
  const Location folder = plan_folder(repo);
  for (unsigned n : message_numbers(folder)) {
    auto text = read_trimmed(in_dir(folder, message_name(n)));
    if (!text) continue;
    auto lines = text::lines(*text);
    firsts.emplace_back(lines.empty() ? std::string_view{} : lines.front());
  }
  return firsts;
}

void drop_plan(const repo::Repo& repo) {
  const Location folder = plan_folder(repo);
  for (unsigned n : message_numbers(folder)) (void)fsx::remove(in_dir(folder, message_name(n)));
  (void)fsx::remove(in_dir(folder, kTodoName));
}

Result<void> reschedule_cut_step(const repo::Repo& repo) {
  const Location folder = plan_folder(repo);
  const Location state = in_dir(repo.git_at, "rebase-merge");
  auto done = fsx::read(in_dir(state, "done"));
  if (!done) return {};
  auto lines = text::lines(*done);
  while (!lines.empty() && text::trim_ascii(lines.back()).empty()) lines.pop_back();
  if (lines.empty()) return {};
  // git moves a step to its done list before it runs it, and never runs it
  // again: a message step whose file is still there did not finish.
  for (unsigned n : message_numbers(folder)) {
    std::string line = exec_line(in_dir(folder, message_name(n)));
    if (lines.back() != line) continue;
    const Location todo_path = in_dir(state, "git-rebase-todo");
    std::string todo = fsx::read(todo_path).value_or("");
    if (todo.starts_with(line + "\n")) return {};
    if (auto w = fsx::write_atomic(todo_path, line + "\n" + todo); !w) {
      return std::unexpected(Error::io(w.error()));
    }
    return {};
  }
  return {};
}

namespace {

// A commit's whole message as git stores it, trimmed.
Result<std::string> own_message(const repo::Repo& repo, const std::string& oid) {
  auto out = TRY(
      git::run(repo.at, {"-c", "i18n.logOutputEncoding=UTF-8", "show", "-s", "--no-show-signature",
                         "--format=%B", "--end-of-options", oid + "^{commit}", "--"}));
  return std::string(text::trim_unicode(out));
}

}  // namespace

Result<std::string> todo_text(const repo::Repo& repo, const std::vector<TodoItem>& items) {
  Location folder = in_dir(repo.git_at, "corvalent");
  if (auto m = fsx::mkdirp(folder); !m) return std::unexpected(Error::io(m.error()));
  std::string todo;
  std::optional<std::string> slot;
  unsigned counter = 0;
  bool placed = false;
  for (const auto& item : items) {
    std::optional<std::string> message;
    if (item.message) {
      auto t = text::trim_unicode(*item.message);
      if (!t.empty()) message = std::string(t);
    }
    switch (item.action) {
      case TodoAction::Drop:
        todo += "drop " + item.oid + "\n";
        break;
      case TodoAction::Pick:
      case TodoAction::Reword:
      case TodoAction::Edit: {
        TRY(flush_message(folder, todo, slot, counter));
        todo += (item.action == TodoAction::Edit ? "edit " : "pick ") + item.oid + "\n";
        if (item.action == TodoAction::Reword) slot = message;
        placed = true;
        break;
      }
      case TodoAction::Squash:
      case TodoAction::Fixup:
        if (!placed) {
          return std::unexpected(Error::invalid(
              "The first commit can't be squashed or fixed up: there's nothing above it to join."));
        }
        todo += (item.action == TodoAction::Squash ? "squash " : "fixup ") + item.oid + "\n";
        if (item.action != TodoAction::Squash) break;
        if (message) {
          slot = message;
        } else if (slot) {
          // The group's new message stands in for the one git combines, so a
          // squash without one adds its own message the way git would.
          auto own = TRY(own_message(repo, item.oid));
          if (!own.empty()) *slot += "\n\n" + own;
        }
        break;
    }
  }
  TRY(flush_message(folder, todo, slot, counter));
  return todo;
}

Result<OpResult> rebase_interactive(const repo::Repo& repo, std::string_view base,
                                    const std::vector<TodoItem>& items) {
  TRY(busy_guard(repo));
  auto plan = TRY(rebase_plan(repo, base));
  std::vector<std::string> now, asked;
  for (const auto& i : plan) now.push_back(i.oid);
  for (const auto& i : items) asked.push_back(i.oid);
  std::ranges::sort(now);
  std::ranges::sort(asked);
  if (now != asked) {
    return std::unexpected(
        Error::invalid("The branch changed since the plan was made. Open the rebase again."));
  }
  auto todo = todo_text(repo, items);
  if (!todo) {
    drop_plan(repo);
    return std::unexpected(std::move(todo.error()));
  }
  Location todo_file = in_dir(plan_folder(repo), kTodoName);
  if (auto w = fsx::write_atomic(todo_file, *todo); !w) {
    drop_plan(repo);
    return std::unexpected(Error::io(w.error()));
  }
  // git calls the editor with its own todo file as the last argument.
  std::string editor = "cp " + text::shell_quote(fsx::host_str(todo_file));
  const undo::Running running(repo.git_dir);
  if (auto begun = begin_pending(repo, "Interactive rebase"); !begun) {
    drop_plan(repo);
    return std::unexpected(std::move(begun.error()));
  }
  git::Args args{"rebase", "-i", "--autostash", "--no-autosquash"};
  if (base == "--root") {
    args.emplace_back("--root");
  } else {
    args.emplace_back("--end-of-options");
    args.emplace_back(base);
  }
  auto res = TRY(run_step(repo, args, {{"GIT_SEQUENCE_EDITOR", editor}, {"GIT_EDITOR", "true"}}));
  // What the rebase made: the commits above the base now, squashes joined.
  if (res.status == OpStatus::Done) {
    std::string range = base == "--root" ? std::string("HEAD") : fmt::format("{}..HEAD", base);
    res.commits = count_commits(repo, range);
  }
  return res;
}

}  // namespace corvalent::ops
