#pragma once
// One running instance per user: the first launch listens on a Unix socket;
// a later launch hands its arguments and working folder over and ends.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/fd.hpp"

namespace corvalent::instance {

// The whole handover (connect, send, answer) ends within this time.
inline constexpr std::chrono::seconds kHandoverTimeout{5};
// The largest handover a listener takes: far above any argument list the
// system passes to a program. A larger one is refused with an answer.
inline constexpr std::size_t kHandoverLimit = std::size_t{64} << 20;

struct Handover {
  std::vector<std::string> argv;
  std::string cwd;
};

// $XDG_RUNTIME_DIR/corvalent-desktop, else /tmp/corvalent-desktop-<uid>;
// created 0700. A folder that is not ours or is open to others is refused.
Result<std::string> runtime_folder();

// Takes handovers on a thread of its own from the moment it is made until
// it is destroyed: each launch is answered at once, and its handover is kept
// until `serve` names who takes it. Connections from another user are
// dropped unread.
class Listener {
 public:
  ~Listener();
  // Hands the kept handovers, then every later one, to `on_handover`, in the
  // order they came. It runs on the listener's thread (the kept ones on the
  // caller's) and must return soon: the next launch waits for it.
  void serve(std::function<void(Handover)> on_handover);
  const std::string& socket_path() const { return path_; }

 private:
  friend struct Access;
  Result<void> accept();

  io::Fd fd_;
  // The pipe that tells the serving thread to stop.
  io::Fd wake_read_, wake_write_;
  std::string path_;
  std::mutex mu_;  // guards the two below
  std::vector<Handover> queued_;
  std::function<void(Handover)> on_handover_;
  std::jthread thread_;
};

struct Access;

// Either this process is now the instance (a listener), or the running one
// took `handover` (nothing). Under the folder's lock: only a socket nobody
// listens on (no file, or a refused connection) is stale and replaced.
// Before it sends anything the launch checks that the socket file (never a
// link) and the listening process are this user's. An Invalid error means
// the launch must end: another user's socket, an instance that did not
// answer in kHandoverTimeout, or arguments it refused. Other errors only
// mean that no single instance can be had.
Result<std::unique_ptr<Listener>> claim(const std::string& folder, const Handover& handover);

// The handover as sent on the socket: {"argv": [...], "cwd": "..."}.
std::string encode(const Handover& h);
std::optional<Handover> decode(std::string_view text);

}  // namespace corvalent::instance
