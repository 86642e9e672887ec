#pragma once
// A real sshd on 127.0.0.1 for remote tests: generated host and user keys, a
// free port, the current user allowed in with the key only, and an `ssh`
// wrapper first on PATH that points the client at the test configuration
// (OpenSSH ignores $HOME). The remote side's HOME is a temporary folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvalent/process.hpp"
#include "corvalent/testing.hpp"
#include "test_repo.hpp"

namespace corvalent::testing {

// The build's folder of agent builds.
std::filesystem::path agents_dir();

// Records what the sessions report through ssh::ON_CHANGE while it lives.
class ChangeLog {
 public:
  ChangeLog();
  ~ChangeLog();
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;

  // Waits until `location` was reported `times` times; a failure past the
  // (scaled) bound names what was reported.
  ::testing::AssertionResult wait_for(const std::string& location, int times = 1);
  int count(const std::string& location) const;
  std::vector<std::string> all() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class TestSshd {
 public:
  // A host alias that gets in, and one whose key the server refuses.
  static constexpr const char* kHost = "box";
  static constexpr const char* kRefused = "refused";

  // Starts the server and installs the wrapper; throws std::runtime_error
  // when the server cannot be started.
  TestSshd();
  ~TestSshd();
  TestSshd(const TestSshd&) = delete;
  TestSshd& operator=(const TestSshd&) = delete;

  // A new repository on branch "main" in the remote home, with an identity
  // of its own (the host's git does not see the test's environment).
  std::filesystem::path make_repo(const std::string& name) const;

  // HOME of the remote side.
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The real ssh client and the test client configuration.
  const std::string& real_ssh() const { return real_ssh_; }
  std::filesystem::path client_config() const { return dir() / "ssh_config"; }
  int port() const { return port_; }
  // The remote command line of every `ssh` run so far, in order.
  std::vector<std::string> ssh_calls() const;
  void clear_calls();

 private:
  TempDir dir_;
  std::filesystem::path home_;
  std::string real_ssh_;
  int port_ = 0;
  std::optional<process::Child> sshd_;
  std::optional<PathFirst> path_;
};

}  // namespace corvalent::testing
