#pragma once
// Direct access to a test database file, for rows the store itself would
// never write and for columns it does not hand out.

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace corvalent::testing {

class RawDb {
 public:
  explicit RawDb(const std::string& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs a statement with text parameters ?1, ?2, ...; fails the test on error.
  void exec(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
  // The first column of every row as text ("NULL" for null).
  std::vector<std::string> column(const std::string& sql,
                                  const std::vector<std::optional<std::string>>& params = {});

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace corvalent::testing
