#pragma once
// The JSON forms of the records that cross to the page: writers that append
// a record's compact text (members in their fixed order, absent values as
// null, enumerations as their strings), and readers that take a record from
// a JSON value or refuse it with a reason. The settings store keeps the same
// texts for identities and workspaces.

#include <concepts>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvalent/blame.hpp"
#include "corvalent/branch.hpp"
#include "corvalent/desktop/commands/json.hpp"
#include "corvalent/desktop/recent.hpp"
#include "corvalent/diff.hpp"
#include "corvalent/hosts.hpp"
#include "corvalent/log.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/rules.hpp"
#include "corvalent/stash.hpp"
#include "corvalent/status.hpp"
#include "corvalent/submodule.hpp"
#include "corvalent/tags.hpp"
#include "corvalent/text.hpp"
#include "corvalent/types.hpp"
#include "corvalent/undo.hpp"
#include "corvalent/worktree.hpp"
#include "vand_wire/raw_text.hpp"
#include "vand_wire/records.hpp"

namespace corvalent::commands {

// ---- writing ----

// A JSON string: '"' and '\' escaped, \b \t \n \f \r, other control
// characters as \u00xx, everything else as UTF-8 (invalid bytes as U+FFFD).
void write_string(std::string& out, std::string_view s);

std::string_view name(rules::RuleKind kind);
std::string_view name(rules::IdentitySource source);

void write_json(std::string& out, rules::RuleKind kind);
void write_json(std::string& out, rules::IdentitySource source);
void write_json(std::string& out, const rules::WorkspaceRule& rule);
void write_json(std::string& out, const rules::Workspace& workspace);
void write_json(std::string& out, const rules::IdentityProfile& identity);
void write_json(std::string& out, const repo::GitIdentity& identity);
void write_json(std::string& out, const rules::IdentityCheck& check);

void write_json(std::string& out, status::ChangeKind kind);
void write_json(std::string& out, status::ChangeSide side);
void write_json(std::string& out, diff::LineKind kind);
void write_json(std::string& out, diff::SignatureStatus status);
void write_json(std::string& out, types::RefKind kind);
void write_json(std::string& out, types::SegKind kind);

void write_json(std::string& out, const repo::HeadInfo& head);
void write_json(std::string& out, const repo::RepoInfo& info);
void write_json(std::string& out, const recent::RecentRepo& repo);
void write_json(std::string& out, const types::RefLabel& label);
void write_json(std::string& out, const types::GraphSeg& seg);
void write_json(std::string& out, const log::LogRow& row);
void write_json(std::string& out, const log::LogPage& page);
void write_json(std::string& out, const types::FileHistoryEntry& entry);
void write_json(std::string& out, const types::BlameCommit& commit);
void write_json(std::string& out, const types::BlameLine& line);
void write_json(std::string& out, const blame::Blame& blame);
void write_json(std::string& out, const diff::DiffLine& line);
void write_json(std::string& out, const diff::DiffHunk& hunk);
void write_json(std::string& out, const diff::FileDiff& diff);
void write_json(std::string& out, const diff::SignatureInfo& signature);
void write_json(std::string& out, const diff::CommitDetail& detail);

// The working tree's status rows as the page takes them: the list may hold
// 100,000 rows, so its columns go side by side rather than one object per
// row. `paths` in row order; `kinds` one letter a row (M modified, A added,
// D deleted, R renamed, ? untracked, U conflicted, T typechange) and `sides`
// one a row (u unstaged, s staged); `oldPaths`, `pathRaws` and
// `oldPathRaws` by row number, for the rows that have them (a rename's old
// name; the bytes, in base64, of a name that is not UTF-8); `additions`
// and `deletions` a number or null a row when the list was counted, else
// null.
struct StatusList {
  std::vector<status::Change> rows;
  bool counted = false;
};
void write_json(std::string& out, const StatusList& list);

void write_json(std::string& out, branch::BranchKind kind);
void write_json(std::string& out, ops::OpStatus status);
void write_json(std::string& out, ops::OpKind kind);
void write_json(std::string& out, ops::StopReason reason);
void write_json(std::string& out, ops::TodoAction action);
void write_json(std::string& out, ops::ConflictKind kind);
void write_json(std::string& out, submodule::SubmoduleState state);

void write_json(std::string& out, const branch::Branch& branch);
void write_json(std::string& out, const stash::StashEntry& entry);
void write_json(std::string& out, const tags::Tag& tag);
void write_json(std::string& out, const undo::UndoEntry& entry);
void write_json(std::string& out, const ops::OpState& state);
void write_json(std::string& out, const ops::OpResult& outcome);
void write_json(std::string& out, const ops::TodoItem& item);
void write_json(std::string& out, const remote::RemoteNews& news);
void write_json(std::string& out, const remote::FetchReport& report);
void write_json(std::string& out, const ops::ConflictSegment& segment);
void write_json(std::string& out, const ops::ConflictFile& file);
void write_json(std::string& out, const hosts::SshHost& host);
// A host with an open connection and what its agent said on connecting.
void write_json(std::string& out, const std::pair<std::string, vand_wire::Hello>& connected);
void write_json(std::string& out, const worktree::Worktree& worktree);
void write_json(std::string& out, const worktree::Recipe& recipe);
void write_json(std::string& out, const worktree::WorktreeSettings& settings);
void write_json(std::string& out, const worktree::WorktreeSetupEvent& event);
void write_json(std::string& out, const submodule::Submodule& submodule);
void write_json(std::string& out, const submodule::LfsInfo& info);

template <class T>
void write_value(std::string& out, const T& v);
template <class T>
void write_value(std::string& out, const std::optional<T>& v);
template <class T>
void write_value(std::string& out, const std::vector<T>& v);

template <class T>
void write_value(std::string& out, const std::optional<T>& v) {
  if (v) {
    write_value(out, *v);
  } else {
    out += "null";
  }
}

template <class T>
void write_value(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write_value(out, v[i]);
  }
  out += ']';
}

template <class T>
void write_value(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    write_string(out, v);
  } else {
    write_json(out, v);
  }
}

// Writes an object member by member: `{`, `"name":value` separated by `,`,
// and `}` when it goes out of scope.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <class T>
  ObjectWriter& field(std::string_view name, const T& value) {
    if (!first_) out_ += ',';
    first_ = false;
    write_string(out_, name);
    out_ += ':';
    write_value(out_, value);
    return *this;
  }

  // The exact bytes of a name that is not valid UTF-8, in base64, beside the
  // text the name's own field gives with U+FFFD. Nothing for a valid name.
  ObjectWriter& raw(std::string_view name, const std::string& bytes) {
    if (text::is_valid_utf8(bytes)) return *this;
    return field(name, vand_wire::encode_raw(bytes));
  }
  ObjectWriter& raw(std::string_view name, const std::optional<std::string>& bytes) {
    return bytes ? raw(name, *bytes) : *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// The compact JSON text of a value.
template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// ---- reading ----

// A record read from JSON, or the reason it was refused.
template <class T>
using Read = std::expected<T, std::string>;

Read<rules::RuleKind> read_rule_kind(const Json& j);
Read<rules::WorkspaceRule> read_workspace_rule(const Json& j);
Read<rules::Workspace> read_workspace(const Json& j);
Read<rules::IdentityProfile> read_identity(const Json& j);
Read<log::LogFilter> read_log_filter(const Json& j);
Read<status::ChangeSide> read_change_side(const Json& j);
Read<ops::TodoAction> read_todo_action(const Json& j);
Read<ops::TodoItem> read_todo_item(const Json& j);
Read<ops::Resolution> read_resolution(const Json& j);
Read<ops::ResolveTake> read_resolve_take(const Json& j);
Read<worktree::Recipe> read_recipe(const Json& j);
Read<worktree::WorktreeSettings> read_worktree_settings(const Json& j);
Read<worktree::WorktreeSource> read_worktree_source(const Json& j);
Read<worktree::NewWorktree> read_new_worktree(const Json& j);

// One JSON value parsed from text, or none when the text is not exactly one
// value (white space around it allowed), an object repeats a member name, or
// it nests deeper than 128 levels.
std::optional<Json> parse_strict(std::string_view text);

}  // namespace corvalent::commands
