/*
 * Keeps an ssh child per host with an agent running at its far end, and exchanges numbered
 * requests and replies with it over stdin and stdout. session() returns the live one or starts it:
 * probe the host, upload the agent if needed, then a hello that must match this build. Two
 * detached threads serve a session, one handing replies to waiting callers through Shared, one
 * gathering stderr. When the connection ends, the reader fails the waiting requests, reports the
 * watched paths as changed and starts the retries.
 */
#include "corvalent/session.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "corvalent/fd.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::ssh {

// ---------------------------------------------------------------------------
// Locations

namespace {

// Runs on the thread that noticed the change, the reader's or the reconnecting one, not on the
// thread that asked for the watch.
void notify_change(const std::string& loc) {
  auto callback = ON_CHANGE.get();
  if (!callback || !*callback) return;
  try {
    (*callback)(loc);
  } catch (...) {
    // A failing notifier must not take the reader thread (and the program)
    // down with it.
  }
}

Error closed_error(const std::string& host) {
  return Error::remote(host, fmt::format("The connection to {} closed.", host));
}

// Carries exactly one value from the reader to the waiting caller: a reply,
// or the connection's end text.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  // Set under mu together with the result. The waits test it, so a delivery made before the caller
  // starts waiting isn't lost, and a spurious wakeup isn't taken for an answer.
  bool done = false;
  std::optional<vand_wire::Frame> reply;
  // Becomes the caller's error message when reply is empty.
  std::string end_text;

  void deliver_reply(vand_wire::Frame frame) {
    std::lock_guard lock(mu);
    reply = std::move(frame);
    done = true;
    cv.notify_one();
  }
  void deliver_end(std::string text) {
    std::lock_guard lock(mu);
    end_text = std::move(text);
    done = true;
    cv.notify_one();
  }
};

}  // namespace

// The state a session has in common with its two detached threads. Each holds it by shared_ptr, so
// it lasts until the last of them is done, even when the Session is destroyed first.
struct Session::Shared {
  explicit Shared(std::string h) : host(std::move(h)) {}
  const std::string host;
  // A quick check without a lock. The decision that counts for a new request is ended, read under
  // pending_mu.
  std::atomic<bool> alive{true};

  std::mutex pending_mu;
  // Requests waiting for an answer, by id. The reader removes an entry when it delivers to it; the
  // caller removes its own after a failed write, a cancel or a timeout.
  std::map<std::uint64_t, std::shared_ptr<Slot>> pending;
  // Set by the reader, under pending_mu, once it has failed every waiting
  // request; a request registering after that would never be answered.
  bool ended = false;

  std::mutex stderr_mu;
  std::condition_variable stderr_cv;
  bool stderr_done = false;
  std::string stderr_text;
};

namespace {

using Shared = Session::Shared;

// Reads until the end, so that ssh can't block on a full stderr pipe, and publishes the text in
// one step when nothing more can come.
void collect_stderr(std::shared_ptr<Shared> shared, io::Fd fd) {
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end, or a failure: keep what was read
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  fd.reset();
  // Text that isn't UTF-8 is dropped whole; clean_stderr then supplies its general message.
  if (!text::is_valid_utf8(bytes)) bytes.clear();
  std::lock_guard lock(shared->stderr_mu);
  shared->stderr_text = std::move(bytes);
  shared->stderr_done = true;
  shared->stderr_cv.notify_all();
}

void route_frames(Shared& shared, int fd) {
  vand_wire::Reader reader(fd);
  for (;;) {
    auto frame = vand_wire::read_frame(reader);
    // An end of input, a read error, an oversized length or an unreadable
    // header all end the connection the same way.
    if (!frame || !*frame) break;
    vand_wire::Frame& f = **frame;
    // A frame with an id answers a request; id 0 marks a notice the agent sends by itself, of
    // which only changed paths are handled.
    if (f.header.id != 0) {
      std::lock_guard lock(shared.pending_mu);
      auto it = shared.pending.find(f.header.id);
      // An id that is no longer pending belongs to a caller that gave up, and its reply is
      // dropped.
      if (it != shared.pending.end()) {
        auto slot = std::move(it->second);
        shared.pending.erase(it);
        slot->deliver_reply(std::move(f));
      }
      continue;
    }
    if (f.header.method != vand_wire::method::kChanged) continue;
    auto changed = vand_wire::from_json<vand_wire::Changed>(f.header.data);
    if (changed) notify_change(location(shared.host, changed->path));
  }
}

void reconnect_later(const std::string& host);

// The reader thread's whole life: route frames until the connection ends, then wind it down. The
// order matters: alive goes false first, so that find_live stops handing out this session before
// the callers waiting on it wake and try again.
void read_frames(std::shared_ptr<Shared> shared, io::Fd fd) {
  try {
    route_frames(*shared, fd.get());
  } catch (...) {
    // Out of memory for a large frame ends the connection like a bad frame.
  }
  fd.reset();

  shared->alive.store(false);
  std::string end_text;
  {
    // Give the stderr collector a moment to store ssh's last words.
    std::unique_lock lock(shared->stderr_mu);
    // The wait has a limit because stderr may stay open after stdout has ended; the callers then
    // get the general message.
    shared->stderr_cv.wait_for(lock, std::chrono::milliseconds(50),
                               [&] { return shared->stderr_done; });
    end_text = clean_stderr(shared->stderr_text);
  }
  {
    // Setting ended and failing the waiting requests under one lock leaves no gap: a request
    // registers before this and gets the end text, or comes after it and sees ended.
    std::lock_guard lock(shared->pending_mu);
    shared->ended = true;
    for (auto& [id, slot] : shared->pending) slot->deliver_end(end_text);
    shared->pending.clear();
  }
  for (const auto& path : watched_paths(shared->host)) {
    notify_change(location(shared->host, path));
  }
  reconnect_later(shared->host);
}

}  // namespace

// ---------------------------------------------------------------------------
// Session

Session::Session(std::string host, process::Child child, std::shared_ptr<Shared> shared)
    : host_(std::move(host)), child_(std::move(child)), shared_(std::move(shared)) {}

// The kill comes before the wait, which could otherwise hang on an ssh that doesn't exit. Once ssh
// is gone its output ends, and the detached reader leaves its loop by itself.
Session::~Session() {
  std::lock_guard lock(writer_mu_);
  child_.kill(SIGKILL);
  child_.close_stdin();
  if (child_.pid() > 0) (void)child_.wait();
}

bool Session::alive() const {
  return shared_->alive.load();
}

Result<std::shared_ptr<Session>> Session::spawn(std::string host, process::SpawnOptions command) {
  bool answered = false;
  return spawn(std::move(host), std::move(command), answered);
}

// Starts the child and its threads, then says hello. answered becomes true once protocol and
// version match, even if the call then fails because the host has no git; session() uses it to
// tell a wrong agent, worth uploading again, from a host problem that an upload won't cure.
Result<std::shared_ptr<Session>> Session::spawn(std::string host, process::SpawnOptions command,
                                                bool& answered) {
  answered = false;
  // A write to an ssh that has gone must fail, not end the program.
  process::ignore_sigpipe();

  command.in = process::Stdio::Pipe;
  command.out = process::Stdio::Pipe;
  command.err = process::Stdio::Pipe;
  auto started = process::Child::spawn(command);
  if (!started) {
    return std::unexpected(Error::remote(
        host,
        fmt::format("couldn't run ssh: {}", io::Error::from_errno(started.error().err).message())));
  }
  process::Child child = std::move(*started);
  // The threads own the two output descriptors from here on and close them; stdin stays with the
  // child for request_until to write to.
  io::Fd out_fd(child.release_stdout());
  io::Fd err_fd(child.release_stderr());
  auto shared = std::make_shared<Shared>(host);

  try {
    std::thread(collect_stderr, shared, std::move(err_fd)).detach();
    std::thread(read_frames, shared, std::move(out_fd)).detach();
  } catch (const std::system_error& e) {
    // The descriptors not handed to a thread close here; the child is killed
    // and reaped by its destructor.
    return std::unexpected(Error::remote(host, fmt::format("couldn't run ssh: {}", e.what())));
  }

  std::shared_ptr<Session> s(new Session(host, std::move(child), shared));
  // The hello has a deadline because whatever runs at the other end may never speak the protocol,
  // while later requests may rightly take long.
  auto reply = TRY(s->request_until(vand_wire::method::kHello, nullptr, {},
                                    std::chrono::steady_clock::now() + kHelloLimit));
  auto hello = vand_wire::from_json<vand_wire::Hello>(reply.header.data);
  if (!hello) return std::unexpected(Error::json(hello.error()));
  if (hello->protocol != kProtocol) {
    return std::unexpected(Error::remote(
        host, fmt::format("vand-agent {} on {} speaks protocol {}, Corvalent {} needs {}.",
                          hello->version, host, hello->protocol, kVersion, kProtocol)));
  }
  if (hello->version != kVersion) {
    return std::unexpected(
        Error::remote(host, fmt::format("vand-agent {} on {} isn't the version Corvalent {} needs.",
                                        hello->version, host, kVersion)));
  }
  answered = true;
  if (!hello->git) {
    return std::unexpected(Error::remote(
        host, fmt::format("Git isn't installed on {}. Install it there and try again.", host)));
  }
  s->hello_ = std::move(*hello);
  return s;
}

// Waits without a time limit, but not past the connection: when that ends, the reader fails the
// request.
Result<Reply> Session::request(std::string_view method, vand_wire::Json data, std::string_view body,
                               const process::Cancel* cancel) {
  return request_until(method, std::move(data), body, std::nullopt, cancel);
}

// Registers a slot, writes the frame, then waits for the reader to fill the slot. Registering
// comes first, since a reply that beat it would find no slot and be dropped. When cancel is given,
// the deadline isn't looked at.
Result<Reply> Session::request_until(std::string_view method, vand_wire::Json data,
                                     std::string_view body,
                                     std::optional<std::chrono::steady_clock::time_point> deadline,
                                     const process::Cancel* cancel) {
  if (!shared_->alive.load()) return std::unexpected(closed_error(host_));
  std::uint64_t id = next_id_.fetch_add(1);
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(shared_->pending_mu);
    if (shared_->ended) return std::unexpected(closed_error(host_));
    shared_->pending.emplace(id, slot);
  }

  vand_wire::Header header;
  header.id = id;
  header.method = std::string(method);
  header.data = std::move(data);
  vand_wire::Result<void> written;
  {
    // Requests come from several threads; the lock keeps their frames from mixing in the pipe.
    std::lock_guard lock(writer_mu_);
    written = vand_wire::write_frame(child_.stdin_fd(), header, body);
  }
  if (!written) {
    {
      // Nobody will wait on this slot any more, so it mustn't stay in the map.
      std::lock_guard lock(shared_->pending_mu);
      shared_->pending.erase(id);
    }
    return std::unexpected(Error::remote(
        host_, fmt::format("The connection to {} closed: {}", host_, written.error().message())));
  }

  std::unique_lock lock(slot->mu);
  if (cancel) {
    // Looked at between short waits: the flag has no way to wake this one.
    while (!slot->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return slot->done; })) {
      if (!cancel->raised()) continue;
      // The reader takes pending_mu first and then the slot's mutex to deliver. Taking them here
      // in the opposite order could deadlock, so the slot is let go first.
      lock.unlock();
      std::lock_guard pending(shared_->pending_mu);
      shared_->pending.erase(id);
      return std::unexpected(Error::remote(host_, "The request was cancelled."));
    }
  } else if (!deadline) {
    slot->cv.wait(lock, [&] { return slot->done; });
  } else if (!slot->cv.wait_until(lock, *deadline, [&] { return slot->done; })) {
    // Let go for the same lock order as in the cancel branch. After the erase the reader can't
    // find the slot, so done no longer changes and the check below is final.
    lock.unlock();
    {
      std::lock_guard pending(shared_->pending_mu);
      shared_->pending.erase(id);
    }
    lock.lock();
    // The reply may have come meanwhile.
    if (!slot->done) {
      return std::unexpected(
          Error::remote(host_, fmt::format("nothing came back within {} s.", kHelloLimit.count())));
    }
  }
  // Done without a reply means the connection ended. An error inside a reply is different: the
  // agent is alive and the operation itself failed, hence an io error.
  if (!slot->reply) return std::unexpected(Error::remote(host_, std::move(slot->end_text)));
  vand_wire::Frame& f = *slot->reply;
  if (f.header.error) return std::unexpected(Error::io(io::Error::other(*f.header.error)));
  return Reply{std::move(f.header), std::move(f.body)};
}

// ---------------------------------------------------------------------------
// The session map

namespace {

// The upload line's exit when a folder stands at the installed name.
constexpr int kFolderInTheWay = 3;

// Never destroyed: sessions outlive the program's static objects and their
// `ssh` children end when our end of their input closes at exit.
std::shared_mutex& sessions_mu() {
  static auto* mu = new std::shared_mutex;
  return *mu;
}
// The transparent std::less<> lets a string_view be looked up without building a string.
std::map<std::string, std::shared_ptr<Session>, std::less<>>& sessions() {
  static auto* map = new std::map<std::string, std::shared_ptr<Session>, std::less<>>;
  return *map;
}
// Held for a whole session start: one start at a time, for all hosts.
std::mutex& connect_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

// The returned pointer keeps the session usable even if it leaves the map meanwhile. A dead
// session counts as none and stays in the map until session() replaces it or disconnect() removes
// it.
std::shared_ptr<Session> find_live(std::string_view host) {
  std::shared_lock lock(sessions_mu());
  auto it = sessions().find(host);
  if (it != sessions().end() && it->second->alive()) return it->second;
  return nullptr;
}

// Picks the agent file by the host's uname output, reads it from AGENTS_DIR and feeds it to
// upload_line() over ssh's stdin.
Result<void> install(std::string_view host, std::string_view system_line) {
  auto build = agent_build(system_line);
  if (!build) {
    return std::unexpected(Error::remote(
        std::string(host),
        fmt::format("Corvalent can't open repositories on {} ({}): it supports Linux and macOS "
                    "on x86_64 and ARM.",
                    host, system_line)));
  }
  auto dir = AGENTS_DIR.get();
  if (!dir) {
    return std::unexpected(
        Error::remote(std::string(host), "This build of Corvalent has no remote helpers."));
  }
  std::optional<std::string> bytes;
  std::string path = *dir + "/" + *build;
  if (io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); fd) {
    if (auto all = process::read_all(fd.get())) bytes = std::move(*all);
  }
  if (!bytes) {
    return std::unexpected(Error::remote(
        std::string(host), fmt::format("This build of Corvalent is missing {}.", *build)));
  }
  // The remote side stops reading when it fails; its exit and words tell why.
  auto opts = command(host);
  opts.args.emplace_back(upload_line());
  opts.stdin_may_close = true;
  auto res = process::run(std::move(opts), bytes);
  if (!res) {
    auto io = io::Error::from_errno(res.error().err);
    if (res.error().stage == process::SysError::Stage::Start) {
      return std::unexpected(
          Error::remote(std::string(host), fmt::format("couldn't run ssh: {}", io.message())));
    }
    return std::unexpected(Error::io(std::move(io)));
  }
  if (res->code == 0) return {};
  if (res->code == kFolderInTheWay) {
    // mv would put the upload inside that folder rather than in its place.
    return std::unexpected(Error::remote(
        std::string(host),
        fmt::format("Couldn't install the agent on {0}: {0}:~/{1}/{2} is a folder. Move it away "
                    "or remove it there, then try again.",
                    host, kInstallDir, installed_name())));
  }
  std::string why = clean_stderr(text::lossy_utf8(res->err));
  // ssh exits with 255 for its own failures, such as no connection; other codes come from the
  // remote command.
  if (res->code == 255) {
    return std::unexpected(
        Error::remote(std::string(host), fmt::format("Couldn't connect to {}: {}", host, why)));
  }
  return std::unexpected(Error::remote(std::string(host), copy_failure(host, why)));
}

// The agent the host was started with didn't answer as this build's agent:
// the error names its file there.
Error not_answering(std::string_view host, const Error& why) {
  return Error::remote(std::string(host),
                       fmt::format("The agent {}:~/{}/{} doesn't answer: {}", host, kInstallDir,
                                   installed_name(), why.message()));
}

Result<std::shared_ptr<Session>> start_agent(std::string_view host, bool& answered) {
  auto cmd = command(host);
  cmd.args.push_back(start_line());
  return Session::spawn(std::string(host), std::move(cmd), answered);
}

}  // namespace

// Looks first without connect_mu, so that a host already connected doesn't wait for another host's
// slow start.
Result<std::shared_ptr<Session>> session(std::string_view host) {
  if (auto live = find_live(host)) return live;
  std::lock_guard connect(connect_mu());
  // Another caller may have connected this host while this one waited for the lock.
  if (auto live = find_live(host)) return live;

  // A good probe gives two lines, such as "Linux x86_64" and "present".
  auto probe = TRY(run_once(host, probe_line()));
  auto lines = text::lines(probe);
  std::string_view system_line = lines.empty() ? std::string_view{} : lines[0];
  bool present = lines.size() > 1 && lines[1] == "present";
  if (!present) {
    TRY(install(host, system_line));
  }

  bool answered = false;
  auto started = start_agent(host, answered);
  // Only a copy found on the host is replaced; one uploaded a moment ago would fail the same way
  // again. An agent that answered is the right one, so its error is passed on as it is.
  if (!started && !answered && present) {
    // What is installed under this build's name isn't its agent (damaged,
    // replaced, another build): it is uploaded once more.
    TRY(install(host, system_line));
    started = start_agent(host, answered);
  }
  if (!started && !answered) return std::unexpected(not_answering(host, started.error()));
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<Session> s = std::move(*started);

  std::shared_ptr<Session> replaced;
  {
    std::unique_lock lock(sessions_mu());
    auto& entry = sessions()[std::string(host)];
    replaced = std::exchange(entry, s);
  }
  replaced.reset();  // a dead session of the host, killed outside the lock

  // The new agent process knows none of the earlier watches, so each is requested again. A watch
  // that fails doesn't fail the session.
  for (const auto& path : watched_paths(host)) {
    (void)s->request(vand_wire::method::kWatch,
                     vand_wire::to_json(vand_wire::PathParams{path, false}), {});
  }
  return s;
}

// The watched paths go first: the reader of the ended session and a running retry both look at
// them, and with none left they don't reconnect.
void disconnect(std::string_view host) {
  forget_watched(host);
  std::shared_ptr<Session> removed;
  {
    std::unique_lock lock(sessions_mu());
    auto it = sessions().find(host);
    if (it == sessions().end()) return;
    // Moved out so that the destructor, which waits for the child, runs after the map's lock is
    // released. A caller still holding the session keeps it running until it lets go.
    removed = std::move(it->second);
    sessions().erase(it);
  }
}

std::vector<std::pair<std::string, vand_wire::Hello>> connected() {
  std::vector<std::pair<std::string, vand_wire::Hello>> out;
  std::shared_lock lock(sessions_mu());
  for (const auto& [host, s] : sessions()) {
    if (s->alive()) out.emplace_back(host, s->hello());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Agent installation

process::SpawnOptions command(std::string_view host) {
  process::SpawnOptions opts;
  opts.program = "ssh";
  // No one can answer a prompt here, so BatchMode makes ssh fail instead of asking. A silent link
  // is given up after about 3 × 15 = 45 s, which ends the output and wakes the waiting requests.
  // The -- keeps a host that begins with a dash from being read as an option, and callers append
  // the remote line after the host.
  opts.args = {"-T",
               "-o",
               "BatchMode=yes",
               "-o",
               "ConnectTimeout=10",
               "-o",
               "ServerAliveInterval=15",
               "-o",
               "ServerAliveCountMax=3",
               "--",
               std::string(host)};
  return opts;
}

// Runs one shell line through an ssh of its own, so it works before an agent is there. A non-zero
// exit is an error carrying the last useful stderr line.
Result<std::string> run_once(std::string_view host, std::string_view shell_line,
                             const std::optional<std::string>& input) {
  auto opts = command(host);
  opts.args.emplace_back(shell_line);
  auto res = process::run(std::move(opts), input);
  if (!res) {
    const auto& e = res.error();
    auto io = io::Error::from_errno(e.err);
    if (e.stage == process::SysError::Stage::Start) {
      return std::unexpected(
          Error::remote(std::string(host), fmt::format("couldn't run ssh: {}", io.message())));
    }
    return std::unexpected(Error::io(std::move(io)));
  }
  if (res->code == 0) return text::lossy_utf8(res->out);
  std::string why = clean_stderr(text::lossy_utf8(res->err));
  if (res->code == 255) {
    return std::unexpected(
        Error::remote(std::string(host), fmt::format("Couldn't connect to {}: {}", host, why)));
  }
  return std::unexpected(Error::remote(std::string(host), std::move(why)));
}

// Maps uname -sm output to the agent's file name: "Darwin arm64" gives vand-agent-macos-aarch64.
// Words after the second are ignored, and an unknown system or processor gives nullopt.
std::optional<std::string> agent_build(std::string_view system_line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (i < system_line.size() && words.size() < 2) {
    while (i < system_line.size() && space(system_line[i])) ++i;
    std::size_t start = i;
    while (i < system_line.size() && !space(system_line[i])) ++i;
    if (i > start) words.push_back(system_line.substr(start, i - start));
  }
  if (words.size() < 2) return std::nullopt;
  std::string_view os;
  if (words[0] == "Linux") {
    os = "linux";
  } else if (words[0] == "Darwin") {
    os = "macos";
  } else {
    return std::nullopt;
  }
  std::string_view arch;
  if (words[1] == "x86_64" || words[1] == "amd64") {
    arch = "x86_64";
  } else if (words[1] == "aarch64" || words[1] == "arm64") {
    arch = "aarch64";
  } else {
    return std::nullopt;
  }
  return fmt::format("vand-agent-{}-{}", os, arch);
}

// Keeps the last line that isn't blank or a host key notice, as the reason usually comes last. The
// result is never empty.
std::string clean_stderr(std::string_view text) {
  std::string last;
  for (std::string_view line : text::split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (line.empty() || line.starts_with("Warning: Permanently added")) continue;
    last = std::string(line);
  }
  if (last.empty()) return "The connection closed.";
  return last;
}

// The version in the name lets agents of different versions lie side by side on a host.
std::string installed_name() {
  return fmt::format("vand-agent-{}", kVersion);
}

// Both outcomes echo a word and exit 0, so a missing agent isn't taken for a failed run. The sh -c
// wrapper makes the line independent of the syntax of the account's login shell.
std::string probe_line() {
  return fmt::format("sh -c 'uname -sm; test -x \"$HOME/{0}/{1}\" && echo present || echo missing'",
                     kInstallDir, installed_name());
}

// The upload goes to a .part file that is renamed only when complete and executable, so the final
// name never holds half an agent; if a step fails, the .part is removed. The exit 3 must stay
// equal to kFolderInTheWay. Doubled braces are fmt's escape for single ones.
std::string upload_line() {
  return fmt::format(
      "sh -c 'mkdir -p \"$HOME/{0}\" && {{ test ! -d \"$HOME/{0}/{1}\" || exit 3; }} && "
      "{{ cat > \"$HOME/{0}/.{1}.part\" && chmod 755 "
      "\"$HOME/{0}/.{1}.part\" && mv \"$HOME/{0}/.{1}.part\" \"$HOME/{0}/{1}\" || "
      "{{ rm -f \"$HOME/{0}/.{1}.part\"; exit 1; }}; }}'",
      kInstallDir, installed_name());
}

std::string copy_failure(std::string_view host, std::string_view why) {
  std::string text(why);
  // strerror(ENOSPC), as cat and the shell print it.
  if (text.find("No space left on device") != std::string::npos) {
    text = "no space left on the device";
  }
  if (!text.empty() && text.back() != '.') text += '.';
  return fmt::format("Couldn't copy the agent to {}:~/{}: {}", host, kInstallDir, text);
}

std::string start_line() {
  return fmt::format("\"$HOME/{}/{}\" serve", kInstallDir, installed_name());
}

// Attempts 0 to 4 give 1, 2, 4, 8 and 16 s, later ones 30 s. The limit also keeps the shift in
// range, as the attempts have no upper bound.
std::chrono::seconds reconnect_delay(unsigned attempt) {
  return std::chrono::seconds(attempt >= 5 ? 30 : 1u << attempt);
}

namespace {

// A host whose watched repositories lost their connection gets it back by
// itself: tries after 1, 2, 4 … 30 s while paths are watched there and no
// other use has reconnected, then reports each path as changed so that what
// shows it refreshes.
void reconnect_later(const std::string& host) {
  if (watched_paths(host).empty()) return;
  try {
    // host is captured by value, since the caller's string may be gone while the thread still
    // sleeps.
    std::thread([host] {
      for (unsigned attempt = 0;; ++attempt) {
        std::this_thread::sleep_for(reconnect_delay(attempt));
        // Looked at again after each sleep, so a disconnect in the meantime ends the retries.
        if (watched_paths(host).empty()) return;
        if (find_live(host)) return;  // another use reconnected and refreshed
        if (session(host)) break;
      }
      for (const auto& path : watched_paths(host)) notify_change(location(host, path));
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the next use reconnects.
  }
}

}  // namespace

}  // namespace corvalent::ssh
