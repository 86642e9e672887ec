#include "corvalent/git.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "corvalent/process.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "vand_wire/git_runs.hpp"

namespace corvalent::git {

const Args& fixed_prefix() {
  static const Args kPrefix{"-c", "core.quotepath=off", "-c", "color.ui=false",
                            "-c", "core.pager=cat"};
  return kPrefix;
}

const std::string& binary() {
  // Static initialisation is thread-safe: one caller resolves, others wait.
  // The fixed places come first because a desktop program started from the
  // desktop's menu may have a PATH without the git the user installed there
  // (/opt/homebrew/bin is Homebrew's on macOS, /usr/local/bin a git built by
  // hand); elsewhere the PATH decides.
  static const std::string kBinary = [] {
    for (const char* p : {"/opt/homebrew/bin/git", "/usr/local/bin/git"}) {
      struct stat st;
      if (::stat(p, &st) == 0) return std::string(p);
    }
    return std::string("git");
  }();
  return kBinary;
}

namespace {

constexpr std::string_view kNulInData = "nul byte found in provided data";

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// A NUL byte cannot reach the system: it would cut the text short there.
bool any_nul(std::string_view cwd, const Args& args, const Env& env) {
  if (has_nul(cwd)) return true;
  for (const auto& a : args)
    if (has_nul(a)) return true;
  for (const auto& [name, value] : env)
    if (has_nul(name) || has_nul(value)) return true;
  return false;
}

Error cancelled() {
  return Error::invalid(std::string(kCancelled));
}

Result<Output> local_output(std::string_view cwd, const Args& args, const RunOptions& run,
                            const process::Sink& on_stdout = {}) {
  const std::string_view stdin_bytes = run.input;
  const Env& env = run.env;
  const process::Cancel* cancel = run.cancel;
  if (any_nul(cwd, args, env)) {
    return std::unexpected(Error::io(io::Error::invalid_input(std::string(kNulInData))));
  }
  process::SpawnOptions opts;
  opts.program = binary();
  opts.args = fixed_prefix();
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  // An empty folder names no folder: fail as a missing one does, rather than
  // run in whatever folder the program happens to be in.
  if (cwd.empty())
    return std::unexpected(Error::git_missing(io::Error::from_errno(ENOENT).message()));
  opts.cwd = std::string(cwd);
  opts.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}};
  opts.env.insert(opts.env.end(), env.begin(), env.end());
  opts.lasting = run.lasting || changes_repository(args);
  if (!opts.lasting) opts.cancel = cancel;
  opts.new_session = run.own_session;
  opts.out_pipe_bytes = run.out_pipe_bytes;
  std::optional<std::string> input;
  if (!stdin_bytes.empty()) input = std::string(stdin_bytes);
  auto res = process::run(std::move(opts), input, on_stdout);
  if (!res) {
    const auto& e = res.error();
    if (e.stage == process::SysError::Stage::Cancelled) return std::unexpected(cancelled());
    if (e.stage == process::SysError::Stage::Stdin) {
      return std::unexpected(Error::io(io::Error::from_errno(e.err)));
    }
    // The system says "no such file" both for a missing git and for a
    // working folder that is gone: tell them apart.
    struct stat st;
    if (e.stage == process::SysError::Stage::Start &&
        (::stat(std::string(cwd).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      return std::unexpected(Error::folder_gone(std::string(cwd)));
    }
    // Only a program that isn't there is git missing; arguments the system
    // can't take are the caller's, and other failures are said as they are.
    if (e.stage == process::SysError::Stage::Start && e.err == E2BIG) {
      return std::unexpected(Error::invalid("That name is too long."));
    }
    if (e.stage == process::SysError::Stage::Start && e.err != ENOENT && e.err != ENOTDIR) {
      return std::unexpected(Error::io(io::Error::from_errno(e.err)));
    }
    return std::unexpected(Error::git_missing(io::Error::from_errno(e.err).message()));
  }
  return Output{std::move(res->out), std::move(res->err), res->code};
}

Result<Output> remote_output(const Location& where, const Args& args, std::string_view stdin_bytes,
                             const Env& env, const process::Cancel* cancel) {
  vand_wire::GitParams params;
  params.cwd = where.path;
  for (const auto& a : fixed_prefix()) params.args.push_back(ssh::strip_host(a, where.host));
  for (const auto& a : args) params.args.push_back(ssh::strip_host(a, where.host));
  for (const auto& [name, value] : env)
    params.env.emplace_back(name, ssh::strip_host(value, where.host));

  const process::Cancel* stop = changes_repository(args) ? nullptr : cancel;
  if (stop && stop->raised()) return std::unexpected(cancelled());
  auto session = TRY(ssh::session(where.host));
  auto answered =
      session->request(vand_wire::method::kGit, vand_wire::to_json(params), stdin_bytes, stop);
  if (stop && stop->raised()) return std::unexpected(cancelled());
  if (!answered && answered.error().is<error::Remote>() && changes_repository(args)) {
    // git may have gone on to its end on the host: the reply must not say
    // the change failed.
    return std::unexpected(Error::remote(std::string(where.host), outcome_unknown(args)));
  }
  auto reply = TRY(std::move(answered));
  if (reply.header.error) {
    return std::unexpected(Error::io(io::Error::other(*reply.header.error)));
  }
  auto exit = vand_wire::from_json<vand_wire::Exit>(reply.header.data);
  if (!exit) return std::unexpected(Error::json(exit.error()));
  return Output{std::move(reply.body), std::move(exit->stderr_text), exit->code};
}

}  // namespace

namespace {

// The changes an unknown outcome names by their own noun; every other change
// is "change". A commit (or am) "may have been made", the rest "done".
constexpr std::string_view kNamedChanges[] = {"commit", "pull",        "merge", "rebase",
                                              "stash",  "cherry-pick", "revert"};

std::string unknown_message(std::string_view change) {
  std::string what;
  if (change == "commit") {
    what = "the commit may have been made";
  } else if (change == "change") {
    what = "git may have made the change";
  } else {
    what = "the " + std::string(change) + " may have been done";
  }
  return "The connection closed before git answered; " + what + ". Reconnecting to check…";
}

}  // namespace

std::string outcome_unknown(const Args& args) {
  std::size_t i = 0;
  while (i < args.size() && args[i].starts_with("-")) {
    i += args[i] == "-c" || args[i] == "-C" ? 2 : 1;
  }
  std::string_view what = i < args.size() ? std::string_view(args[i]) : "change";
  if (what == "am") what = "commit";
  if (std::ranges::find(kNamedChanges, what) == std::end(kNamedChanges)) what = "change";
  return unknown_message(what);
}

std::vector<UnknownOutcome> unknown_outcomes() {
  std::vector<UnknownOutcome> out;
  for (auto change : kNamedChanges) out.push_back({std::string(change), unknown_message(change)});
  out.push_back({"change", unknown_message("change")});
  return out;
}

bool changes_repository(const Args& args) {
  return vand_wire::changes_repository(args);
}

Result<Output> output(const Location& cwd, const Args& args, const RunOptions& opts) {
  if (cwd.remote()) return remote_output(cwd, args, opts.input, opts.env, opts.cancel);
  return local_output(cwd.path, args, opts);
}

Result<Output> output(std::string_view cwd, const Args& args, const RunOptions& opts) {
  return output(Location::parse(cwd), args, opts);
}

Result<std::string> run(const Location& cwd, const Args& args, const RunOptions& opts) {
  auto out = TRY(check(args, output(cwd, args, opts), opts.allowed));
  if (opts.raw) return out;
  return text::lossy_utf8(out);
}

Result<std::string> run(std::string_view cwd, const Args& args, const RunOptions& opts) {
  return run(Location::parse(cwd), args, opts);
}

Result<void> stream(const Location& cwd, const Args& args,
                    const std::function<void(std::string_view)>& sink, const RunOptions& opts) {
  if (cwd.remote()) {
    auto out =
        TRY(check(args, remote_output(cwd, args, opts.input, opts.env, opts.cancel), opts.allowed));
    sink(out);
    return {};
  }
  TRY(check(args, local_output(cwd.path, args, opts, sink), opts.allowed));
  return {};
}

Result<void> stream(std::string_view cwd, const Args& args,
                    const std::function<void(std::string_view)>& sink, const RunOptions& opts) {
  return stream(Location::parse(cwd), args, sink, opts);
}

bool says_lfs_missing(std::string_view err) {
  // The shell's words for a missing program (dash, bash), the text of the
  // hooks `git lfs install` writes, and git's own for an unknown command.
  for (std::string_view sign :
       {"git-lfs: not found", "git-lfs: command not found", "'git-lfs' was not found on your path",
        "git: 'lfs' is not a git command"}) {
    if (err.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

Result<std::string> check(const Args& args, Result<Output> out, const std::vector<int>& allowed) {
  Output o = TRY(std::move(out));
  if (o.code == 0 || std::ranges::find(allowed, o.code) != allowed.end()) {
    return std::move(o.stdout_bytes);
  }
  if (says_lfs_missing(o.stderr_bytes)) {
    return std::unexpected(Error::invalid(std::string(kLfsMissing)));
  }
  std::string err(text::trim_unicode(text::lossy_utf8(o.stderr_bytes)));
  if (err.empty()) err = std::string(text::trim_unicode(text::lossy_utf8(o.stdout_bytes)));
  return std::unexpected(Error::git(text::join(args, " "), std::move(err)));
}

std::string format_arg(std::span<const std::string_view> fields, std::string_view sep,
                       std::string_view end) {
  std::string out = "--format=";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += sep;
    out += fields[i];
  }
  out += end;
  return out;
}

Result<void> plain_rev(std::string_view rev) {
  if (rev.starts_with("-")) {
    return std::unexpected(Error::invalid(
        "A revision can't begin with \"-\". Choose a branch, tag or commit id instead."));
  }
  return {};
}

std::optional<std::string> try_run(const Location& cwd, const Args& args) {
  auto r = run(cwd, args);
  if (!r) return std::nullopt;
  std::string s = std::move(*r);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::optional<std::string> try_run(std::string_view cwd, const Args& args) {
  return try_run(Location::parse(cwd), args);
}

}  // namespace corvalent::git
