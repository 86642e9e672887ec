#pragma once
// The agent's entry and serve loop, and the two objects every request shares.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace agent {

// Output lock: every frame is written to `fd` while holding `mu`.
struct Out {
  std::mutex mu;
  int fd = 1;
};

// Watcher registry: a watched path, exactly as sent, to its alive flag.
struct Watches {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> alive;
};

// Command line: "serve", "--version"/"-V", or the usage line (status 2).
int main(int argc, char** argv);

// Reads frames from `in_fd` until the input ends or cannot be read, one
// detached worker per request; stops every watcher at the end. Returns 0.
int serve(int in_fd, int out_fd);

}  // namespace agent
