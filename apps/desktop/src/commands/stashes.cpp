// The commands that list, make, apply and drop stashes.

#include <array>

#include "corvalent/stash.hpp"
#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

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
    repo_task("stashes", {"repo"}, Drop::Never, stashes),
    // git takes a stash's message on its command line only.
    repo_task("stash_push", {"repo", opt("message", kArgMessageBound)}, kChanged,
              on_repo<stash::push>),
    repo_task("stash_apply", {"repo", "index", "oid", "pop"}, kChanged, on_repo<stash::apply>),
    repo_task("stash_drop", {"repo", "index", "oid"}, kChanged, on_repo<stash::drop>),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> stash_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
