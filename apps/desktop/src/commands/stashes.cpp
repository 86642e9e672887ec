// The commands that list, make, apply and drop stashes.

#include <array>

#include "corvalent/stash.hpp"
#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

void stash_push(Call& c) {
  auto message = c.opt_text("message");
  // git takes a stash's message on its command line only.
  if (message && message->size() > kNameLimit) {
    return c.reply(Result<void>(std::unexpected(Error::invalid("That message is too long."))));
  }
  if (auto repo = c.repo()) c.reply(stash::push(*repo, message));
}

// The reply's text is written row by row while git lists (100,000s of
// stashes in the benchmark), so it is ready when git ends; the same text as
// the list's JSON form.
void stashes(Call& c) {
  auto repo = c.repo();
  if (!repo) return;
  std::string json = "[";
  auto listed = stash::each(*repo, [&](const stash::StashEntry& e) {
    if (json.size() > 1) json += ',';
    write_json(json, e);
  });
  if (!listed) return c.reply(Result<void>(std::unexpected(listed.error())));
  json += ']';
  c.resolve_json(std::move(json));
}

constexpr auto kChanged = Drop::OnSuccess;

constexpr std::array kCommands = {
    repo_task("stashes", "repo", Drop::Never, stashes),
    repo_task("stash_push", "repo message?", kChanged, stash_push),
    repo_task("stash_apply", "repo index oid pop", kChanged, on_repo<stash::apply>),
    repo_task("stash_drop", "repo index oid", kChanged, on_repo<stash::drop>),
};

}  // namespace

std::span<const Command> stash_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
