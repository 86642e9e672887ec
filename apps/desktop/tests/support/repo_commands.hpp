#pragma once
// A fixture for command tests on one real repository: each call gets the
// repository as its "repo" argument and is answered into memory.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "calls.hpp"
#include "corvalent/testing.hpp"

namespace corvalent::testing {

class RepoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_git();
    // A clock that stands still: the cached history is only ever dropped,
    // never found stale, so a new load means the command dropped it.
    state_ = db_.state([] { return std::chrono::steady_clock::time_point(); });
    app_ = std::make_shared<MemoryHandle>();
    app_->set_state(state_);
  }
  void TearDown() override { app_->set_state(nullptr); }

  Outcome run(const std::string& name, commands::Json args = commands::Json::object()) {
    args["repo"] = r_.str();
    return call(app_, name, std::move(args));
  }
  commands::Json ok(const std::string& name, commands::Json args = commands::Json::object()) {
    auto out = run(name, std::move(args));
    EXPECT_TRUE(out.ok) << name << ": " << out.json;
    return out.value;
  }
  commands::Json error(const std::string& name, commands::Json args = commands::Json::object()) {
    auto out = run(name, std::move(args));
    EXPECT_FALSE(out.ok) << name << ": " << out.json;
    return out.value;
  }

  TestDb db_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<MemoryHandle> app_;
  TestRepo r_;
};

}  // namespace corvalent::testing
