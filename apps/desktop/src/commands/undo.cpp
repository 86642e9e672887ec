// The commands that list and take back recorded actions, and report the
// identity git commits with.

#include "corvalent/undo.hpp"

#include <array>

#include "table.hpp"

namespace corvalent::commands::detail {
namespace {

void undo_list(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(Result<std::vector<undo::UndoEntry>>(undo::list(*repo)));
}

void undo_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto id = f.text("id");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, undo::undo(*repo, id));
}

void identity_cmd(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(Result<repo::GitIdentity>(repo->identity()));
}

constexpr std::array kCommands = {
    Command{"undo_list", false, undo_list},
    Command{"undo", false, undo_cmd},
    Command{"identity", false, identity_cmd},
};

}  // namespace

std::span<const Command> undo_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
