#pragma once
// Every git run of the application: local child processes, or requests to
// the host's agent for ssh:// locations.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/ssh.hpp"

namespace corvalent::process {
class Cancel;
}

namespace corvalent::git {

struct Output {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int code = -1;  // -1 when the process did not exit normally
};

using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

// The options every run gets ahead of the caller's arguments.
const Args& fixed_prefix();

// The local git program, resolved once.
const std::string& binary();

// How one git run is made; every member has a default.
struct RunOptions {
  std::string_view input;    // standard input; empty: the null device
  Env env;                   // set on top of the fixed environment, in order
  std::vector<int> allowed;  // exit codes besides 0 that count as success
  bool raw = false;          // standard output as git wrote it, not as UTF-8 text
  // The run outlives the program (process::SpawnOptions::lasting), as every
  // run that `changes_repository` names does without asking.
  bool lasting = false;
  // Stops a read when raised: the local git is killed (never a run that
  // changes the repository), a host's reply is no longer waited for. The
  // run then fails with kCancelled.
  const process::Cancel* cancel = nullptr;
  // A local git starts a session of its own. Where the system shares the
  // processor between sessions (Linux's autogroups), a long read the user
  // waits for then gets its share beside the program's whole session, not
  // one thread's among the program's and its web view's.
  bool own_session = false;
  // The bytes a local git's output pipe holds (process::SpawnOptions).
  std::size_t out_pipe_bytes = 0;
};

// The message of a run stopped by its Cancel.
inline constexpr std::string_view kCancelled = "Stopped before git finished.";

// Whether a run of these arguments changes the repository in steps git must
// be let finish (commit, merge, rebase, cherry-pick, revert, pull, stash but
// its listings, worktree add/remove, submodule update, am, lfs pull): such a
// run outlives the program, and on a host the agent and the connection, so
// a program killed mid-run never cuts git off between writing its plan and
// carrying it out.
bool changes_repository(const Args& args);

// The reply to such a run on a host whose connection closed before git
// answered: the change may have been made there.
std::string outcome_unknown(const Args& args);

// Every message outcome_unknown() gives, with the change it names ("commit",
// "pull", …, "change"): the page tells an unknown outcome by its exact text,
// which the page's contract file carries.
struct UnknownOutcome {
  std::string change;
  std::string message;
};
std::vector<UnknownOutcome> unknown_outcomes();

// Each run takes its folder as a Location and goes to the local git or to
// the host's agent by it; the overloads taking a location's text parse it
// first, for callers that hold no Location.

// Runs git in `cwd` and returns its output whatever the exit code.
Result<Output> output(const Location& cwd, const Args& args, const RunOptions& opts = {});
Result<Output> output(std::string_view cwd, const Args& args, const RunOptions& opts = {});

// Runs git and returns its standard output when the exit code is 0 or
// allowed; otherwise Error::Git with git's message.
Result<std::string> run(const Location& cwd, const Args& args, const RunOptions& opts = {});
Result<std::string> run(std::string_view cwd, const Args& args, const RunOptions& opts = {});

// Runs git and hands its standard output to `sink` as it arrives (a remote
// run delivers it whole), then checks the exit code as `run` does.
Result<void> stream(const Location& cwd, const Args& args,
                    const std::function<void(std::string_view)>& sink, const RunOptions& opts = {});
Result<void> stream(std::string_view cwd, const Args& args,
                    const std::function<void(std::string_view)>& sink, const RunOptions& opts = {});

// What a user is told when git needs Git LFS and it isn't there, with how
// to install it on this system.
#if defined(__APPLE__)
inline constexpr std::string_view kLfsMissing =
    "Git LFS isn't installed. Install it with `brew install git-lfs`, then try again.";
#else
inline constexpr std::string_view kLfsMissing =
    "Git LFS isn't installed. Install it with `sudo apt install git-lfs` (package git-lfs), then "
    "try again.";
#endif

// Whether git's error text says that it ran git-lfs and found none: a filter
// or hook of a repository set up for LFS, or `git lfs` itself.
bool says_lfs_missing(std::string_view err);

// Success when the code is 0 or allowed; otherwise Error::Git, or
// Error::Invalid with kLfsMissing when git failed for want of git-lfs.
Result<std::string> check(const Args& args, Result<Output> out,
                          const std::vector<int>& allowed = {});

// A revision from a caller must not read as an option: refused when it begins
// with "-". Passing it after --end-of-options, where git takes that, is the
// caller's part as well.
Result<void> plain_rev(std::string_view rev);

// A --format argument from one field list: the placeholders joined by `sep`
// (git's "%x00" or "%00") and followed by `end`. A listing keeps its
// placeholders in one table beside the field numbers its parser reads, so the
// two cannot drift apart.
std::string format_arg(std::span<const std::string_view> fields, std::string_view sep,
                       std::string_view end = {});

// None on any failure; else the output without its trailing line feeds.
std::optional<std::string> try_run(const Location& cwd, const Args& args);
std::optional<std::string> try_run(std::string_view cwd, const Args& args);

}  // namespace corvalent::git
