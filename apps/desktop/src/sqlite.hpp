#pragma once
// A small owner of an SQLite connection and its prepared statements. Values
// only ever reach SQL as bound parameters.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalent/error.hpp"

namespace corvalent::sqlite {

// SQLite's message and extended result code for a failed call.
struct Failure {
  std::string message;
  int code = SQLITE_ERROR;
};

template <class T>
using Result = std::expected<T, Failure>;

class Db {
 public:
  // Read-write, created when missing, URI file names, no internal mutex
  // (callers keep their own lock), extended result codes and a busy time-out
  // of 5000 ms.
  static Result<Db> open(const std::string& path);

  Db() = default;
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs a batch of statements without parameters.
  Result<void> exec(const char* sql);
  // Reads the whole database through SQLite's quick integrity check; a
  // damaged one fails with SQLITE_CORRUPT (or SQLITE_NOTADB).
  Result<void> check();
  std::string message() const;
  sqlite3* raw() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class Step { Row, Done, Failed };

class Stmt {
 public:
  static Result<Stmt> prepare(const Db& db, std::string_view sql);

  Stmt(Stmt&& o) noexcept : st_(o.st_), db_(o.db_) { o.st_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Parameters are numbered from 1, as ?1, ?2, ... in the statement.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind_null(int index);
  Result<void> bind(int index, const std::optional<std::string>& text);

  Step step();
  // Runs a statement that returns no rows to its end.
  Result<void> run();

  // A column of the current row: text only when it is stored as valid UTF-8
  // text, an integer only when it is stored as an integer.
  std::optional<std::string> text(int column) const;
  std::optional<std::int64_t> integer(int column) const;
  bool is_null(int column) const;

  Failure failure() const;

 private:
  Stmt(sqlite3_stmt* st, sqlite3* db) : st_(st), db_(db) {}
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

// The error of a database that can't be opened: an input/output error whose
// kind tells a damaged file (InvalidData) and a full disk (Os, ENOSPC) from
// the rest (Other); its text is SQLite's.
corvalent::Error open_error(const Failure& f);

}  // namespace corvalent::sqlite
