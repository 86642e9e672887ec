#pragma once
// The per-repository undo journal: recent actions the user may take back,
// kept newest first in <git dir>/corvalent/undo.json, each with a ref under
// refs/corvalent/undo/ that keeps the object its undo needs reachable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::undo {

// Most entries the journal keeps.
inline constexpr std::size_t kLimit = 50;

struct UndoEntry {
  std::string id;  // recording time in nanoseconds, lowercase hexadecimal
  std::string label;
  std::int64_t time = 0;  // recording time in Unix seconds

  bool operator==(const UndoEntry&) const = default;
};

// A commit or amend: reset --soft back to `before`, or (first commit on an
// unborn branch) delete the branch again.
struct ResetSoft {
  std::optional<std::string> before;
  std::string after;
  std::optional<std::string> branch;  // short name; none when HEAD was detached
  bool operator==(const ResetSoft&) const = default;
};

// A deleted branch.
struct RestoreBranch {
  std::string name;  // short name
  std::string oid;
  bool operator==(const RestoreBranch&) const = default;
};

// A dropped or popped stash.
struct RestoreStash {
  std::string oid;
  std::string message;
  bool operator==(const RestoreStash&) const = default;
};

// A deleted ref (a tag).
struct RestoreRef {
  std::string refname;  // full name
  std::string oid;
  bool operator==(const RestoreRef&) const = default;
};

// A ref moved by merge, rebase, cherry-pick, revert or pull.
struct MoveRef {
  std::string refname;  // full name, or "HEAD" when it was detached
  std::string before;
  std::string after;
  bool operator==(const MoveRef&) const = default;
};

using Action = std::variant<ResetSoft, RestoreBranch, RestoreStash, RestoreRef, MoveRef>;

struct Record {
  UndoEntry entry;
  Action action;
  bool operator==(const Record&) const = default;
};

// Records an action that has just succeeded. Refuses (Error::Invalid) when
// the existing journal cannot be read, so it is never overwritten.
Result<UndoEntry> record(const repo::Repo& repo, std::string label, Action action);
// `record` after a step that has already succeeded: the step is not reported
// as failed (that would invite a retry), so a journal failure is only logged,
// as "`done`, but its undo entry was not recorded".
std::optional<UndoEntry> record_or_log(const repo::Repo& repo, std::string label, Action action,
                                       std::string_view done);

// Marks, for its lifetime, a change this program is carrying on in a git
// directory whose record (pending commit or operation) an open of the
// repository would otherwise settle: the open leaves it to this run.
class Running {
 public:
  explicit Running(std::string git_dir);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::string git_dir_;
};
// Whether a Running of this git directory is alive in this process.
bool running_here(const std::string& git_dir);

// The entries, newest first; empty when there is no readable journal.
std::vector<UndoEntry> list(const repo::Repo& repo);

// Reverses one entry after checking that nothing has moved since.
Result<void> undo(const repo::Repo& repo, std::string_view id);

// The journal's records; empty when the file is missing or unreadable.
std::vector<Record> load(std::string_view git_dir);
// Replaces the journal (temporary file renamed into place).
Result<void> save(std::string_view git_dir, const std::vector<Record>& records);

}  // namespace corvalent::undo
