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
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace corvalent::instance {

namespace {

Error sys_error(std::string_view what, int err) {
  return Error::io(
      error::IoError::other(fmt::format("{}: {} (os error {})", what, std::strerror(err), err)));
}

// Fills the address; false when the path does not fit.
bool address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads to end of file, giving up after `limit_ms` of silence or 1 MiB.
std::optional<std::string> read_to_end(int fd, int limit_ms) {
  std::string out;
  while (out.size() < (1u << 20)) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, limit_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Hands over to a listening instance: true when it acknowledged.
bool hand_over(const std::string& path, const Handover& h) {
  sockaddr_un addr;
  if (!address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            write_all(fd, encode(h)) && ::shutdown(fd, SHUT_WR) == 0;
  if (ok) {
    auto reply = read_to_end(fd, 10000);
    ok = reply && *reply == "ok";
  }
  ::close(fd);
  return ok;
}

}  // namespace

struct Access {
  static std::unique_ptr<Listener> make(int fd, std::string path) {
    auto l = std::unique_ptr<Listener>(new Listener);
    l->fd_ = fd;
    l->path_ = std::move(path);
    return l;
  }
};

std::string encode(const Handover& h) {
  nlohmann::ordered_json j = {{"argv", h.argv}, {"cwd", h.cwd}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto argv = j.find("argv");
  auto cwd = j.find("cwd");
  if (argv == j.end() || !argv->is_array() || cwd == j.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  Handover h;
  for (const auto& a : *argv) {
    if (!a.is_string()) return std::nullopt;
    h.argv.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

Result<std::string> runtime_folder() {
  std::string folder;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg == '/') {
    folder = std::string(xdg) + "/corvalent-desktop";
  } else {
    folder = fmt::format("/tmp/corvalent-desktop-{}", ::getuid());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(sys_error(folder, errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(sys_error(folder, errno));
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
    return std::unexpected(Error::invalid(fmt::format("{} is too long for a socket.", path)));
  }
  const std::string lock_path = folder + "/instance.lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return std::unexpected(sys_error(lock_path, errno));
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(lock);
      return std::unexpected(sys_error(lock_path, err));
    }
  }
  // Closing the descriptor releases the lock.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};

  if (hand_over(path, handover)) return nullptr;

  ::unlink(path.c_str());  // stale: nobody answered
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(sys_error("socket", errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sys_error(path, err));
  }
  ::chmod(path.c_str(), 0600);
  return Access::make(fd, path);
}

void Listener::serve(std::function<void(Handover)> on_handover) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::jthread([this, on_handover = std::move(on_handover)] {
    while (true) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN) != 0) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(c);
        continue;
      }
      auto text = read_to_end(c, 5000);
      std::optional<Handover> h = text ? decode(*text) : std::nullopt;
      if (h) write_all(c, "ok");
      ::close(c);
      if (h) on_handover(std::move(*h));
    }
  });
}

Listener::~Listener() {
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace corvalent::instance
