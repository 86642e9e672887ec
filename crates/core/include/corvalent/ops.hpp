#pragma once
// Operations that rewrite history and can stop half-way (merge, rebase,
// interactive rebase, cherry-pick, revert, pull), the state git keeps while
// one is in progress, and conflict resolution from the index stages.
//
// Nothing lives only in memory: git's own state files and the pending record
// <git dir>/corvalent/pending-op.json carry an operation across restarts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/types.hpp"
#include "corvalent/undo.hpp"

namespace corvalent::ops {

// ---- Operation state ------------------------------------------------------

using types::OpKind;
enum class StopReason : std::uint8_t { Conflicts = 0, Edit = 1, Other = 2 };

// The page's values: "merge", "rebase", "cherryPick", "revert".
std::string_view to_string(OpKind kind);
// "conflicts", "edit", "other".
std::string_view to_string(StopReason reason);

struct OpState {
  OpKind kind = OpKind::Merge;
  std::optional<std::uint32_t> step;   // rebase only
  std::optional<std::uint32_t> total;  // rebase only
  std::string ours;
  std::string theirs;
  std::optional<std::string> stopped_at;  // full id; none for a merge
  StopReason reason = StopReason::Other;
  std::vector<std::string> conflicts;
  std::optional<std::string> message;
  // A git run of the operation is still going on (one the program started
  // before it was ended, or one from outside): what the state files say is
  // git's work in progress, and nothing may race it.
  bool running = false;

  bool operator==(const OpState&) const = default;
};

// The operation git has in progress, if any. Never fails.
std::optional<OpKind> kind(const repo::Repo& repo);
// The conflicted paths in git's order; empty when git cannot tell.
std::vector<std::string> conflicts(const repo::Repo& repo);
// A snapshot of the operation in progress; none when there is none.
std::optional<OpState> state(const repo::Repo& repo);

// ---- Operations -----------------------------------------------------------

enum class OpStatus : std::uint8_t { Done = 0, UpToDate = 1, Stopped = 2 };
// "done", "upToDate", "stopped".
std::string_view to_string(OpStatus status);

struct OpResult {
  OpStatus status = OpStatus::Done;
  std::optional<OpState> state;         // exactly when stopped
  std::optional<undo::UndoEntry> undo;  // only when done and the ref moved
  // The commits a finished pull brought in, or a finished interactive rebase
  // left above its base; none for other operations or when git can't tell.
  std::optional<std::uint32_t> commits;
};

// What an operation works on, kept on disk while it runs or is stopped.
struct Pending {
  std::string label;    // label of the undo entry written at the end
  std::string refname;  // full branch name, or "HEAD" when detached
  std::string before;   // full id HEAD named at the start

  bool operator==(const Pending&) const = default;
};

// The stored form: one compact JSON object, members in the order above.
std::string pending_json(const Pending& pending);
// None for anything that is not such a record.
std::optional<Pending> parse_pending(std::string_view text);

// Called when the program opens the repository: an operation recorded as
// started that no run of this program is carrying on, and that git has
// finished (none in progress, no index.lock), gets its undo entry from the
// state before and the state git left, as if its run had seen it end.
void settle_pending(const repo::Repo& repo);
// The state the page is shown: an operation that ended since it was last
// looked at, with no run of this program carrying it (git from outside, or a
// run that outlived the program), is settled first, as an open does.
std::optional<OpState> state_settled(const repo::Repo& repo);

// Revisions are passed to git after --end-of-options.
Result<OpResult> merge(const repo::Repo& repo, std::string_view rev, bool no_ff);
Result<OpResult> rebase_onto(const repo::Repo& repo, std::string_view onto);
// cherry-pick and revert in this git cannot keep a revision from being read
// as an option, so a commit beginning with "-" is refused.
Result<OpResult> cherry_pick(const repo::Repo& repo, std::string_view oid);
Result<OpResult> revert(const repo::Repo& repo, std::string_view oid);
Result<OpResult> pull(const repo::Repo& repo);
// Continue; a non-blank message replaces the prepared one.
Result<OpResult> cont(const repo::Repo& repo, const std::optional<std::string>& message);
Result<OpResult> skip(const repo::Repo& repo);
Result<void> abort(const repo::Repo& repo);

// ---- Interactive rebase ---------------------------------------------------

enum class TodoAction : std::uint8_t {
  Pick = 0,
  Reword = 1,
  Squash = 2,
  Fixup = 3,
  Drop = 4,
  Edit = 5,
};
// "pick", "reword", "squash", "fixup", "drop", "edit".
std::string_view to_string(TodoAction action);
std::optional<TodoAction> parse_todo_action(std::string_view text);

struct TodoItem {
  TodoAction action = TodoAction::Pick;
  std::string oid;
  std::string short_id;  // the page's `short`
  std::string summary;
  std::optional<std::string> message;

  bool operator==(const TodoItem&) const = default;
};

// The commits between the base and HEAD, oldest first. The base is a
// revision or "--root" for the whole history of HEAD.
Result<std::vector<TodoItem>> rebase_plan(const repo::Repo& repo, std::string_view base);
// Rewrites the range by the items (same commits as the current plan, any
// order) without git ever opening an editor.
Result<OpResult> rebase_interactive(const repo::Repo& repo, std::string_view base,
                                    const std::vector<TodoItem>& items);

// ---- Conflict resolution --------------------------------------------------

enum class ConflictKind : std::uint8_t {
  BothModified = 0,
  BothAdded = 1,
  DeletedByUs = 2,
  DeletedByThem = 3,
  Binary = 4,
};
// "bothModified", "bothAdded", "deletedByUs", "deletedByThem", "binary".
std::string_view to_string(ConflictKind kind);

// One line of a merged file: its text without the line ending (what the page
// shows) and the ending it had, "\n", "\r\n" or empty for a last line
// without one, so that a resolved file keeps its line endings.
struct Line {
  std::string text;
  std::string eol;
  bool operator==(const Line&) const = default;
};
using Lines = std::vector<Line>;

struct CommonSegment {
  Lines lines;
  bool operator==(const CommonSegment&) const = default;
};

struct ConflictRegion {
  std::uint32_t index = 0;
  Lines ours;
  std::optional<Lines> base;  // none when the file has no base stage
  Lines theirs;
  bool operator==(const ConflictRegion&) const = default;
};

using ConflictSegment = std::variant<CommonSegment, ConflictRegion>;

struct ConflictFile {
  std::string path;
  ConflictKind kind = ConflictKind::BothModified;
  std::string ours_label;
  std::string theirs_label;
  std::vector<ConflictSegment> segments;
  std::uint32_t conflicts = 0;
};

enum class Resolution : std::uint8_t {
  Ours = 0,
  Theirs = 1,
  Both = 2,
  BothTheirsFirst = 3,
  Base = 4
};
enum class ResolveTake : std::uint8_t { Ours = 0, Theirs = 1, Delete = 2 };
std::string_view to_string(Resolution r);
std::optional<Resolution> parse_resolution(std::string_view text);
std::string_view to_string(ResolveTake t);
std::optional<ResolveTake> parse_resolve_take(std::string_view text);

Result<ConflictFile> conflict_file(const repo::Repo& repo, std::string_view path);
// One choice per conflict region, in order.
Result<void> resolve(const repo::Repo& repo, std::string_view path,
                     const std::vector<Resolution>& choices);
Result<void> resolve_file(const repo::Repo& repo, std::string_view path, ResolveTake take);
Result<void> mark_resolved(const repo::Repo& repo, std::string_view path);

}  // namespace corvalent::ops
