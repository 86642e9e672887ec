#include <cstdio>
#include <cstdlib>

#include "agent/serve.hpp"
#include "corvalent/process.hpp"

int main(int argc, char** argv) {
  // A write to a closed pipe fails with an error instead of ending the agent;
  // children get the default back (the process runner resets it).
  corvalent::process::ignore_sigpipe();
  int rc = agent::main(argc, argv);
  std::fflush(nullptr);
  // Detached workers and watchers may still run: leave without running
  // static destructors under them.
  std::_Exit(rc);
}
