#pragma once
// SSH sessions to the agents on remote hosts: one `ssh` child per host whose
// remote command is `vand-agent serve`, requests matched to replies by id.
// Also the installation of the agent on a host before its first start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/process.hpp"
#include "corvalent/watched.hpp"
#include "vand_wire/records.hpp"
#include "vand_wire/wire.hpp"

namespace corvalent::ssh {

// The desktop's version; the installed agent file carries it in its name.
inline constexpr std::string_view kVersion = "1.0.1";
inline constexpr std::uint32_t kProtocol = vand_wire::kProtocol;
// Under the remote home.
inline constexpr std::string_view kInstallDir = ".corvalent/agent";
// How long a started agent has to answer "hello": one that hasn't by then
// is taken as not answering (the connection itself is bounded by ssh's
// ConnectTimeout).
inline constexpr std::chrono::seconds kHelloLimit{20};

// A value the application fills once at start-up, before the first session.
// Reading before it is set gives nothing; a later `set` keeps the first value.
template <class T>
class Setting {
 public:
  void set(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(mu_);
    if (!value_) value_ = std::move(next);
  }
  // For tests: forget the value so that the next `set` takes.
  void clear() {
    std::lock_guard lock(mu_);
    value_.reset();
  }
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> value_;
};

// Called with the location of a remote repository that changed, or whose
// connection ended. Runs on a session's reader thread, which routes no
// replies meanwhile: it must not block long nor start a session itself.
using ChangeCallback = std::function<void(const std::string& location)>;
// These settings are never destroyed, so that a session's threads can still
// reach them while the program exits.
inline Setting<ChangeCallback>& ON_CHANGE = *new Setting<ChangeCallback>;
// The local folder holding the agent builds "vand-agent-<os>-<arch>".
inline Setting<std::string>& AGENTS_DIR = *new Setting<std::string>;

// The watched remote repositories (add_watched, watched_paths,
// forget_watched) outlive sessions: a new session of the host sends "watch"
// for each again, and an ended connection reports each as changed.

struct Reply {
  vand_wire::Header header;
  std::string body;
};

class Session {
 public:
  // Starts the prepared `ssh` command, its stderr collector and frame reader,
  // and the "hello" handshake. Used by `session`; a failed start leaves no
  // process behind.
  static Result<std::shared_ptr<Session>> spawn(std::string host, process::SpawnOptions command);
  // As above; `answered` tells whether the agent answered "hello" as this
  // build's agent does (protocol 1 and this version), whatever the outcome.
  static Result<std::shared_ptr<Session>> spawn(std::string host, process::SpawnOptions command,
                                                bool& answered);

  // Kills the `ssh` child when the last reference goes.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends one request and blocks until its reply or the end of the
  // connection (no time-out). Failures are Error::Remote; a reply carrying an
  // error text is Error::Io (other). With `cancel`, the wait ends once it is
  // raised (an Error::Remote; the agent's late reply is dropped).
  Result<Reply> request(std::string_view method, vand_wire::Json data, std::string_view body,
                        const process::Cancel* cancel = nullptr);
  const vand_wire::Hello& hello() const { return hello_; }
  const std::string& host() const { return host_; }
  bool alive() const;

  struct Shared;  // state shared with the session's two threads

 private:
  Session(std::string host, process::Child child, std::shared_ptr<Shared> shared);
  // request() that gives up waiting at `deadline`, when there is one.
  Result<Reply> request_until(std::string_view method, vand_wire::Json data, std::string_view body,
                              std::optional<std::chrono::steady_clock::time_point> deadline,
                              const process::Cancel* cancel = nullptr);

  std::string host_;
  vand_wire::Hello hello_;
  std::mutex writer_mu_;
  process::Child child_;
  std::atomic<std::uint64_t> next_id_{1};
  std::shared_ptr<Shared> shared_;
};

// The live session of a host, started (probe, install, start, handshake) when
// there is none or the existing one has died. One start at a time. An
// installed agent that doesn't answer "hello" as this build's agent is
// uploaded once more and started again.
Result<std::shared_ptr<Session>> session(std::string_view host);

// The wait before reconnecting attempt `attempt` (from 0) of a host whose
// connection ended while repositories there were watched: 1, 2, 4, 8, 16,
// then 30 s each time. After the reconnect each watched path is reported as
// changed.
std::chrono::seconds reconnect_delay(unsigned attempt);

// Forgets the host's watched repositories and drops its session.
void disconnect(std::string_view host);

// Every session whose connection is alive, in no particular order.
std::vector<std::pair<std::string, vand_wire::Hello>> connected();

// --- Agent installation ---

// `ssh` with the options every connection uses and the host; the caller
// appends the remote shell line.
process::SpawnOptions command(std::string_view host);

// Runs one shell line on the host; its standard output, or Error.
Result<std::string> run_once(std::string_view host, std::string_view shell_line,
                             const std::optional<std::string>& input = std::nullopt);

// "vand-agent-<os>-<arch>" for a `uname -sm` line, or none.
std::optional<std::string> agent_build(std::string_view system_line);

// The one line of ssh's standard error worth showing.
std::string clean_stderr(std::string_view text);

// "vand-agent-1.0.1".
std::string installed_name();
// "Couldn't copy the agent to {host}:~/.corvalent/agent: {why}." for the
// upload's failure text, a full disk said as such.
std::string copy_failure(std::string_view host, std::string_view why);

// The shell lines of the probe, the upload and the start. The upload writes
// a temporary ".part" file that it removes again when it fails.
std::string probe_line();
std::string upload_line();
std::string start_line();

}  // namespace corvalent::ssh
