// Reading the page's records: workspaces, identities, filters, rebase
// plans, resolutions and worktree forms, each checked strictly.
#include <array>

#include "corvalent/desktop/commands/forms.hpp"
#include "read_json.hpp"
#include "vand_wire/strict_json.hpp"

namespace corvalent::commands {

// Names and values are parallel tables. The writer in forms.cpp takes its text from the same
// kRuleKindNames, so a kind reads back under the name it was written with.
Read<rules::RuleKind> read_rule_kind(const Json& j) {
  return detail::read_enum<rules::RuleKind>(j, detail::kRuleKindNames, detail::kRuleKinds);
}

Read<rules::WorkspaceRule> read_workspace_rule(const Json& j) {
  using R = rules::WorkspaceRule;
  // Built on the first call and shared by later ones, since it does not depend on the input. Each
  // entry ties a JSON key to a member and to the reader for its value; the keys must match those
  // write_json uses for the same type.
  static const std::vector<detail::Field<R>> fields = {
      detail::field("kind", true, &R::kind, read_rule_kind),
      detail::field("pattern", true, &R::pattern, detail::read_string),
  };
  return detail::read_record(j, "struct WorkspaceRule", fields, false);
}

// The rules go one by one through read_workspace_rule, so each has to satisfy that record's own
// table although no field of the workspace itself is marked required. In this file the last
// argument of read_record is true exactly for records with no required field; keep the two in step
// when a field changes.
Read<rules::Workspace> read_workspace(const Json& j) {
  using R = rules::Workspace;
  static const std::vector<detail::Field<R>> fields = {
      detail::field("id", false, &R::id, detail::read_string),
      detail::field("name", false, &R::name, detail::read_string),
      detail::field("accent", false, &R::accent, detail::read_string),
      detail::field("identityId", false, &R::identity_id, detail::read_optional_string),
      detail::field("rules", false, &R::rules,
                    [](const Json& v) { return detail::read_list(v, read_workspace_rule); }),
      detail::field("repos", false, &R::repos, detail::read_strings),
  };
  return detail::read_record(j, "struct Workspace", fields, true);
}

// The first four fields are required. The signing and SSH fields are optional strings, so a
// profile without a key is told apart from one whose key is an empty string.
Read<rules::IdentityProfile> read_identity(const Json& j) {
  using R = rules::IdentityProfile;
  static const std::vector<detail::Field<R>> fields = {
      detail::field("id", true, &R::id, detail::read_string),
      detail::field("label", true, &R::label, detail::read_string),
      detail::field("name", true, &R::name, detail::read_string),
      detail::field("email", true, &R::email, detail::read_string),
      detail::field("signingKey", false, &R::signing_key, detail::read_optional_string),
      detail::field("signingFormat", false, &R::signing_format, detail::read_optional_string),
      detail::field("sshKey", false, &R::ssh_key, detail::read_optional_string),
  };
  return detail::read_record(j, "struct IdentityProfile", fields, false);
}

Read<log::LogFilter> read_log_filter(const Json& j) {
  using R = log::LogFilter;
  // Shared by `since` and `until`: the 64-bit integer reader wrapped as an optional, so that no
  // bound stays different from a bound of 0.
  auto opt_i64 = [](const Json& v) {
    return detail::read_optional(
        v, [](const Json& x) { return detail::read_integer<std::int64_t>(x, "i64"); });
  };
  static const std::vector<detail::Field<R>> fields = {
      detail::field("text", false, &R::text, detail::read_optional_string),
      detail::field("author", false, &R::author, detail::read_optional_string),
      detail::field("path", false, &R::path, detail::read_optional_string),
      detail::field("since", false, &R::since, opt_i64),
      detail::field("until", false, &R::until, opt_i64),
  };
  return detail::read_record(j, "struct LogFilter", fields, true);
}

Read<status::ChangeSide> read_change_side(const Json& j) {
  // Paired by position: "staged" at index 1 gives the value at index 1. A new side must go into
  // both arrays at the same place.
  static constexpr std::array<std::string_view, 2> names = {"unstaged", "staged"};
  static constexpr std::array<status::ChangeSide, 2> values = {status::ChangeSide::Unstaged,
                                                               status::ChangeSide::Staged};
  return detail::read_enum<status::ChangeSide>(j, names, values);
}

Read<ops::TodoAction> read_todo_action(const Json& j) {
  using A = ops::TodoAction;
  // The names are not listed here; ops::parse_todo_action turns the text into an action. An action
  // added to the enum has to be added to this list too, and the array size with it.
  static constexpr std::array<A, 6> values = {A::Pick,  A::Reword, A::Squash,
                                              A::Fixup, A::Drop,   A::Edit};
  return detail::read_enum(j, ops::parse_todo_action, std::span<const A>(values));
}

Read<ops::TodoItem> read_todo_item(const Json& j) {
  using R = ops::TodoItem;
  static const std::vector<detail::Field<R>> fields = {
      detail::field("action", true, &R::action, read_todo_action),
      detail::field("oid", true, &R::oid, detail::read_string),
      detail::field("short", true, &R::short_id, detail::read_string),
      detail::field("summary", true, &R::summary, detail::read_string),
      detail::field("message", false, &R::message, detail::read_optional_string),
  };
  return detail::read_record(j, "struct TodoItem", fields, false);
}

Read<ops::Resolution> read_resolution(const Json& j) {
  using E = ops::Resolution;
  static constexpr std::array<E, 5> values = {E::Ours, E::Theirs, E::Both, E::BothTheirsFirst,
                                              E::Base};
  return detail::read_enum(j, ops::parse_resolution, std::span<const E>(values));
}

// Close to read_resolution but a separate enum: Delete is listed here, while Both, BothTheirsFirst
// and Base are not. The two readers cannot stand in for each other.
Read<ops::ResolveTake> read_resolve_take(const Json& j) {
  using E = ops::ResolveTake;
  static constexpr std::array<E, 3> values = {E::Ours, E::Theirs, E::Delete};
  return detail::read_enum(j, ops::parse_resolve_take, std::span<const E>(values));
}

Read<worktree::Recipe> read_recipe(const Json& j) {
  using R = worktree::Recipe;
  static const std::vector<detail::Field<R>> fields = {
      detail::field("copy", false, &R::copy, detail::read_strings),
      detail::field("symlink", false, &R::symlink, detail::read_strings),
      detail::field("run", false, &R::run, detail::read_strings),
  };
  return detail::read_record(j, "struct Recipe", fields, true);
}

Read<worktree::WorktreeSettings> read_worktree_settings(const Json& j) {
  using R = worktree::WorktreeSettings;
  static const std::vector<detail::Field<R>> fields = {
      detail::field("pathPattern", false, &R::path_pattern, detail::read_string),
      detail::field("recipe", false, &R::recipe, read_recipe),
  };
  // The starting record has its pattern cleared, so that a pattern WorktreeSettings may set by
  // default does not pass for one the page sent. An absent pathPattern thus stays an empty string.
  R init;
  init.path_pattern.clear();
  return detail::read_record(j, "struct WorktreeSettings", fields, true, std::move(init));
}

// Works in two passes over one object: `kind` picks the variant, then the whole object is read as
// that variant's record. {"kind":"newBranch","name":"x"} gives 1, then a NewBranchSource named "x"
// without a start. An error in either pass is returned to the caller.
Read<worktree::WorktreeSource> read_worktree_source(const Json& j) {
  // Refused before the lookup, so a list or a string is reported as the wrong type and not as an
  // object lacking `kind`.
  if (!j.is_object())
    return std::unexpected(detail::invalid_type(j, "internally tagged enum WorktreeSource"));
  auto kind_it = j.find("kind");
  if (kind_it == j.end()) return std::unexpected(std::string("missing field `kind`"));
  static constexpr std::array<std::string_view, 3> names = {"branch", "newBranch", "pr"};
  // The numbers serve only as labels for the switch below, so name, value and case must agree. The
  // 2 of "pr" falls to `default`; a fourth name needs a case of its own or it would be read as a
  // PrSource.
  static constexpr std::array<int, 3> values = {0, 1, 2};
  const int kind = TRY(detail::read_enum<int>(*kind_it, names, values));
  // The variant's members stand beside `kind`, which is skipped as unknown.
  switch (kind) {
    case 0: {
      using R = worktree::BranchSource;
      static const std::vector<detail::Field<R>> fields = {
          detail::field("branch", true, &R::branch, detail::read_string)};
      return worktree::WorktreeSource(
          TRY(detail::read_record(j, "struct variant WorktreeSource::Branch", fields, false)));
    }
    case 1: {
      using R = worktree::NewBranchSource;
      static const std::vector<detail::Field<R>> fields = {
          detail::field("name", true, &R::name, detail::read_string),
          detail::field("start", false, &R::start, detail::read_optional_string)};
      return worktree::WorktreeSource(
          TRY(detail::read_record(j, "struct variant WorktreeSource::NewBranch", fields, false)));
    }
    default: {
      using R = worktree::PrSource;
      // `number` lands in a 32-bit unsigned member, which holds 0 to 4294967295.
      static const std::vector<detail::Field<R>> fields = {
          detail::field(
              "number", true, &R::number,
              [](const Json& v) { return detail::read_integer<std::uint32_t>(v, "u32"); }),
          detail::field("remote", false, &R::remote, detail::read_optional_string)};
      return worktree::WorktreeSource(
          TRY(detail::read_record(j, "struct variant WorktreeSource::Pr", fields, false)));
    }
  }
}

// `source` nests the tagged reader above. `runRecipe` is required, so the page has to say yes or
// no; without a `path` the member stays empty and the choice of place is left to whoever uses the
// form.
Read<worktree::NewWorktree> read_new_worktree(const Json& j) {
  using R = worktree::NewWorktree;
  static const std::vector<detail::Field<R>> fields = {
      detail::field("source", true, &R::source, read_worktree_source),
      detail::field("path", false, &R::path, detail::read_optional_string),
      detail::field("runRecipe", true, &R::run_recipe, detail::read_bool),
  };
  return detail::read_record(j, "struct NewWorktree", fields, false);
}

// An object that repeats a key is refused along with malformed text, instead of one of the values
// silently winning. The reason for the failure is dropped: the caller sees only nullopt. That
// differs from a parsed JSON null, which comes back as a filled optional.
std::optional<Json> parse_strict(std::string_view text) {
  auto json = vand_wire::read_strict_json<Json>(text, vand_wire::refuse_every_repeat);
  if (!json) return std::nullopt;
  return std::move(*json);
}

}  // namespace corvalent::commands
