/*
 * Starts children with posix_spawn and carries them to their end in one of three ways: run() feeds
 * and drains pipes from a single poll loop, run_lasting() goes through unlinked files, and the
 * detached starts leave reaping to a background thread. All of them go through Child::spawn. A
 * Child with a positive pid_ still owes a waitpid: wait() settles it, or end() does after a kill.
 * Errors carry the stage they came from, while the plain read and write helpers give back a bare
 * errno.
 */
#include "corvalent/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvalent::process {

namespace {

using io::Fd;

struct Pipe {
  Fd r, w;
};

// Merges `extra` into the parent's environment, with `index` mapping each name to its slot in
// `out`. With HOME=/a inherited, the pairs HOME,/b and HOME,/c leave one entry, HOME=/c, in the
// slot where HOME stood.
std::vector<std::string> build_env(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  std::map<std::string, std::size_t> index;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string name = eq == std::string::npos ? entry : entry.substr(0, eq);
    // A name listed twice in environ keeps its first entry, the one getenv finds.
    if (index.contains(name)) continue;
    index[name] = out.size();
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) {
    std::string entry = name + "=" + value;
    if (auto it = index.find(name); it != index.end()) {
      out[it->second] = std::move(entry);
    } else {
      index[name] = out.size();
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace

unsigned available_processors() {
  // A process pinned to a few processors (taskset, a container's cpuset)
  // gets only as many workers.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // Reached when the affinity call fails, for instance because the kernel's processor mask is
  // larger than cpu_set_t. This call may itself return 0.
  return std::thread::hardware_concurrency();
}

std::expected<pid_t, SysError> spawn_detached(SpawnOptions opts) {
  for (Stdio* s : {&opts.in, &opts.out, &opts.err}) {
    if (*s == Stdio::Pipe) *s = Stdio::Null;
  }
  auto child = Child::spawn(opts);
  if (!child) return std::unexpected(child.error());
  pid_t pid = child->pid();
  // The thread owns the Child. After a successful wait() pid_ is -1, so the destructor kills
  // nothing. The pid was copied out above because the move empties `child`.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return pid;
}

// Two detached threads, one draining standard error and one reaping, report into a shared Watch,
// and this call returns a copy of it. With `settle` at 500 ms, a program that exits with 1 after
// 20 ms gives code 1 at about 20 ms; one that runs on gives an empty code at 500 ms.
std::expected<Settled, SysError> spawn_settled(SpawnOptions opts,
                                               std::chrono::milliseconds settle) {
  for (Stdio* s : {&opts.in, &opts.out}) {
    if (*s == Stdio::Pipe) *s = Stdio::Null;
  }
  opts.err = Stdio::Pipe;
  auto child = Child::spawn(opts);
  if (!child) return std::unexpected(child.error());
  // Shared with the threads that reap the child and drain its errors, which
  // outlive this call when the program runs on.
  struct Watch {
    std::mutex mu;
    std::condition_variable cv;
    Settled seen;
    bool drained = false;
  };
  auto watch = std::make_shared<Watch>();
  const auto deadline = std::chrono::steady_clock::now() + settle;
  Fd err(child->release_stderr());
  std::thread([watch, fd = std::move(err)]() mutable {
    // Caps what is kept, not what is read: with 4000 bytes held, a chunk of 500 adds 96 and the
    // rest is only passed on.
    constexpr std::size_t kKept = 4096;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      (void)write_all(STDERR_FILENO, buf, static_cast<std::size_t>(n));
      // Taken after the write above, so a slow standard error of ours does not keep the caller
      // from the lock.
      std::lock_guard lock(watch->mu);
      auto& kept = watch->seen.err;
      if (kept.size() < kKept)
        kept.append(buf, std::min(static_cast<std::size_t>(n), kKept - kept.size()));
    }
    std::lock_guard lock(watch->mu);
    watch->drained = true;
    watch->cv.notify_all();
  }).detach();
  std::thread([watch, c = std::move(*child)]() mutable {
    auto code = c.wait();
    std::lock_guard lock(watch->mu);
    // A failed wait also counts as -1, so that `code` is set and the caller need not sit out the
    // deadline.
    watch->seen.code = code ? *code : -1;
    watch->cv.notify_all();
  }).detach();
  std::unique_lock lock(watch->mu);
  // Once it ended, what it wrote is in the pipe: wait for the drain too,
  // unless something it started holds the pipe open.
  watch->cv.wait_until(lock, deadline,
                       [&] { return watch->seen.code.has_value() && watch->drained; });
  // Copied while the lock is held, since the drain may still be appending to `err`.
  return watch->seen;
}

std::string login_shell() {
  if (const char* sh = std::getenv("SHELL"); sh != nullptr && *sh != '\0') return sh;
  return user_shell();
}

std::string user_shell() {
  // An entry that does not fit gives ERANGE and ends in /bin/sh, as does a user without an entry.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_shell != nullptr && *found->pw_shell != '\0') {
    // pw_shell points into `buf`; the returned string copies the text before `buf` is freed.
    return found->pw_shell;
  }
  return "/bin/sh";
}

// The work gets its own thread because an unprivileged thread that lowered its priority may be
// unable to raise it again. join() orders the worker's write of `failed` before our read, and an
// exception from `fn` is then thrown again in the caller.
void at_low_priority(const std::function<void()>& fn) {
#if defined(__linux__)
  std::exception_ptr failed;
  std::thread worker;
  // Covers the thread's construction alone: what `fn` throws is caught inside the worker, so the
  // handler below runs `fn` for the first time, not again.
  try {
    worker = std::thread([&] {
      // On Linux a nice value is the calling thread's own.
      const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
      // -1 is also a valid nice value, so only errno, cleared first, tells a failure. A nice value
      // of 0 becomes 10, and 12 becomes 19, the highest there is.
      errno = 0;
      const int now = ::getpriority(PRIO_PROCESS, tid);
      if (errno == 0) ::setpriority(PRIO_PROCESS, tid, std::min(now + 10, 19));
      try {
        fn();
      } catch (...) {
        failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, at its caller's priority.
    fn();
    return;
  }
  worker.join();
  if (failed) std::rethrow_exception(failed);
#else
  fn();
#endif
}

Cancel::Cancel() {
  int fds[2];
  // When no pipe can be had, both ends stay at -1 and raise() sets the flag only.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    r_.reset(fds[0]);
    w_.reset(fds[1]);
  }
}

// The flag is set before the byte is written, so whoever the pipe wakes finds raised() true. run()
// only polls the pipe and leaves the byte in it, which keeps it readable for each run that shares
// this Cancel.
void Cancel::raise() {
  if (raised_.exchange(true)) return;
  if (w_) {
    const char one = 1;
    while (::write(w_.get(), &one, 1) < 0 && errno == EINTR) {
    }
  }
}

void ignore_sigpipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

// Prepares pipes, file actions and attributes, then spawns. Each failure is a Start error, and the
// Pipe owners close whatever was opened by then.
std::expected<Child, SysError> Child::spawn(const SpawnOptions& opts) {
  Pipe pin, pout, perr;
  auto make = [](Stdio s, Pipe& p) -> int {
    if (s != Stdio::Pipe) return 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.r.reset(fds[0]);
    p.w.reset(fds[1]);
    return 0;
  };
  if (int e = make(opts.in, pin)) return std::unexpected(SysError{SysError::Stage::Start, e});
  if (int e = make(opts.out, pout)) return std::unexpected(SysError{SysError::Stage::Start, e});
  if (pout.w && opts.out_pipe_bytes > 0) {
    // A room the system refuses (over its limit) leaves the default.
    const auto room = std::min<std::size_t>(opts.out_pipe_bytes, std::numeric_limits<int>::max());
    (void)::fcntl(pout.w.get(), F_SETPIPE_SZ, static_cast<int>(room));
  }
  if (int e = make(opts.err, perr)) return std::unexpected(SysError{SysError::Stage::Start, e});

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  // The child performs these actions in the order they are added. A descriptor made by dup2 is not
  // close-on-exec, so the target survives the exec while the pipe end it came from does not.
  auto wire = [&](Stdio s, int pipe_end, int target, int flags) {
    switch (s) {
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0);
        break;
      case Stdio::Pipe:
        posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
        break;
      case Stdio::Inherit:
        break;
      case Stdio::Fd:
        posix_spawn_file_actions_adddup2(&fa, opts.fds[target], target);
        break;
    }
  };
  // adddup2 refuses a negative descriptor, but its result is not looked at in `wire`; checking
  // here turns that case into an EBADF start error.
  for (int i = 0; i < 3; ++i) {
    Stdio s = i == 0 ? opts.in : i == 1 ? opts.out : opts.err;
    if (s == Stdio::Fd && opts.fds[i] < 0)
      return std::unexpected(SysError{SysError::Stage::Start, EBADF});
  }
  wire(opts.in, pin.r.get(), 0, O_RDONLY);
  wire(opts.out, pout.w.get(), 1, O_WRONLY);
  wire(opts.err, perr.w.get(), 2, O_WRONLY);
  // Nothing of ours beyond the standard streams reaches the child, even
  // descriptors that a library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // Happens in the child before the exec, so a relative program path that holds a slash is
  // resolved from `cwd`, not from our folder.
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

  // Ignored signals stay ignored across exec: every disposition goes back to
  // its default (SIGPIPE above all, which this program ignores).
  sigset_t def, mask;
  sigfillset(&def);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A session leader already leads a process group numbered by its pid, so the group is asked for
  // only without a session. Either way -pid names the child's group, which the cancel in run()
  // relies on.
  if (opts.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (opts.cancel) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv_s;
  argv_s.push_back(opts.program);
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  // Holds pointers into `argv_s`, as `envp` does into `env_s`: the strings must be complete before
  // the pointers are taken and must live until the spawn returns.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = build_env(opts.env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The search follows our own PATH; a PATH set through opts.env reaches the child but does not
  // steer the lookup.
  int rc = opts.program.find('/') == std::string::npos
               ? posix_spawnp(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data())
               : posix_spawn(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data());
  // The error number is the return value, not errno. A failed exec is reported here too, so a
  // missing program gives ENOENT.
  if (rc != 0) return std::unexpected(SysError{SysError::Stage::Start, rc});

  // Only our ends move into the Child. The child's ends close as the Pipe objects go out of scope;
  // a write end left open here would keep its output from ever reaching end of file.
  Child c;
  c.pid_ = pid;
  c.in_ = std::move(pin.w);
  c.out_ = std::move(pout.r);
  c.err_ = std::move(perr.r);
  return c;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The child held so far is killed and reaped before its pid is overwritten; the check above
    // keeps a self-move from killing its own child.
    end();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() {
  end();
}

void Child::end() {
  close_all();
  // The guard matters: kill() with 0 would signal our own process group, and with -1 every process
  // we may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    // Without this wait the killed child would stay a zombie. Only the child itself was signalled,
    // not its group.
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

void Child::close_all() {
  in_.reset();
  out_.reset();
  err_.reset();
}

void Child::close_stdin() {
  in_.reset();
}

void Child::kill(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

std::expected<int, SysError> Child::wait() {
  if (pid_ <= 0) return std::unexpected(SysError{SysError::Stage::Wait, ECHILD});
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    // pid_ stays set after a failure, so the destructor still tries to kill and reap.
    return std::unexpected(SysError{SysError::Stage::Wait, errno});
  }
  // Once reaped, the number may be given to another process. Forgetting it makes a later kill() do
  // nothing and a second wait() return ECHILD.
  pid_ = -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return -1;
}

std::expected<void, int> write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN ends here as well, so a full non-blocking descriptor makes the call fail with part
      // of the data perhaps already written.
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    // Of 10 bytes with 4 taken, the next round starts at data + 4 with len 6.
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, int> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

namespace {

// An unlinked read-write file in the temporary folder, or the errno.
std::expected<int, int> scratch_file() {
  const char* t = ::getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string name = dir + "/corvalent-run-XXXXXX";
  // mkostemp writes the chosen name over the XXXXXX in place, and that is the name unlinked below.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  ::unlink(name.c_str());
  return fd;
}

// The child wrote through a duplicate of this descriptor, and duplicates share one file offset. It
// stands at the end of the output, so it must go back to 0 first.
std::expected<std::string, int> read_from_start(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(errno);
  return read_all(fd);
}

// Hands what was added to `fd` since `offset` to the sink; 0 or the errno.
int follow(int fd, off_t& offset, const Sink& sink) {
  char buf[65536];
  for (;;) {
    // pread leaves the shared offset alone; a plain read after a seek would move the place where
    // the child's next write lands.
    ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // This means caught up with the file for now, not that the child is done.
    if (n == 0) return 0;
    offset += n;
    sink(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// Waits for the child while feeding the sink what it writes to `out_fd` as
// the file grows: a change notice on the file (or, where that is not to be
// had, a short poll) wakes us, and the child's pidfd tells its end.
std::expected<int, SysError> wait_following(Child& child, int out_fd, const Sink& sink) {
  auto fail = [](int e) { return std::unexpected(SysError{SysError::Stage::Wait, e}); };
  // The pidfd turns readable when the child ends but does not reap it, so child.wait() below still
  // gets the exit code.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  if (!pidfd) return fail(errno);
  Fd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (notify) {
    // The file is unlinked; its /proc link still names its inode.
    std::string link = "/proc/self/fd/" + std::to_string(out_fd);
    if (::inotify_add_watch(notify.get(), link.c_str(), IN_MODIFY) < 0) notify.reset();
  }
  off_t offset = 0;
  for (;;) {
    // Read before waiting: what the child wrote before the watch was in
    // place raises no notice, and a child that then waits on the sink
    // would never be read.
    if (int e = follow(out_fd, offset, sink)) return fail(e);
    pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {notify.get(), POLLIN, 0}};
    // With a watch, the 1000 ms are only a backstop. Without one, the pidfd alone is polled and
    // the 50 ms set how often the file is read.
    int n = ::poll(fds, notify ? 2 : 1, notify ? 1000 : 50);
    if (n < 0 && errno != EINTR) return fail(errno);
    if (notify && n > 0 && fds[1].revents) {
      char ev[4096];
      // Empties the queue, since unread notices would make poll return at once each time. Their
      // content does not matter: follow() reads whatever the file has gained.
      while (::read(notify.get(), ev, sizeof ev) > 0) {
      }
    }
    if (n > 0 && fds[0].revents) break;
  }
  auto code = child.wait();
  if (!code) return code;
  // What the child wrote between our last read and its end.
  if (int e = follow(out_fd, offset, sink)) return fail(e);
  return code;
}

// Writes the whole input to a file before the child exists, runs the child on files, then reads
// the results back from them. An absent or empty input becomes the null device.
std::expected<Output, SysError> run_lasting(SpawnOptions opts,
                                            const std::optional<std::string>& input,
                                            const Sink& on_stdout) {
  auto fail = [](int e) { return std::unexpected(SysError{SysError::Stage::Start, e}); };
  Fd in, out, err;
  for (Fd* f : {&out, &err}) {
    auto fd = scratch_file();
    if (!fd) return fail(fd.error());
    f->reset(*fd);
  }
  opts.in = Stdio::Null;
  if (input && !input->empty()) {
    auto fd = scratch_file();
    if (!fd) return fail(fd.error());
    in.reset(*fd);
    if (auto w = write_all(in.get(), input->data(), input->size()); !w)
      return std::unexpected(SysError{SysError::Stage::Stdin, w.error()});
    // The child's standard input shares this offset; without the rewind it would see end of file
    // at once.
    if (::lseek(in.get(), 0, SEEK_SET) < 0)
      return std::unexpected(SysError{SysError::Stage::Stdin, errno});
    opts.in = Stdio::Fd;
  }
  opts.out = Stdio::Fd;
  opts.err = Stdio::Fd;
  // This is -1 without input, which spawn accepts because it looks at fds[0] only when opts.in is
  // Stdio::Fd.
  opts.fds[0] = in.get();
  opts.fds[1] = out.get();
  opts.fds[2] = err.get();
  opts.new_session = true;
  auto spawned = Child::spawn(opts);
  if (!spawned) return std::unexpected(spawned.error());
  Child child = std::move(*spawned);
  Output res;
  if (on_stdout) {
    auto code = wait_following(child, out.get(), on_stdout);
    if (!code) return std::unexpected(code.error());
    res.code = *code;
  } else {
    auto code = child.wait();
    if (!code) return std::unexpected(code.error());
    res.code = *code;
    auto o = read_from_start(out.get());
    if (!o) return std::unexpected(SysError{SysError::Stage::Wait, o.error()});
    res.out = std::move(*o);
  }
  auto e = read_from_start(err.get());
  if (!e) return std::unexpected(SysError{SysError::Stage::Wait, e.error()});
  res.err = std::move(*e);
  return res;
}

}  // namespace

// One thread serves all the streams, so a child that fills its output pipe while input is still
// being written gets drained in the same loop. The loop runs until each of our ends is closed. For
// an output that takes every holder of its write end to be gone, so a grandchild that inherited it
// keeps the run going.
std::expected<Output, SysError> run(SpawnOptions opts, const std::optional<std::string>& input,
                                    const Sink& on_stdout) {
  if (opts.lasting) {
    opts.cancel = nullptr;  // a lasting run goes on to its end
    return run_lasting(std::move(opts), input, on_stdout);
  }
  const Cancel* cancel = opts.cancel;
  if (cancel && cancel->raised()) {
    return std::unexpected(SysError{SysError::Stage::Cancelled, ECANCELED});
  }
  if (input) ignore_sigpipe();
  // Replaces the streams the caller chose, since the loop below needs both outputs piped.
  opts.in = input ? Stdio::Pipe : Stdio::Null;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  auto spawned = Child::spawn(opts);
  if (!spawned) return std::unexpected(spawned.error());
  Child child = std::move(*spawned);

  Output res;
  // The loop closes each end as its stream finishes, so it takes them over. The Child keeps the
  // pid, and with it the kill and reap on an early return.
  Fd in(child.release_stdin());
  Fd out(child.release_stdout());
  Fd err(child.release_stderr());
  std::size_t written = 0;
  const std::string empty;
  const std::string& data = input ? *input : empty;
  // An empty input still had a pipe made; closing it unwritten gives the child end of file.
  if (data.empty()) in.reset();
  // poll promises only some room. A blocking write of more than that could stall here while the
  // child waits for us to read its output.
  if (in) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

  std::optional<SysError> failure;
  char buf[65536];
  while (out || err || in) {
    pollfd fds[4];
    int n = 0;
    // Positions in `fds` for this round, -1 for a stream that is closed. The array is rebuilt each
    // time and holds at most the three streams and the cancel pipe.
    int idx_in = -1, idx_out = -1, idx_err = -1, idx_cancel = -1;
    if (in) {
      idx_in = n;
      fds[n++] = {in.get(), POLLOUT, 0};
    }
    if (out) {
      idx_out = n;
      fds[n++] = {out.get(), POLLIN, 0};
    }
    if (err) {
      idx_err = n;
      fds[n++] = {err.get(), POLLIN, 0};
    }
    if (cancel && cancel->fd() >= 0) {
      idx_cancel = n;
      fds[n++] = {cancel->fd(), POLLIN, 0};
    }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      failure = SysError{SysError::Stage::Wait, errno};
      break;
    }
    // The flag is read as well as the pipe, since a Cancel may have no pipe.
    if ((idx_cancel >= 0 && fds[idx_cancel].revents) || (cancel && cancel->raised())) {
      // The whole group: a wrapper's children would hold our pipes open.
      ::kill(-child.pid(), SIGKILL);
      failure = SysError{SysError::Stage::Cancelled, ECANCELED};
      break;
    }
    // A pipe whose reader has gone reports POLLERR, which also leads to the write; that fails with
    // EPIPE and is sorted out below.
    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w = ::write(in.get(), data.data() + written, data.size() - written);
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
        // try again on the next round
      } else if (w <= 0 && opts.stdin_may_close) {
        in.reset();
      } else if (w <= 0) {
        failure = SysError{SysError::Stage::Stdin, w < 0 ? errno : EIO};
        break;
      } else {
        // Of 100000 bytes with 65536 taken, 34464 are left for later rounds. Closing after the
        // last one tells the child that its input is complete.
        written += static_cast<std::size_t>(w);
        if (written == data.size()) in.reset();
      }
    }
    // 0, or the errno of a failed read (the output would be cut short).
    auto drain = [&](int idx, Fd& fd, std::string& store, const Sink& sink) -> int {
      // Any event leads to a read: at the end of a pipe poll may report POLLHUP without POLLIN,
      // and the read of 0 is what closes `fd` and lets the loop finish. One read per round gives
      // the other streams their turn.
      if (idx < 0 || !fds[idx].revents) return 0;
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r < 0) return errno == EINTR || errno == EAGAIN ? 0 : errno;
      if (r == 0) {
        fd.reset();
        return 0;
      }
      if (sink) {
        sink(std::string_view(buf, static_cast<std::size_t>(r)));
      } else {
        store.append(buf, static_cast<std::size_t>(r));
      }
      return 0;
    };
    int e = drain(idx_out, out, res.out, on_stdout);
    if (!e) e = drain(idx_err, err, res.err, {});
    if (e) {
      failure = SysError{SysError::Stage::Wait, e};
      break;
    }
  }
  in.reset();
  out.reset();
  err.reset();
  if (failure) return std::unexpected(*failure);  // the Child destructor reaps it
  // Both outputs having ended does not mean the child has exited, so this may still block.
  auto code = child.wait();
  if (!code) return std::unexpected(code.error());
  res.code = *code;
  return res;
}

}  // namespace corvalent::process
