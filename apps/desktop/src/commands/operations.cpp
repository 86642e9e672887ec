// The commands that start, move on and end git's multi-step operations, and
// resolve their conflicts.

#include <array>

#include "corvalent/ops.hpp"
#include "table.hpp"

namespace corvalent::commands::detail {
namespace {

// Runs an operation that may change refs and drops the cached history of the
// location whatever the operation returned: a stop, a refusal and a git
// failure can all have moved something.
template <class Op>
void dropping(Frame& f, state::AppState& state, const std::string& location, Op op) {
  auto repo = f.resolve(location);
  if (!repo) return;
  auto outcome = op(*repo);
  state.invalidate(location);
  f.reply(outcome);
}

void merge_cmd(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto rev = f.text("rev");
  auto no_ff = f.boolean("noFf");
  if (f.failed()) return;
  dropping(f, *state, location, [&](const repo::Repo& r) { return ops::merge(r, rev, no_ff); });
}

void rebase_onto_cmd(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto onto = f.text("onto");
  if (f.failed()) return;
  dropping(f, *state, location, [&](const repo::Repo& r) { return ops::rebase_onto(r, onto); });
}

template <Result<ops::OpResult> (*Op)(const repo::Repo&, std::string_view)>
void on_commit_cmd(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto oid = f.text("oid");
  if (f.failed()) return;
  dropping(f, *state, location, [&](const repo::Repo& r) { return Op(r, oid); });
}

template <class Op>
void repo_only_dropping(Request& req, Op op) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  if (f.failed()) return;
  dropping(f, *state, location, op);
}

void pull_cmd(Request& req) {
  repo_only_dropping(req, [](const repo::Repo& r) { return ops::pull(r); });
}
void op_skip(Request& req) {
  repo_only_dropping(req, [](const repo::Repo& r) { return ops::skip(r); });
}
void op_abort(Request& req) {
  repo_only_dropping(req, [](const repo::Repo& r) { return ops::abort(r); });
}

void op_continue(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto message = f.opt_text("message");
  if (f.failed()) return;
  dropping(f, *state, location, [&](const repo::Repo& r) { return ops::cont(r, message); });
}

Read<std::vector<ops::TodoItem>> read_items(const Json& j) {
  return read_list(j, read_todo_item);
}
Read<std::vector<ops::Resolution>> read_choices(const Json& j) {
  return read_list(j, read_resolution);
}

void rebase_plan_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto base = f.text("base");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(ops::rebase_plan(*repo, base));
}

void rebase_interactive_cmd(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto base = f.text("base");
  auto items = f.record<std::vector<ops::TodoItem>>("items", read_items);
  if (f.failed()) return;
  dropping(f, *state, location,
           [&](const repo::Repo& r) { return ops::rebase_interactive(r, base, items); });
}

void op_state(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(Result<std::optional<ops::OpState>>(ops::state(*repo)));
}

void conflict_file_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.path("path");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(ops::conflict_file(*repo, path));
}

void resolve_conflict(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.path("path");
  auto choices = f.record<std::vector<ops::Resolution>>("choices", read_choices);
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(ops::resolve(*repo, path, choices));
}

void resolve_file_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.path("path");
  auto take = f.record<ops::ResolveTake>("take", read_resolve_take);
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(ops::resolve_file(*repo, path, take));
}

void mark_resolved_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.path("path");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(ops::mark_resolved(*repo, path));
}

constexpr std::array kCommands = {
    Command{"merge", false, merge_cmd},
    Command{"rebase_onto", false, rebase_onto_cmd},
    Command{"cherry_pick", false, on_commit_cmd<ops::cherry_pick>},
    Command{"revert", false, on_commit_cmd<ops::revert>},
    Command{"pull", false, pull_cmd},
    Command{"rebase_plan", false, rebase_plan_cmd},
    Command{"rebase_interactive", false, rebase_interactive_cmd},
    Command{"op_state", false, op_state},
    Command{"op_continue", false, op_continue},
    Command{"op_skip", false, op_skip},
    Command{"op_abort", false, op_abort},
    Command{"conflict_file", false, conflict_file_cmd},
    Command{"resolve_conflict", false, resolve_conflict},
    Command{"resolve_file", false, resolve_file_cmd},
    Command{"mark_resolved", false, mark_resolved_cmd},
};

}  // namespace

std::span<const Command> operations_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
