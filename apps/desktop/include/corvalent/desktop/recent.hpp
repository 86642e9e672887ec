#pragma once
// The repositories the user opened, newest first, in the table `recent` of
// corvalent.db on a connection of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::recent {

struct RecentRepo {
  std::string path;
  std::string name;
  std::int64_t opened_at = 0;  // Unix seconds of the latest opening
  bool operator==(const RecentRepo&) const = default;
};

class Recent {
 public:
  static Result<Recent> open(const std::string& path);

  Recent(Recent&&) noexcept;
  Recent& operator=(Recent&&) noexcept;
  ~Recent();

  // Records an opening now; failures are ignored.
  void touch(std::string_view location, std::string_view name) const;
  // The 20 newest, leaving out local paths that no longer exist.
  std::vector<RecentRepo> list() const;

 private:
  struct Inner;
  explicit Recent(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace corvalent::recent
