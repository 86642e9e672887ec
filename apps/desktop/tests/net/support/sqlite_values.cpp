/*
 * Stores string pairs in one SQLite table over a connection that the constructor opens and the
 * destructor closes. Reading runs its own query, while both kinds of write go through exec, which
 * binds the key as the first parameter and the value, if there is one, as the second. Each
 * statement is finalized before its method returns, so none is left to hold up the final close.
 */
#include "sqlite_values.hpp"

#include <stdexcept>

namespace corvalent::testing {

SqliteValues::SqliteValues(const std::filesystem::path& file, bool read_only) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS app_values (key TEXT PRIMARY KEY, value TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error("couldn't create the test database");
  }
  // The table has to be made over the writable connection first, since a read-only one couldn't
  // create it.
  if (read_only) {
    sqlite3_close(db_);
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error("couldn't reopen the test database");
    }
  }
}

SqliteValues::~SqliteValues() {
  sqlite3_close(db_);
}

// A missing key, a NULL value and a query that can't be prepared all come back as nullopt.
std::optional<std::string> SqliteValues::value(std::string_view key) {
  sqlite3_stmt* st = nullptr;
  std::optional<std::string> out;
  if (sqlite3_prepare_v2(db_, "SELECT value FROM app_values WHERE key = ?1", -1, &st, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      if (text) out = std::string(reinterpret_cast<const char*>(text));
    }
  }
  sqlite3_finalize(st);
  return out;
}

Result<void> SqliteValues::exec(const char* sql, std::string_view a, const std::string_view* b) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    // A null `b` marks a statement with one parameter, as in the delete.
    if (b) sqlite3_bind_text(st, 2, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(st);
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE && rc != SQLITE_OK) {
    return std::unexpected(
        Error::invalid(std::string("Couldn't save settings: ") + sqlite3_errmsg(db_)));
  }
  return {};
}

Result<void> SqliteValues::set_value(std::string_view key, std::string_view value) {
  // Writing a key a second time replaces its value instead of violating the primary key.
  return exec(
      "INSERT INTO app_values (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, &value);
}

Result<void> SqliteValues::delete_value(std::string_view key) {
  return exec("DELETE FROM app_values WHERE key = ?1", key, nullptr);
}

}  // namespace corvalent::testing
