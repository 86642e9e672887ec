#pragma once
// Worktrees of a repository: git's list with the state of each row, the
// per-repository settings (folder pattern and set-up recipe) kept in git's
// configuration, adding, removing and pruning worktrees, their disk usage,
// and the set-up recipe that prepares a new worktree.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/refs.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/types.hpp"

namespace corvalent::worktree {

// ---- Listing ---------------------------------------------------------------

// One worktree as git lists it.
struct Entry {
  std::string path;  // a location: rehosted under the repository's host
  std::optional<std::string> head;
  std::optional<std::string> branch;  // without "refs/heads/"
  bool bare = false;
  bool detached = false;
  bool locked = false;
  bool prunable = false;

  bool operator==(const Entry&) const = default;
};

// The operation in progress in a worktree (page values via ops::to_string).
using types::OpKind;

// One row of the page's worktree list.
struct Worktree {
  std::string path;
  std::optional<std::string> branch;
  std::optional<std::string> oid;
  bool is_main = false;
  bool current = false;
  bool detached = false;
  bool locked = false;
  bool prunable = false;
  std::uint32_t changes = 0;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::optional<std::string> upstream;
  bool merged = false;
  bool gone = false;
  std::optional<std::int64_t> last_commit_time;
  std::optional<std::string> last_summary;
  std::optional<OpKind> op;
  // The set-up recipe began here and never reached its end (the program was
  // killed mid-way): the step it was on, "" when it had not begun one.
  std::optional<std::string> setup_stopped;

  bool operator==(const Worktree&) const = default;
};

// Reads `git worktree list --porcelain -z` in the location.
Result<std::vector<Entry>> parse_list(const Location& location);
Result<std::vector<Entry>> parse_list(std::string_view location);
// Reads the porcelain output itself (the parsing step of parse_list).
std::vector<Entry> parse_porcelain(const Location& location, std::string_view output);
std::vector<Entry> parse_porcelain(std::string_view location, std::string_view output);

// The base branch: origin's HEAD ("origin/main"), else main, master or trunk.
std::optional<std::string> default_branch(const repo::Repo& repo);

// The path of the main worktree (the first entry of git's list).
Result<std::string> main_path(const repo::Repo& repo);

// The rows, one per non-bare entry in git's order. With `detail`, the
// status counts, upstream and operation of every existing worktree are read
// on up to eight threads. Without `own_status` the status of the worktree
// listed from is not read: its caller has it already and fills that row's
// counts itself. The branches come from `refs`, a listing of every ref the
// caller has read (refs::read), else from a listing of its own.
Result<std::vector<Worktree>> list_with(const repo::Repo& repo, bool detail, bool own_status = true,
                                        const refs::Listing* refs = nullptr);

// The number of detail threads for `rows` rows on `processors` processors
// (0 when unknown), and the group size each thread works through.
struct FanOut {
  std::size_t threads = 0;
  std::size_t group = 0;
};
FanOut fan_out(std::size_t rows, unsigned processors);

// True when two locations name the same path component by component (a
// trailing or repeated "/" makes no difference).
bool same_path(std::string_view a, std::string_view b);

// ---- Settings and folders --------------------------------------------------

inline constexpr std::string_view kDefaultPattern = "../<repo>.worktrees/<branch>";

struct Recipe {
  std::vector<std::string> copy;
  std::vector<std::string> symlink;
  std::vector<std::string> run;

  bool operator==(const Recipe&) const = default;
};

struct WorktreeSettings {
  std::string path_pattern{kDefaultPattern};
  Recipe recipe;

  bool operator==(const WorktreeSettings&) const = default;
};

// Read from every configuration scope git consults; never fails.
WorktreeSettings settings(const repo::Repo& repo);
// The values of a multi-valued key in git's order; empty when absent.
std::vector<std::string> config_list(const repo::Repo& repo, std::string_view key);
// Writes the pattern and the three lists to the repository's configuration.
Result<void> set_settings(const repo::Repo& repo, const WorktreeSettings& settings);
// The default folder of a worktree for `branch`, from the pattern.
Result<std::string> path_for(const repo::Repo& repo, std::string_view branch);
// Lexical normalisation of a location: "." dropped, ".." folded, no file
// looked at.
std::string normalize_path(std::string_view location);
// The pattern with <repo> and <branch> filled in (the branch's spaces,
// slashes and backslashes turned into "-").
std::string fill_pattern(std::string_view pattern, std::string_view repo_name,
                         std::string_view branch);

// ---- Adding ----------------------------------------------------------------

struct BranchSource {
  std::string branch;
};
struct NewBranchSource {
  std::string name;
  std::optional<std::string> start;
};
struct PrSource {
  std::uint32_t number = 0;
  std::optional<std::string> remote;
};
using WorktreeSource = std::variant<BranchSource, NewBranchSource, PrSource>;

struct NewWorktree {
  WorktreeSource source;
  std::optional<std::string> path;  // empty or blank: the default folder
  bool run_recipe = false;          // for the caller; not read by add
};

// Creates the worktree and returns its row with full detail.
Result<Worktree> add(const repo::Repo& repo, const NewWorktree& request);

// ---- Removing, pruning, disk usage -----------------------------------------

Result<void> remove(const repo::Repo& repo, std::string_view folder, bool force);
// Removes each existing folder without force, then prunes git's records;
// refused removals are reported together after the prune.
Result<void> prune(const repo::Repo& repo, const std::vector<std::string>& folders);
// Bytes used by the folder, measured with `du -sk .` on its host.
Result<std::uint64_t> disk_usage(std::string_view folder);
// The size in bytes from du's output; 0 when it holds no size.
std::uint64_t parse_du(std::string_view output);

// ---- Set-up recipe ---------------------------------------------------------

// Untracked and ignored paths of the main worktree, wholly untracked or
// ignored folders collapsed into one entry; sorted, no duplicates.
std::vector<std::string> candidates(std::string_view main_path);
// The candidates, in their order, that match at least one pattern.
std::vector<std::string> select_recipe_paths(const std::vector<std::string>& candidates,
                                             const std::vector<std::string>& patterns);
// Appends "/<link>" lines for links not yet listed to the exclude file of
// the worktree, under one comment line. Never fails.
void exclude_links(std::string_view worktree_path, const std::vector<std::string>& links);

inline constexpr std::string_view kExcludeComment = "# Linked by Corvalent worktree setup";

// The payload of one `worktree-setup` event.
struct WorktreeSetupEvent {
  std::string worktree;
  std::string step;
  std::string status;  // "running", "ok" or "failed"
  std::optional<std::string> output;
  bool done = false;

  bool operator==(const WorktreeSetupEvent&) const = default;
};

using SetupEmit = std::function<void(const WorktreeSetupEvent&)>;

struct SetupInputs {
  std::string main_path;
  std::string worktree_path;
  Recipe recipe;
};

// The file in a worktree's own git folder where the set-up records its
// progress as it runs: "running", then the step under way. It is removed at
// the end, so one left behind while no set-up of this process runs there
// tells of a set-up that was cut off.
inline constexpr std::string_view kSetupRecord = "corvalent-setup";

// The step a set-up recorded in `git_dir` and left unfinished, "" when it
// stopped before its first step; nothing when none was cut off there (or one
// is running in this process).
std::optional<std::string> stopped_setup(std::string_view worktree_path, std::string_view git_dir);

// Runs the whole set-up on the calling thread, sending every step through
// `emit`, and always ends with the "Done" step. Its progress is recorded in
// the worktree's git folder as it goes (kSetupRecord).
void run_setup(const SetupInputs& inputs, const SetupEmit& emit);
// Runs the set-up on a detached thread of its own; nothing waits for it.
void start_setup(SetupInputs inputs, SetupEmit emit);

// The last 12 lines of a command's report, joined with "\n".
std::string tail_lines(std::string_view report);

}  // namespace corvalent::worktree
