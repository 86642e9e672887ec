/*
 * Runs SQL directly on a SQLite connection that the object owns from constructor to destructor.
 * Both public calls get their statement from prepare, which reports bad SQL as a test failure and
 * returns null, and they finalize it themselves, because sqlite3_close refuses to close a
 * connection that still has statements.
 */
#include "raw_db.hpp"

#include <gtest/gtest.h>

namespace corvalent::testing {

RawDb::RawDb(const std::string& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "open " << path;
  // A statement that meets another connection's lock retries for up to 5000 ms before it gives up
  // as busy.
  sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() {
  sqlite3_close(db_);
}

namespace {

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql,
                      const std::vector<std::optional<std::string>>& params) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return nullptr;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] goes to ?1.
    int n = static_cast<int>(i + 1);
    if (params[i]) {
      sqlite3_bind_text(st, n, params[i]->c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st, n);
    }
  }
  return st;
}

}  // namespace

void RawDb::exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  sqlite3_stmt* st = prepare(db_, sql, params);
  if (!st) return;
  int rc;
  // Rows are discarded, but stepping goes on until the statement has run to its end.
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(st);
}

std::vector<std::string> RawDb::column(const std::string& sql,
                                       const std::vector<std::optional<std::string>>& params) {
  std::vector<std::string> out;
  sqlite3_stmt* st = prepare(db_, sql, params);
  if (!st) return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* t = sqlite3_column_text(st, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace corvalent::testing
