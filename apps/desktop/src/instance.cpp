/*
 * Keeps one running instance per user and passes a later launch's arguments and working folder to
 * it. claim() takes a file lock and tries to hand over through a Unix socket; if nobody listens
 * there, it binds the socket itself and returns a Listener, while a null Listener means the
 * handover worked. The Listener's thread answers connections and queues what arrives until serve()
 * supplies a handler. A handover is one JSON object, ended by the sender shutting its writing
 * side, and the answer is a short text ended by closing.
 */
#include "corvalent/desktop/instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace corvalent::instance {

namespace {

constexpr std::string_view kTooLarge = "too large";

Error sys_error(std::string_view what, int err) {
  return Error::io(
      io::Error::other(fmt::format("{}: {} (os error {})", what, std::strerror(err), err)));
}

// Fills the address; false when the path does not fit.
bool address(const std::string& path, sockaddr_un& addr) {
  // Zeroed first, so no stack bytes are left behind the path.
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, the longest path accepted
  // is 107 bytes.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

using Clock = std::chrono::steady_clock;

// What is left of the handover's time, in milliseconds for poll (0 once it
// has run out).
int left_ms(Clock::time_point deadline) {
  // The cast truncates, so 0.9 ms left already counts as 0, which callers treat as out of time.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Sends everything before the deadline; false when the peer stops taking it.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process. MSG_DONTWAIT is needed because the listener's accepted sockets are blocking, and a
    // blocking send would ignore the deadline.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int ms = left_ms(deadline);
      if (ms == 0) return false;
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      continue;
    }
    // A short send is normal: the rest stays in data and goes out on the next turn.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class ReadEnd { Done, Late, TooLarge, Failed };

// Reads to end of file before the deadline and up to `limit` bytes.
ReadEnd read_to_end(int fd, Clock::time_point deadline, std::size_t limit, std::string& out) {
  // Success needs the peer to end its stream. The time left is worked out again each turn, so a
  // steady trickle of bytes does not extend the deadline.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ms = left_ms(deadline);
    if (ms == 0) return ReadEnd::Late;
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ReadEnd::Failed;
    if (r == 0) return ReadEnd::Late;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadEnd::Failed;
    if (n == 0) return ReadEnd::Done;
    // Checked before appending, so out never grows past limit; exactly limit bytes are still
    // accepted.
    if (out.size() + static_cast<std::size_t>(n) > limit) return ReadEnd::TooLarge;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Error refused(std::string message) {
  return Error::invalid(std::move(message));
}

Error not_ours(const std::string& path) {
  return refused(fmt::format("Another user's program holds {}.", path));
}

Error no_answer(const std::string& path) {
  return refused(fmt::format(
      "The running Corvalent didn't answer on {} within {} seconds. Close it, then try again.",
      path, kHandoverTimeout.count()));
}

// Stale lets claim() delete the socket file and take over, so it must be returned only when no
// instance can be listening.
enum class Handed { Yes, Stale };

// Hands over to the listening instance. Stale only when nobody listens (no
// socket, or a refused connection); anything else that fails is an error,
// so a live instance never loses its socket. The whole exchange has one
// deadline.
Result<Handed> hand_over(const std::string& path, const Handover& h) {
  sockaddr_un addr;
  // claim() has already turned down a path that is too long, so this does not happen on that
  // route.
  if (!address(path, addr)) return Handed::Stale;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Handed::Stale;
    return std::unexpected(sys_error(path, errno));
  }
  // The launching side checks whom it talks to before it sends anything:
  // a socket, of this user, not a link to one.
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return std::unexpected(not_ours(path));

  const std::string message = encode(h);
  // Measured on the encoded JSON, where quotes and escapes count, because that is what the
  // listener's own limit applies to.
  if (message.size() > kHandoverLimit) {
    return std::unexpected(refused(fmt::format(
        "The arguments are too long to hand to the running Corvalent ({} bytes, at most {}).",
        message.size(), kHandoverLimit)));
  }
  const auto deadline = Clock::now() + kHandoverTimeout;
  const io::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return std::unexpected(sys_error("socket", errno));
  const int fd = sock.get();
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == ECONNREFUSED) return Handed::Stale;
    if (err == EAGAIN) {
      // A full backlog: the instance is there but busy or frozen; it may
      // still take the connection before the deadline.
      if (left_ms(deadline) == 0) return std::unexpected(no_answer(path));
      ::poll(nullptr, 0, 20);
      continue;
    }
    if (err != EINPROGRESS) return std::unexpected(sys_error(path, err));
    // The connection is still being made: the socket turns writable once the attempt ends, and
    // SO_ERROR then tells how it ended.
    pollfd p{fd, POLLOUT, 0};
    int ms = left_ms(deadline);
    int r = ms == 0 ? 0 : ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::unexpected(no_answer(path));
    int so = 0;
    socklen_t so_len = sizeof so;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &so_len) != 0) so = errno;
    if (so == ECONNREFUSED) return Handed::Stale;
    if (so != 0) return std::unexpected(sys_error(path, so));
    break;
  }
  // The earlier check covered the socket's file; this one covers the process at the other end.
  // Both must pass before the arguments are sent.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    return std::unexpected(not_ours(path));
  }
  // Shutting only the writing side gives the listener its end of file while the reply can still
  // come back. Without it the listener would read until its deadline and never answer.
  if (!write_all(fd, message, deadline) || ::shutdown(fd, SHUT_WR) != 0) {
    return std::unexpected(no_answer(path));
  }
  std::string reply;
  // The known replies are far below 64 bytes, so anything longer is not an answer this code
  // understands.
  switch (read_to_end(fd, deadline, 64, reply)) {
    case ReadEnd::Done:
      break;
    case ReadEnd::Late:
      return std::unexpected(no_answer(path));
    case ReadEnd::TooLarge:
    case ReadEnd::Failed:
      return std::unexpected(
          refused(fmt::format("The running Corvalent on {} gave no answer.", path)));
  }
  if (reply == "ok") return Handed::Yes;
  if (reply == kTooLarge) {
    return std::unexpected(refused(
        fmt::format("The running Corvalent refused the arguments: they are longer than {} bytes.",
                    kHandoverLimit)));
  }
  // Also reached with an empty reply, which is what a listener leaves when it closes on a message
  // it can't decode.
  return std::unexpected(refused(fmt::format("The running Corvalent on {} gave no answer.", path)));
}

}  // namespace

struct Access {
  // A listener that takes handovers from now on.
  static Result<std::unique_ptr<Listener>> make(io::Fd fd, std::string path) {
    // Both members are set before accept() starts the thread that uses fd_. If accept() fails, the
    // Listener's destructor closes the socket and removes its file.
    auto l = std::unique_ptr<Listener>(new Listener);
    l->fd_ = std::move(fd);
    l->path_ = std::move(path);
    TRY(l->accept());
    return l;
  }
};

std::string encode(const Handover& h) {
  nlohmann::ordered_json j = {{"argv", h.argv}, {"cwd", h.cwd}};
  // The replace handler swaps bytes that aren't UTF-8 for the replacement character; the default
  // handler would throw on such an argument or folder name.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode(std::string_view text) {
  // Parsing without exceptions gives a discarded value for malformed text, so bad input from a
  // peer can't throw in the listener's thread.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto argv = j.find("argv");
  auto cwd = j.find("cwd");
  if (argv == j.end() || !argv->is_array() || cwd == j.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  Handover h;
  for (const auto& a : *argv) {
    // One entry that isn't a string rejects the whole message, because dropping it would shift the
    // later arguments. Unknown keys are ignored and an empty argv is accepted.
    if (!a.is_string()) return std::nullopt;
    h.argv.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

Result<std::string> runtime_folder() {
  std::string folder;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is treated like a missing one, since it would name a different folder for
  // each working folder.
  if (xdg != nullptr && *xdg == '/') {
    folder = std::string(xdg) + "/corvalent-desktop";
  } else {
    folder = fmt::format("/tmp/corvalent-desktop-{}", ::getuid());
  }
  // An existing folder is fine at this point; the checks below decide whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(sys_error(folder, errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(sys_error(folder, errno));
  // lstat doesn't follow links, so a link to a folder is refused. The mask covers the group's and
  // others' bits: mode 0750 leaves 050 and is refused, 0700 leaves 0 and passes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(
        Error::invalid(fmt::format("{} is not a private folder of this user.", folder)));
  }
  return folder;
}

Result<std::unique_ptr<Listener>> claim(const std::string& folder, const Handover& handover) {
  const std::string path = folder + "/instance.sock";
  sockaddr_un addr;
  if (!address(path, addr)) {
    return std::unexpected(
        Error::io(io::Error::other(fmt::format("{} is too long for a socket.", path))));
  }
  const std::string lock_path = folder + "/instance.lock";
  // Closing the descriptor, however this ends, releases the lock.
  const io::Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(sys_error(lock_path, errno));
  // The lock spans the handover attempt, the unlink and the bind. Otherwise two launches could
  // both find the socket stale, and the second would delete the one the first had just bound.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(sys_error(lock_path, errno));
  }

  // An error leaves the function here, before the unlink, so a socket whose owner is merely slow
  // stays in place.
  if (TRY(hand_over(path, handover)) == Handed::Yes) return nullptr;

  ::unlink(path.c_str());  // stale: nothing listens there
  // The old file had to go first, because bind fails on a path that already exists.
  io::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::unexpected(sys_error("socket", errno));
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sock.get(), 8) != 0) {
    return std::unexpected(sys_error(path, errno));
  }
  ::chmod(path.c_str(), 0600);
  // Launches that lost the race wait under the lock for this socket: they
  // are answered from now on, while the rest of start-up runs.
  return Access::make(std::move(sock), path);
}

Result<void> Listener::accept() {
  int wake[2];
  // The pipe exists only to wake the thread, which otherwise waits in poll with no time limit. The
  // destructor writes a byte to it.
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(sys_error("pipe", errno));
  wake_read_.reset(wake[0]);
  wake_write_.reset(wake[1]);
  // The thread captures this, so the Listener must stay at one address; make() keeps it on the
  // heap.
  thread_ = std::jthread([this] {
    while (true) {
      pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // Stopping comes before accepting, so connections still in the backlog are left unanswered.
      if (r < 0 || (p[1].revents & POLLIN) != 0) return;
      io::Fd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      const int c = conn.get();
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        continue;
      }
      // One deadline per connection, so a peer that trickles its bytes
      // cannot hold the next launch for longer.
      const auto deadline = Clock::now() + kHandoverTimeout;
      std::string text;
      auto end = read_to_end(c, deadline, kHandoverLimit, text);
      // A message that came late, was too long or doesn't decode leaves h empty, and nothing is
      // queued for it.
      std::optional<Handover> h = end == ReadEnd::Done ? decode(text) : std::nullopt;
      // The answer confirms receipt only: it goes out before any handler has run.
      if (h) write_all(c, "ok", deadline);
      if (end == ReadEnd::TooLarge) write_all(c, kTooLarge, deadline);
      // hand_over() reads until end of file, so closing here lets the other launch finish without
      // waiting for the handler.
      conn.reset();
      if (!h) continue;
      // mu_ guards queued_ and on_handover_. The handler runs on this thread with mu_ held, so it
      // must not call serve(), and while it runs no further connection is answered.
      std::lock_guard lock(mu_);
      if (on_handover_) {
        on_handover_(std::move(*h));
      } else {
        queued_.push_back(std::move(*h));
      }
    }
  });
  return {};
}

void Listener::serve(std::function<void(Handover)> on_handover) {
  // Emptying the queue and setting the handler under one lock keeps arrival order and loses
  // nothing in between. Queued handovers run on the caller's thread, later ones on the listener's.
  std::lock_guard lock(mu_);
  for (auto& h : queued_) on_handover(std::move(h));
  queued_.clear();
  on_handover_ = std::move(on_handover);
}

Listener::~Listener() {
  if (wake_write_) {
    char b = 1;
    (void)!::write(wake_write_.get(), &b, 1);
  }
  // Joined before fd_ is closed, so the thread never polls a closed descriptor. This can wait for
  // an exchange or handler in progress, and destroying the Listener from its own handler would
  // make the thread join itself.
  if (thread_.joinable()) thread_.join();
  if (fd_) {
    fd_.reset();
    ::unlink(path_.c_str());
  }
}

}  // namespace corvalent::instance
