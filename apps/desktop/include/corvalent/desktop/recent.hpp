#pragma once
// The repositories the user opened, newest first, in the table `recent` of
// corvalent.db on a connection of its own.

#include <cstdint>
#include <memory>
#include <mutex>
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

  // An opening recorded when this goes. Until then it holds the list, so
  // that a read of it made meanwhile (the page reads it after an open's
  // reply) waits for the record: the reply need not wait for the write.
  class Touch {
   public:
    Touch(Touch&&) noexcept = default;
    Touch& operator=(Touch&&) = delete;
    ~Touch();

   private:
    friend class Recent;
    Touch(const Recent& recent, std::string location, std::string name);
    const Recent* recent_;
    std::unique_lock<std::mutex> lock_;
    std::string location_;
    std::string name_;
  };
  [[nodiscard]] Touch touch_after(std::string location, std::string name) const;
  // The 20 newest, leaving out local paths that no longer exist.
  std::vector<RecentRepo> list() const;

 private:
  struct Inner;
  // Writes one opening; the caller holds the list's lock.
  void record(std::string_view location, std::string_view name) const;
  explicit Recent(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace corvalent::recent
