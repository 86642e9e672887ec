#pragma once
// Named values in a real SQLite file, in the store's table
// app_values (key TEXT PRIMARY KEY, value TEXT).

#include <sqlite3.h>

#include <filesystem>

#include "corvalent/analytics.hpp"

namespace corvalent::testing {

class SqliteValues : public analytics::NamedValues {
 public:
  // Creates the file and the table; with read_only the connection is
  // reopened read-only afterwards, so every write fails.
  explicit SqliteValues(const std::filesystem::path& file, bool read_only = false);
  ~SqliteValues() override;
  SqliteValues(const SqliteValues&) = delete;
  SqliteValues& operator=(const SqliteValues&) = delete;

  std::optional<std::string> value(std::string_view key) override;
  Result<void> set_value(std::string_view key, std::string_view value) override;
  Result<void> delete_value(std::string_view key) override;

 private:
  Result<void> exec(const char* sql, std::string_view a, const std::string_view* b);
  sqlite3* db_ = nullptr;
};

}  // namespace corvalent::testing
