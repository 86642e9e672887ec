#pragma once
// Program runs for the "git" and "exec" methods, and "~" expansion.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vand_wire/records.hpp"

namespace agent {

struct Command {
  std::string program;  // looked up on PATH when it holds no "/"
  std::vector<std::string> args;
  std::string cwd;
  // Applied on top of the agent's environment, in order; a later pair wins.
  std::vector<std::pair<std::string, std::string>> env;
  // The child outlives the agent (corvalent::process::SpawnOptions::lasting):
  // a dropped connection or a killed agent leaves it to finish on its own.
  bool lasting = false;
};

struct RunResult {
  vand_wire::Exit exit;
  std::string out;  // the child's standard output, unchanged
};

// "~" is HOME, "~/rest" is HOME joined with rest; anything else unchanged.
std::string expand(std::string_view path);

// The shell when SHELL is unset or not valid text.
std::string default_shell();

// Runs the command with `input` as its standard input (the null device when
// empty); a child that stops reading it early is no failure. A child that
// cannot be started is an Exit with code -1; only a failure to read its
// output or wait for it is an error.
std::expected<RunResult, std::string> run(Command cmd, std::string input);

}  // namespace agent
