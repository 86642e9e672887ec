#include "corvalent/watched.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace corvalent::ssh {

namespace {
std::mutex g_lock;
std::vector<std::pair<std::string, std::string>>& registry() {
  static std::vector<std::pair<std::string, std::string>> r;
  return r;
}
}  // namespace

void add_watched(std::string_view host, std::string_view path) {
  std::lock_guard lock(g_lock);
  auto& r = registry();
  auto hit =
      std::ranges::find_if(r, [&](const auto& e) { return e.first == host && e.second == path; });
  if (hit == r.end()) r.emplace_back(host, path);
}

std::vector<std::string> watched_paths(std::string_view host) {
  std::lock_guard lock(g_lock);
  std::vector<std::string> out;
  for (const auto& [h, p] : registry()) {
    if (h == host) out.push_back(p);
  }
  return out;
}

void forget_watched(std::string_view host) {
  std::lock_guard lock(g_lock);
  std::erase_if(registry(), [&](const auto& e) { return e.first == host; });
}

}  // namespace corvalent::ssh
