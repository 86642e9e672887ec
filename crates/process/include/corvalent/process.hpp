#pragma once
// Child processes by argument vector over posix_spawn. Every pipe is
// close-on-exec, every signal disposition and the signal mask are the
// defaults in the child, and no descriptor of ours beyond 0-2 reaches it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvalent/fd.hpp"
#include "corvalent/io_error.hpp"

namespace corvalent::process {

// The processors this process may run on (its affinity, not the machine's
// count), 0 when unknown.
unsigned available_processors();

// A failure of the process machinery itself, with the errno it saw.
struct SysError {
  // Wait: polling, reading the child's output or reaping it. Cancelled: the
  // run's Cancel was raised (err is ECANCELED).
  enum class Stage { Start, Stdin, Wait, Cancelled };
  Stage stage = Stage::Start;
  int err = 0;
  io::Error io() const { return io::Error::from_errno(err); }
  std::string message() const { return io::os_error(err); }
};

// A flag one thread raises to stop the runs that carry it, from any thread:
// a run not yet started never starts, and a running one kills its child and
// the child's process group. Raising it again does nothing more.
class Cancel {
 public:
  Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  void raise();
  bool raised() const { return raised_.load(); }
  // Readable once raised; -1 when no pipe could be had (the flag still
  // stops runs before they start).
  int fd() const { return r_.get(); }

 private:
  std::atomic<bool> raised_{false};
  io::Fd r_, w_;
};

// Fd: the descriptor in SpawnOptions::fds for that stream (the caller's,
// left open).
enum class Stdio { Null, Pipe, Inherit, Fd };

struct SpawnOptions {
  std::string program;            // searched on PATH when it holds no "/"
  std::vector<std::string> args;  // argv[1..]
  std::string cwd;                // empty: the parent's working folder
  // Set on top of the parent's environment, in order (a later pair wins).
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // For run(): the child may stop reading its input before the end (exit, or
  // close it); the rest is dropped and the run goes on instead of failing.
  bool stdin_may_close = false;
  // For Stdio::Fd: standard input, output and error.
  int fds[3] = {-1, -1, -1};
  // The child starts a session of its own (no signal aimed at our process
  // group or terminal reaches it).
  bool new_session = false;
  // For a piped standard output: the bytes the pipe holds (0: the system's
  // default, 64 KiB on Linux), so that a child writing a long output runs on
  // while the reader is not being scheduled. Capped by the system's limit.
  std::size_t out_pipe_bytes = 0;
  // For run(): the child outlives this process. It gets a session of its own,
  // reads its input from and writes its output to unlinked temporary files
  // (no pipe to us that could break), and is never killed by us: when we die
  // mid-run it goes on to its own end. A sink is fed from the output file as
  // it grows, while the child runs; without one the output is read once it
  // exited.
  bool lasting = false;
  // For run() without `lasting`: the run stops when this is raised (the
  // caller keeps it alive for the run). The child gets a process group of
  // its own, so that what it started ends with it.
  const Cancel* cancel = nullptr;
};

// A running child. Move-only; the destructor kills and reaps a child that was
// never waited for, and closes our pipe ends.
class Child {
 public:
  static std::expected<Child, SysError> spawn(const SpawnOptions& opts);

  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_.get(); }
  int stdout_fd() const { return out_.get(); }
  int stderr_fd() const { return err_.get(); }
  void close_stdin();
  // Hands the descriptor to the caller, who closes it.
  int release_stdin() { return in_.release(); }
  int release_stdout() { return out_.release(); }
  int release_stderr() { return err_.release(); }

  // Waits for the child; the exit code, or -1 when a signal ended it.
  std::expected<int, SysError> wait();
  void kill(int sig);

 private:
  Child() = default;
  void close_all();
  // Closes our pipe ends, then kills and reaps a child never waited for.
  void end();
  pid_t pid_ = -1;
  io::Fd in_, out_, err_;
};

struct Output {
  std::string out;
  std::string err;
  int code = -1;  // -1 when a signal ended the child
};

// Receives standard output as it arrives.
using Sink = std::function<void(std::string_view)>;

// Runs to the end: writes `input` (when set) to the child's standard input
// while draining both output pipes, then waits. Without input the child
// reads the null device. A failure to write the input is a Stdin error unless
// `opts.stdin_may_close`. With `on_stdout`, standard output goes there chunk
// by chunk instead of into Output::out.
std::expected<Output, SysError> run(SpawnOptions opts, const std::optional<std::string>& input,
                                    const Sink& on_stdout = {});

// Starts a program that runs on its own (a file manager, a terminal): its
// standard streams are as `opts` says (Pipe counts as Null), nothing waits
// for it, and a background thread reaps it when it ends. The process id once
// it has started; a program that cannot be started (not found, not
// executable) is a Start error with the system's errno.
std::expected<pid_t, SysError> spawn_detached(SpawnOptions opts);

// How a program started on its own was doing once it had settled.
struct Settled {
  std::optional<int> code;  // the exit code when it ended by then (-1: a signal)
  std::string err;          // the start of its standard error up to then
};

// spawn_detached, then watches the program until it ends or `settle` has
// passed, whichever comes first: a program that fails at once (a terminal
// without a display) is told apart from one that runs on. Its standard error
// is read through a pipe and passed on to ours, so what it writes later is
// not lost and never blocks it.
std::expected<Settled, SysError> spawn_settled(SpawnOptions opts, std::chrono::milliseconds settle);

// The user's login shell: $SHELL when set and not empty, else user_shell().
std::string login_shell();
// The shell of the user's entry in the password database, else /bin/sh.
std::string user_shell();

// Writes all bytes, retrying EINTR and partial writes. EPIPE (the reader is
// gone) and a write that accepts nothing are errors.
std::expected<void, int> write_all(int fd, const char* data, std::size_t len);

// Reads until end of file, retrying EINTR.
std::expected<std::string, int> read_all(int fd);

// Runs `fn` on a thread of its own at a lower scheduling priority (ten
// steps nicer) and waits for it. The threads it starts and the programs they
// run inherit that priority, so that work nobody waits for yields the cores
// to work somebody does. Where priority is per process, `fn` runs as it is.
void at_low_priority(const std::function<void()>& fn);

// The same for work with a result: gives back what `fn` returns.
template <class Fn>
requires(!std::is_void_v<std::invoke_result_t<Fn&>>) std::invoke_result_t<Fn&> at_low_priority(
    Fn fn) {
  std::optional<std::invoke_result_t<Fn&>> out;
  at_low_priority(std::function<void()>([&] { out.emplace(fn()); }));
  return std::move(*out);
}

// Ignores SIGPIPE in this process (cheap to repeat), so that a
// write to a child that has gone fails with EPIPE instead of ending us. Each
// program calls it at start-up; run() with input and writers of a child's
// pipe call it too, for callers that did not.
void ignore_sigpipe();

}  // namespace corvalent::process
