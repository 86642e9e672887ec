/*
 * Finds a request's command by name and runs it, either on the caller's thread or as a task on the
 * shared runtime. invoke_handler returns false for an unlisted name, runs an immediate command
 * before it returns, and otherwise moves the request into a task. A task whose arguments hold a
 * string "repo" goes through that repository's lane, which starts or queues it by the gits it
 * counts; the rest are spawned directly. Lookup and command_table walk the same families, so both
 * see the same rows.
 */
#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "corvalent/desktop/commands/command_table.hpp"
#include "corvalent/desktop/commands/invoke.hpp"
#include "corvalent/desktop/commands/location.hpp"
#include "corvalent/desktop/commands/runtime.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "families.hpp"

namespace corvalent::commands {

namespace detail {
namespace {

void core_version(Call& c) {
  c.resolve_json(to_json(ssh::kVersion));
}

void resolve_location_cmd(Call& c) {
  auto input = c.text("input");
  c.reply(resolve_location(input));
}

constexpr std::array kImmediate = {
    immediate("core_version", Needs::Nothing, {}, core_version),
    immediate("resolve_location", Needs::Nothing, {"input"}, resolve_location_cmd),
};
static_assert(well_formed(kImmediate), "rows and keys named once, \"repo\" first where needed");

// The first match in table order wins. invoke_handler keeps the pointer in a task that outlives
// the call, so the rows must stay in place until it ends.
const Command* find(std::string_view name) {
  for (auto family : families()) {
    for (const auto& c : family) {
      if (c.name == name) return &c;
    }
  }
  return nullptr;
}

// The task commands of one repository run at most repo_run_limit() gits at
// a time (a command counts the gits it runs at once), so a burst of calls
// cannot start git without bound; the others wait in a queue of their
// repository, in the order they came, and take no worker while they wait. A
// command needing more than the limit runs alone.
class RepoLanes {
 public:
  void run(const std::string& repo, std::size_t gits, std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      auto& lane = lanes_[repo];
      // A newcomer waits behind a queue even when it would fit, which keeps the order: with a
      // limit of 8, 6 running and a 4 waiting, a new 1 queues behind the 4.
      if (!lane.waiting.empty() || !fits(lane, gits)) {
        lane.waiting.push_back({gits, std::move(task)});
        return;
      }
      lane.running += gits;
    }
    start(repo, gits, std::move(task));
  }

 private:
  struct Waiting {
    std::size_t gits;
    std::function<void()> task;
  };
  struct Lane {
    std::size_t running = 0;
    std::deque<Waiting> waiting;
  };

  static bool fits(const Lane& lane, std::size_t gits) {
    return lane.running == 0 || lane.running + gits <= repo_run_limit();
  }

  void start(const std::string& repo, std::size_t gits, std::function<void()> task) {
    // The task keeps a bare `this`, valid because the one RepoLanes is never destroyed.
    Runtime::shared().spawn([this, repo, gits, task = std::move(task)] {
      task();
      finished(repo, gits);
    });
  }

  void finished(const std::string& repo, std::size_t gits) {
    std::vector<Waiting> next;
    {
      std::lock_guard lock(mu_);
      auto it = lanes_.find(repo);
      if (it == lanes_.end()) return;
      auto& lane = it->second;
      lane.running -= gits;
      // Stops at the first that does not fit. With a limit of 8, 2 running and 4, 3, 1 waiting,
      // the 4 starts and the 3 holds back the 1.
      while (!lane.waiting.empty() && fits(lane, lane.waiting.front().gits)) {
        lane.running += lane.waiting.front().gits;
        next.push_back(std::move(lane.waiting.front()));
        lane.waiting.pop_front();
      }
      // Drops idle lanes so the map does not grow with each repository seen; run() makes a lane
      // anew.
      if (lane.running == 0 && lane.waiting.empty()) lanes_.erase(it);
    }
    for (auto& w : next) start(repo, w.gits, std::move(w.task));
  }

  std::mutex mu_;
  std::unordered_map<std::string, Lane> lanes_;
};

RepoLanes& repo_lanes() {
  static RepoLanes* lanes = new RepoLanes;  // lives as long as the process
  return *lanes;
}

}  // namespace

std::span<const Command> immediate_commands() {
  return kImmediate;
}

std::span<const std::span<const Command>> families() {
  // One family a line.
  // clang-format off
  static const std::span<const Command> all[] = {
      immediate_commands(),
      repository_commands(),
      working_tree_commands(),
      branch_commands(),
      stash_commands(),
      tag_commands(),
      undo_commands(),
      operations_commands(),
      worktrees_commands(),
      workspace_commands(),
      host_commands(),
      net_commands(),
  };
  // clang-format on
  return all;
}

}  // namespace detail

std::vector<CommandInfo> command_table() {
  std::vector<CommandInfo> out;
  for (auto family : detail::families()) {
    for (const auto& c : family) {
      CommandInfo info{.name = c.name, .mode = c.mode, .drop = c.drop, .keys = {}};
      for (const auto& key : c.keys) {
        if (!key.name.empty()) info.keys.push_back({key.name, key.optional});
      }
      out.push_back(std::move(info));
    }
  }
  return out;
}

std::string_view name(Mode mode) {
  return mode == Mode::Immediate ? "immediate" : "task";
}

std::string_view name(Drop drop) {
  switch (drop) {
    case Drop::Never:
      return "never";
    case Drop::OnSuccess:
      return "onSuccess";
    case Drop::Always:
      return "always";
  }
  return "never";
}

std::size_t repo_run_limit() {
  // hardware_concurrency() may give 0 when the count is unknown, hence the floor of 2; 8 threads
  // give 16.
  static const std::size_t limit = std::max(2u, 2 * std::thread::hardware_concurrency());
  return limit;
}

bool invoke_handler(Request& request) {
  const detail::Command* c = detail::find(request.name);
  if (!c) return false;
  if (c->mode == Mode::Immediate) {
    detail::run_command(request, *c);
    return true;
  }
  // Runs on the caller's thread, before any wait in a lane and while `request` still holds its
  // arguments.
  if (c->arrive) c->arrive(request);
  std::optional<std::string> repo;
  if (request.args.is_object()) {
    if (auto it = request.args.find("repo"); it != request.args.end() && it->is_string()) {
      // Copied, because the request is moved into the task below while the lane still needs the
      // key.
      repo = it->get<std::string>();
    }
  }
  std::function<void()> task = [req = std::move(request), c]() mutable {
    detail::run_command(req, *c);
  };
  if (repo) {
    detail::repo_lanes().run(*repo, c->gits, std::move(task));
  } else {
    Runtime::shared().spawn(std::move(task));
  }
  return true;
}

}  // namespace corvalent::commands
