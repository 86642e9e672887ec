#pragma once
// Repository watcher: polls a repository and pushes "changed" when its
// fingerprint moves.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/serve.hpp"

namespace agent {

struct GitDirs {
  std::string folder;             // the expanded repository folder
  std::vector<std::string> dirs;  // its own git directory, then the common one
};

GitDirs git_dirs(const std::string& path);

// SipHash-1-3 over the probed git-directory entries (the fixed ones, every
// folder below refs/ and each linked worktree's HEAD) and the status output.
std::uint64_t fingerprint(const std::string& folder, const std::vector<std::string>& dirs);

// Thread body: polls every 2 seconds until `alive` is cleared.
void watch_loop(std::string path, GitDirs where, std::shared_ptr<std::atomic<bool>> alive,
                std::shared_ptr<Out> out, std::uint64_t last);

// The "watch" handler's registration; false when no thread could be started.
bool start_watch(Watches& watches, const std::shared_ptr<Out>& out, const std::string& path);
// The "unwatch" handler's removal.
void stop_watch(Watches& watches, const std::string& path);

}  // namespace agent
