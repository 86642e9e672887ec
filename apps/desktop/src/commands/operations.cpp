// The commands that start, move on and end git's multi-step operations, and
// resolve their conflicts.

#include <array>

#include "corvalent/ops.hpp"
#include "table.hpp"

namespace corvalent::commands::detail {
namespace {

void merge_cmd(Call& c) {
  auto rev = c.text("rev");
  auto no_ff = c.boolean("noFf");
  if (auto repo = c.repo()) c.reply(ops::merge(*repo, rev, no_ff));
}

void rebase_onto_cmd(Call& c) {
  auto onto = c.text("onto");
  if (auto repo = c.repo()) c.reply(ops::rebase_onto(*repo, onto));
}

template <Result<ops::OpResult> (*Op)(const repo::Repo&, std::string_view)>
void on_commit_cmd(Call& c) {
  auto oid = c.text("oid");
  if (auto repo = c.repo()) c.reply(Op(*repo, oid));
}

void op_continue(Call& c) {
  auto message = c.opt_text("message");
  if (auto repo = c.repo()) c.reply(ops::cont(*repo, message));
}

Read<std::vector<ops::TodoItem>> read_items(const Json& j) {
  return read_list(j, read_todo_item);
}
Read<std::vector<ops::Resolution>> read_choices(const Json& j) {
  return read_list(j, read_resolution);
}

void rebase_plan_cmd(Call& c) {
  auto base = c.text("base");
  if (auto repo = c.repo()) c.reply(ops::rebase_plan(*repo, base));
}

void rebase_interactive_cmd(Call& c) {
  auto base = c.text("base");
  auto items = c.record<std::vector<ops::TodoItem>>("items", read_items);
  if (auto repo = c.repo()) c.reply(ops::rebase_interactive(*repo, base, items));
}

void conflict_file_cmd(Call& c) {
  auto path = c.text("path");
  if (auto repo = c.repo()) c.reply(ops::conflict_file(*repo, path));
}

void resolve_conflict(Call& c) {
  auto path = c.text("path");
  auto choices = c.record<std::vector<ops::Resolution>>("choices", read_choices);
  if (auto repo = c.repo()) c.reply(ops::resolve(*repo, path, choices));
}

void resolve_file_cmd(Call& c) {
  auto path = c.text("path");
  auto take = c.record<ops::ResolveTake>("take", read_resolve_take);
  if (auto repo = c.repo()) c.reply(ops::resolve_file(*repo, path, take));
}

void mark_resolved_cmd(Call& c) {
  auto path = c.text("path");
  if (auto repo = c.repo()) c.reply(ops::mark_resolved(*repo, path));
}

// An operation may move refs whatever it returns: a stop, a refusal and a git
// failure all drop the cached history.
constexpr auto kMoves = Drop::Always;
constexpr auto kRead = Drop::Never;

constexpr std::array kCommands = {
    repo_task("merge", "repo rev noFf", kMoves, merge_cmd),
    repo_task("rebase_onto", "repo onto", kMoves, rebase_onto_cmd),
    repo_task("cherry_pick", "repo oid", kMoves, on_commit_cmd<ops::cherry_pick>),
    repo_task("revert", "repo oid", kMoves, on_commit_cmd<ops::revert>),
    repo_task("pull", "repo", kMoves, on_repo<ops::pull>),
    repo_task("rebase_plan", "repo base", kRead, rebase_plan_cmd),
    repo_task("rebase_interactive", "repo base items", kMoves, rebase_interactive_cmd),
    repo_task("op_state", "repo", kRead, on_repo<ops::state>),
    repo_task("op_continue", "repo message?", kMoves, op_continue),
    repo_task("op_skip", "repo", kMoves, on_repo<ops::skip>),
    repo_task("op_abort", "repo", kMoves, on_repo<ops::abort>),
    repo_task("conflict_file", "repo path", kRead, conflict_file_cmd),
    repo_task("resolve_conflict", "repo path choices", kRead, resolve_conflict),
    repo_task("resolve_file", "repo path take", kRead, resolve_file_cmd),
    repo_task("mark_resolved", "repo path", kRead, mark_resolved_cmd),
};

}  // namespace

std::span<const Command> operations_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
