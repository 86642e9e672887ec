#pragma once
// What the operation modules share beyond the public interface.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/git.hpp"
#include "corvalent/ops.hpp"

namespace corvalent::ops {

// ---- Shared helpers (ops_state.cpp) ----------------------------------------

// `name` inside the folder `dir`.
Location in_dir(const Location& dir, std::string_view name);
bool exists(const Location& path);
bool is_dir(const Location& path);
// The first seven characters (fewer when shorter).
std::string first7(std::string_view s);
// The branch HEAD names (short), or a description of a detached HEAD.
std::string current_side(const repo::Repo& repo);
// The full commit id of a revision git wrote itself, when it resolves.
std::optional<std::string> verify_commit(const Location& cwd, std::string_view rev);
std::string short_and_subject(const Location& cwd, std::string_view rev);

// The file as strict UTF-8, trimmed; none when unreadable or not UTF-8.
std::optional<std::string> read_trimmed(const Location& path);
// A prepared commit message without git's "#" comment lines, trimmed.
std::string merge_message(std::string_view text);
// A short description of a revision: a local branch name when it is exactly
// a branch tip, else short id and subject, else its first seven characters.
std::string describe(const Location& repo_path, std::string_view rev);

// Whether a git run of the repository's operation is still going on: a git
// process that changes the repository runs in its folder (say one the
// program started before it was ended, which goes on without it), or, on a
// host, git holds the index lock. Its state files are then git's work in
// progress.
bool git_at_work(const repo::Repo& repo);

// ---- Running a step (ops_sequence.cpp) -------------------------------------

// No git run of an operation waits for an editor.
inline const git::Env kNoEditor{{"GIT_EDITOR", "true"}};

// Refuses to start while another operation is in progress.
Result<void> busy_guard(const repo::Repo& repo);

// Shared steps of every operation.
Result<void> begin_pending(const repo::Repo& repo, std::string_view label);
Result<OpResult> run_step(const repo::Repo& repo, const git::Args& args, const git::Env& env);
Result<OpResult> finish(const repo::Repo& repo);
// The number of commits in a range (or a revision's history); none when git
// can't tell.
std::optional<std::uint32_t> count_commits(const repo::Repo& repo, std::string_view range);

// ---- Interactive rebase (ops_todo.cpp) -------------------------------------

// The todo in git's language; writes the new messages' files.
Result<std::string> todo_text(const repo::Repo& repo, const std::vector<TodoItem>& items);
// One line of the plan's log output ("%H NUL %h NUL %s").
std::optional<TodoItem> plan_item(std::string_view line);
// Writes the slot's message, if any, to the next numbered file in `folder`
// and appends its exec line to the todo.
Result<void> flush_message(const Location& folder, std::string& todo,
                           std::optional<std::string>& slot, unsigned& counter);
// The new messages whose step has not run yet: each message file is removed
// by the step that applies it. First lines, in the plan's order.
std::vector<std::string> unapplied_messages(const repo::Repo& repo);
// Removes the plan's files (the todo and the messages) once the operation is
// over, however it ended.
void drop_plan(const repo::Repo& repo);
// Puts a message step that was cut off (its git ended mid-run) back at the
// head of git's todo, so continuing applies it rather than passing it by.
Result<void> reschedule_cut_step(const repo::Repo& repo);

// ---- Conflicts (ops_conflict.cpp) ------------------------------------------

struct StagePaths {
  std::optional<std::string> base;    // stage 1 blob
  std::optional<std::string> ours;    // stage 2 blob
  std::optional<std::string> theirs;  // stage 3 blob
  // A stage is a symbolic link or a submodule: its text is not file content,
  // so it is resolved by keeping one side, like a binary file.
  bool special = false;
};

struct MergedFile {
  std::vector<ConflictSegment> segments;
  bool ends_with_newline = false;
};

// The index stages of exactly this path; refuses a path without any.
Result<StagePaths> unmerged_stages(const Location& work_tree, std::string_view path);
// The three stages merged again by git; none for binary content.
Result<std::optional<MergedFile>> merge_sides(const repo::Repo& repo, const StagePaths& stages);
// Cuts git's merged text (diff3 markers) into common runs and regions.
std::vector<ConflictSegment> parse_markers(std::string_view text, bool has_base);
// The file's text with one choice per region, each line with its own ending.
std::string resolved_text(const MergedFile& merged, const std::vector<Resolution>& choices);

}  // namespace corvalent::ops
