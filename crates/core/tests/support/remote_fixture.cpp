/*
 * Each test gets its own ssh server; teardown closes the sessions to both test hosts while that
 * server still runs, then clears the agents folder and stops the server last.
 */
#include "remote_fixture.hpp"

#include "corvalent/session.hpp"

namespace corvalent::testing {

namespace fs = std::filesystem;

void RemoteTest::SetUp() {
  sshd_ = std::make_unique<TestSshd>();
  ssh::AGENTS_DIR.set(agents_dir().string());
}

void RemoteTest::TearDown() {
  ssh::disconnect(TestSshd::kHost);
  ssh::disconnect(TestSshd::kRefused);
  ssh::AGENTS_DIR.clear();
  sshd_.reset();
}

std::string RemoteTest::remote(const fs::path& path) {
  return std::string("ssh://") + TestSshd::kHost + path.string();
}

repo::Repo RemoteTest::remote_repo(const fs::path& path) {
  std::string loc = remote(path);
  return {loc, loc + "/.git"};
}

}  // namespace corvalent::testing
