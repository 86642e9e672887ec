// The commands that list, create, delete and push tags.

#include "corvalent/tags.hpp"

#include <array>

#include "table.hpp"

namespace corvalent::commands::detail {
namespace {

void tags_cmd(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(tags::list(*repo));
}

void create_tag(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto name = f.text("name");
  auto target = f.text("target");
  auto message = f.opt_text("message");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, tags::create(*repo, name, target, message));
}

// Replies the new undo entry, or null when the tag was deleted but its
// entry could not be recorded.
void delete_tag(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto name = f.text("name");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, tags::delete_tag(*repo, name));
}

void push_tag(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto name = f.text("name");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(tags::push(*repo, name));
}

constexpr std::array kCommands = {
    Command{"tags", false, tags_cmd},
    Command{"create_tag", false, create_tag},
    Command{"delete_tag", false, delete_tag},
    Command{"push_tag", false, push_tag},
};

}  // namespace

std::span<const Command> tag_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
