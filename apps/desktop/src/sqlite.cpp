/*
 * Wraps SQLite's C calls so that handles are freed by their owners and failures come back as
 * values. A Db opens the connection, Stmt::prepare compiles against it, and bind, step and the
 * column readers follow in that order. Messages are copied out before a handle is closed or
 * finalized, since SQLite owns them. open_error() translates a Failure for the rest of the
 * program.
 */
#include "sqlite.hpp"

#include <cerrno>

#include "corvalent/text.hpp"

namespace corvalent::sqlite {

Result<Db> Db::open(const std::string& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed.
    // Without one, the text comes from the code.
    Failure f{db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc};
    sqlite3_close(db);
    return std::unexpected(f);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Db(db);
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    // The old connection is closed first, and o is emptied so that its destructor doesn't close
    // this one.
    sqlite3_close(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Db::~Db() {
  // Statements must be finalized before this: sqlite3_close refuses a connection that still has
  // some.
  sqlite3_close(db_);
}

Result<void> Db::exec(const char* sql) {
  char* err = nullptr;
  if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
    Failure f{err ? err : message(), sqlite3_extended_errcode(db_)};
    sqlite3_free(err);
    return std::unexpected(f);
  }
  return {};
}

Result<void> Db::check() {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(Failure{message(), sqlite3_extended_errcode(db_)});
  }
  rc = sqlite3_step(st);
  // A sound database gives the single row "ok"; a damaged one rows that
  // describe the damage, or an error of its own.
  bool sound = rc == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr &&
               std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
  // The default covers a check that ran but didn't answer "ok"; a failed step replaces it with its
  // own error.
  Failure f{sqlite3_errstr(SQLITE_CORRUPT), SQLITE_CORRUPT};
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) f = Failure{message(), sqlite3_extended_errcode(db_)};
  sqlite3_finalize(st);
  if (sound) return {};
  return std::unexpected(f);
}

std::string Db::message() const {
  return sqlite3_errmsg(db_);
}

Result<Stmt> Stmt::prepare(const Db& db, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db.raw(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  // Empty SQL or a lone comment gives SQLITE_OK but no statement, which counts as a failure here.
  if (rc != SQLITE_OK || !st) {
    sqlite3_finalize(st);
    return std::unexpected(Failure{db.message(), sqlite3_extended_errcode(db.raw())});
  }
  return Stmt(st, db.raw());
}

Stmt::~Stmt() {
  sqlite3_finalize(st_);
}

Failure Stmt::failure() const {
  return Failure{sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)};
}

Result<void> Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before the
  // statement runs.
  if (sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return std::unexpected(failure());
  }
  return {};
}

Result<void> Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(st_, index, value) != SQLITE_OK) return std::unexpected(failure());
  return {};
}

Result<void> Stmt::bind_null(int index) {
  if (sqlite3_bind_null(st_, index) != SQLITE_OK) return std::unexpected(failure());
  return {};
}

Result<void> Stmt::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Step Stmt::step() {
  switch (sqlite3_step(st_)) {
    case SQLITE_ROW:
      return Step::Row;
    case SQLITE_DONE:
      return Step::Done;
    default:
      return Step::Failed;
  }
}

Result<void> Stmt::run() {
  for (;;) {
    switch (step()) {
      case Step::Row:
        continue;
      case Step::Done:
        return {};
      case Step::Failed:
        return std::unexpected(failure());
    }
  }
}

std::optional<std::string> Stmt::text(int column) const {
  // The type is read first because sqlite3_column_text can convert the value. A number is thus
  // refused, not turned into text.
  if (sqlite3_column_type(st_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
  // The byte count is asked for after the text, and it keeps text with embedded NULs whole.
  int n = sqlite3_column_bytes(st_, column);
  std::string s(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::int64_t> Stmt::integer(int column) const {
  if (sqlite3_column_type(st_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st_, column);
}

bool Stmt::is_null(int column) const {
  return sqlite3_column_type(st_, column) == SQLITE_NULL;
}

corvalent::Error open_error(const Failure& f) {
  // The low byte is the primary code: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11,
  // SQLITE_CORRUPT.
  switch (f.code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Error::io(io::Error::with_text(io::Error::Kind::InvalidData, f.message));
    case SQLITE_FULL:
      return Error::io(io::Error{io::Error::Kind::Os, ENOSPC, f.message});
    default:
      return Error::io(io::Error::other(f.message));
  }
}

}  // namespace corvalent::sqlite
