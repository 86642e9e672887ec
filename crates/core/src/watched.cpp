/*
 * Keeps one process-wide list of host and path pairs, in the order they were added. Adding,
 * reading and forgetting each hold the same mutex for the whole call, and reading hands back
 * copies, so a caller never holds a reference into the list after the lock is gone.
 */
#include "corvalent/watched.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace corvalent::ssh {

namespace {
// Never destroyed: session threads may still read it while the program exits.
std::mutex& lock_of() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::pair<std::string, std::string>>& registry() {
  static auto* r = new std::vector<std::pair<std::string, std::string>>;
  return *r;
}
}  // namespace

void add_watched(std::string_view host, std::string_view path) {
  std::lock_guard lock(lock_of());
  auto& r = registry();
  auto hit =
      std::ranges::find_if(r, [&](const auto& e) { return e.first == host && e.second == path; });
  // A pair already listed is left where it is, so a path comes back once per host.
  if (hit == r.end()) r.emplace_back(host, path);
}

std::vector<std::string> watched_paths(std::string_view host) {
  std::lock_guard lock(lock_of());
  std::vector<std::string> out;
  for (const auto& [h, p] : registry()) {
    if (h == host) out.push_back(p);
  }
  return out;
}

void forget_watched(std::string_view host) {
  std::lock_guard lock(lock_of());
  std::erase_if(registry(), [&](const auto& e) { return e.first == host; });
}

}  // namespace corvalent::ssh
