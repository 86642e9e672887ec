// The commands that list, create, delete and push tags.

#include "corvalent/tags.hpp"

#include <array>

#include "table.hpp"

namespace corvalent::commands::detail {
namespace {

void create_tag(Call& c) {
  auto name = c.text("name");
  auto target = c.text("target");
  auto message = c.opt_text("message");
  if (auto repo = c.repo()) c.reply(tags::create(*repo, name, target, message));
}

// Replies the new undo entry, or null when the tag was deleted but its
// entry could not be recorded.
void delete_tag(Call& c) {
  auto name = c.text("name");
  if (auto repo = c.repo()) c.reply(tags::delete_tag(*repo, name));
}

void push_tag(Call& c) {
  auto name = c.text("name");
  if (auto repo = c.repo()) c.reply(tags::push(*repo, name));
}

constexpr std::array kCommands = {
    repo_task("tags", "repo", Drop::Never, on_repo<tags::list>),
    repo_task("create_tag", "repo name target message?", Drop::OnSuccess, create_tag),
    repo_task("delete_tag", "repo name", Drop::OnSuccess, delete_tag),
    repo_task("push_tag", "repo name", Drop::Never, push_tag),
};

}  // namespace

std::span<const Command> tag_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
