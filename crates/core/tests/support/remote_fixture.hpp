#pragma once
// The fixture of the tests that work on a repository on the test host.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "corvalent/repo.hpp"
#include "test_sshd.hpp"

namespace corvalent::testing {

// The set-up remote tests share: a running server, the build's agents
// offered for upload, and every session to the test hosts closed at the end.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The location of `path` on the test host: "ssh://box/...".
  static std::string remote(const std::filesystem::path& path);
  // The handle of the repository whose work tree is `path` on the test host.
  static repo::Repo remote_repo(const std::filesystem::path& path);

  std::unique_ptr<TestSshd> sshd_;
};

}  // namespace corvalent::testing
