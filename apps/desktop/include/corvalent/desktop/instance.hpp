#pragma once
// One running instance per user: the first launch listens on a Unix socket;
// a later launch hands its arguments and working folder over and ends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::instance {

struct Handover {
  std::vector<std::string> argv;
  std::string cwd;
};

// $XDG_RUNTIME_DIR/corvalent-desktop, else /tmp/corvalent-desktop-<uid>;
// created 0700. A folder that is not ours or is open to others is refused.
Result<std::string> runtime_folder();

class Listener {
 public:
  ~Listener();
  // Serves handovers on a thread of its own until destroyed. Connections
  // from another user are dropped unread.
  void serve(std::function<void(Handover)> on_handover);
  const std::string& socket_path() const { return path_; }

 private:
  friend struct Access;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  std::jthread thread_;
};

struct Access;

// Either this process is now the instance (a listener), or the running one
// took `handover` (nothing). Under the folder's lock: a socket nobody
// answers on is stale and replaced.
Result<std::unique_ptr<Listener>> claim(const std::string& folder, const Handover& handover);

// The handover as sent on the socket: {"argv": [...], "cwd": "..."}.
std::string encode(const Handover& h);
std::optional<Handover> decode(std::string_view text);

}  // namespace corvalent::instance
