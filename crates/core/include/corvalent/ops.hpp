#pragma once
// Operations that rewrite history and can stop half-way (merge, rebase,
// cherry-pick, revert, pull, interactive rebase), the state git is in while
// one is stopped, and the resolution of its conflicts.
//
// Everything an operation needs between calls lives on disk: git's own state
// files and, in <git dir>/corvalent/, the pending record and the interactive
// rebase's work files. Continue, skip and abort therefore work from whatever
// git left, also after the program was restarted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/git.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/undo.hpp"

namespace corvalent::ops {

// ---- Operation state ----

enum class OpKind { Merge = 0, Rebase = 1, CherryPick = 2, Revert = 3 };
enum class StopReason { Conflicts = 0, Edit = 1, Other = 2 };

// Page values: "merge", "rebase", "cherryPick", "revert".
std::string_view page_value(OpKind k);
// Page values: "conflicts", "edit", "other".
std::string_view page_value(StopReason r);

struct OpState {
  OpKind kind = OpKind::Merge;
  std::optional<std::uint32_t> step;   // rebase only
  std::optional<std::uint32_t> total;  // rebase only
  std::string ours;
  std::string theirs;
  std::optional<std::string> stopped_at;
  StopReason reason = StopReason::Other;
  std::vector<std::string> conflicts;
  std::optional<std::string> message;
  bool operator==(const OpState&) const = default;
};

// The operation git has in progress, if any. Never fails.
std::optional<OpKind> kind(const repo::Repo& repo);
// The conflicted paths, relative to the work tree, in git's order. Never fails.
std::vector<std::string> conflicts(const repo::Repo& repo);
// What is in progress, between which sides, how far and why it stopped.
std::optional<OpState> state(const repo::Repo& repo);

// The whole file, strict UTF-8, trimmed at both ends; none when unreadable.
std::optional<std::string> read_trimmed(std::string_view path);
// A prepared commit message without git's "#" comment lines.
std::string merge_message(std::string_view text);
// A short description of a revision: a local branch name, else short id and
// subject, else the first seven characters of the text.
std::string describe(std::string_view repo_path, std::string_view rev);
// An unsigned 32-bit decimal with at most one leading "+"; none otherwise.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// ---- Operations ----

// The record kept in <git dir>/corvalent/pending-op.json while an operation
// runs or is stopped.
struct Pending {
  std::string label;
  std::string refname;  // full branch name, or "HEAD" when detached
  std::string before;   // full object id
  bool operator==(const Pending&) const = default;
};

// {"label":..,"refname":..,"before":..} without white space.
std::string pending_json(const Pending& p);
// None unless the text is exactly such an object of three strings.
std::optional<Pending> parse_pending(std::string_view text);
std::string pending_path(const repo::Repo& repo);

enum class OpStatus { Done = 0, UpToDate = 1, Stopped = 2 };
// Page values: "done", "upToDate", "stopped".
std::string_view page_value(OpStatus s);

struct OpResult {
  OpStatus status = OpStatus::Done;
  std::optional<OpState> state;         // exactly when stopped
  std::optional<undo::UndoEntry> undo;  // only when done and the ref moved
};

Result<OpResult> merge(const repo::Repo& repo, std::string_view rev, bool no_ff);
Result<OpResult> rebase_onto(const repo::Repo& repo, std::string_view onto);
Result<OpResult> cherry_pick(const repo::Repo& repo, std::string_view oid);
Result<OpResult> revert(const repo::Repo& repo, std::string_view oid);
Result<OpResult> pull(const repo::Repo& repo);
// Continue; a non-blank message replaces the prepared one.
Result<OpResult> cont(const repo::Repo& repo, std::optional<std::string_view> message);
Result<OpResult> skip(const repo::Repo& repo);
Result<void> abort(const repo::Repo& repo);

// Shared steps of every operation.
Result<void> begin_pending(const repo::Repo& repo, std::string_view label);
Result<OpResult> run_step(const repo::Repo& repo, const git::Args& args, const git::Env& env);
Result<OpResult> finish(const repo::Repo& repo);

// ---- Interactive rebase ----

enum class TodoAction { Pick = 0, Reword = 1, Squash = 2, Fixup = 3, Drop = 4, Edit = 5 };
// Page values: "pick", "reword", "squash", "fixup", "drop", "edit".
std::string_view page_value(TodoAction a);
std::optional<TodoAction> todo_action(std::string_view page_value);

struct TodoItem {
  TodoAction action = TodoAction::Pick;
  std::string oid;
  std::string short_id;  // git's %h (page key "short")
  std::string summary;
  std::optional<std::string> message;
  bool operator==(const TodoItem&) const = default;
};

// The commits between base and HEAD, oldest first; base may be "--root".
Result<std::vector<TodoItem>> rebase_plan(const repo::Repo& repo, std::string_view base);
Result<OpResult> rebase_interactive(const repo::Repo& repo, std::string_view base,
                                    const std::vector<TodoItem>& items);
// Builds git's todo text and writes the new messages' files.
Result<std::string> todo_text(const repo::Repo& repo, const std::vector<TodoItem>& items);
// One "%H\0%h\0%s" line of the plan listing.
std::optional<TodoItem> plan_item(std::string_view line);
// Writes the message in the slot (if any) as the next numbered file in
// `folder` and appends the exec line that applies it.
Result<void> flush_message(std::string_view folder, std::string& todo,
                           std::optional<std::string>& slot, std::uint32_t& counter);
// The text as one single-quoted word for a POSIX shell.
std::string shell_quote(std::string_view text);

// ---- Conflict resolution ----

enum class ConflictKind {
  BothModified = 0,
  BothAdded = 1,
  DeletedByUs = 2,
  DeletedByThem = 3,
  Binary = 4
};
// Page values: "bothModified", "bothAdded", "deletedByUs", "deletedByThem", "binary".
std::string_view page_value(ConflictKind k);

// A run of common lines, or one conflict region. Lines never hold their line
// ending; the endings git wrote are kept beside them (one per line: "\n",
// "\r\n", or "" for a last line without one) so that resolving writes every
// line back with the ending it had.
struct ConflictSegment {
  enum class Kind { Common, Conflict };
  Kind kind = Kind::Common;
  std::vector<std::string> lines;  // common
  std::uint32_t index = 0;         // conflict
  std::vector<std::string> ours;
  std::optional<std::vector<std::string>> base;
  std::vector<std::string> theirs;

  std::vector<std::string> lines_end;
  std::vector<std::string> ours_end;
  std::vector<std::string> base_end;
  std::vector<std::string> theirs_end;
  bool operator==(const ConflictSegment&) const = default;
};

struct ConflictFile {
  std::string path;
  ConflictKind kind = ConflictKind::BothModified;
  std::string ours_label;
  std::string theirs_label;
  std::vector<ConflictSegment> segments;
  std::uint32_t conflicts = 0;
};

enum class Resolution { Ours = 0, Theirs = 1, Both = 2, BothTheirsFirst = 3, Base = 4 };
enum class ResolveTake { Ours = 0, Theirs = 1, Delete = 2 };
// Page values: "ours", "theirs", "both", "bothTheirsFirst", "base".
std::string_view page_value(Resolution r);
std::optional<Resolution> resolution(std::string_view page_value);
// Page values: "ours", "theirs", "delete".
std::string_view page_value(ResolveTake t);
std::optional<ResolveTake> resolve_take(std::string_view page_value);

struct StagePaths {
  std::optional<std::string> base;
  std::optional<std::string> ours;
  std::optional<std::string> theirs;
  bool operator==(const StagePaths&) const = default;
};

struct MergedFile {
  std::vector<ConflictSegment> segments;
  bool ends_with_newline = false;
};

Result<ConflictFile> conflict_file(const repo::Repo& repo, std::string_view path);
Result<void> resolve(const repo::Repo& repo, std::string_view path,
                     const std::vector<Resolution>& choices);
Result<void> resolve_file(const repo::Repo& repo, std::string_view path, ResolveTake take);
Result<void> mark_resolved(const repo::Repo& repo, std::string_view path);

Result<StagePaths> unmerged_stages(std::string_view work_tree, std::string_view path);
// None for binary content.
Result<std::optional<MergedFile>> merge_sides(const repo::Repo& repo, const StagePaths& stages);
std::vector<ConflictSegment> parse_markers(std::string_view text, bool has_base);
// The file text of the segments with the choices applied, each line with its
// own ending; the last line ends like git's merged text did.
std::string resolved_text(const MergedFile& merged, const std::vector<Resolution>& choices);

}  // namespace corvalent::ops
