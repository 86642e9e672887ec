/*
 * Keeps the recently opened repositories in one SQLite table, a row per location. The connection
 * has no mutex of its own, so mu guards it: record() expects the caller to hold mu, which touch()
 * does for one call and a Touch for its whole life. Failed writes are dropped without a report,
 * while open() returns its errors.
 */
#include "corvalent/desktop/recent.hpp"

#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include "corvalent/ssh.hpp"
#include "sqlite.hpp"

namespace corvalent::recent {

// Held by pointer, so a Recent can move although a mutex can't.
struct Recent::Inner {
  mutable std::mutex mu;
  sqlite::Db db;
};

Recent::Recent(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
Recent::Recent(Recent&&) noexcept = default;
Recent& Recent::operator=(Recent&&) noexcept = default;
Recent::~Recent() = default;

Result<Recent> Recent::open(const std::string& path) {
  auto db = sqlite::Db::open(path);
  if (!db) return std::unexpected(sqlite::open_error(db.error()));
  if (auto r = db->exec(
          "CREATE TABLE IF NOT EXISTS recent (path TEXT PRIMARY KEY, name TEXT NOT NULL, opened_at "
          "INTEGER NOT NULL);");
      !r) {
    return std::unexpected(sqlite::open_error(r.error()));
  }
  auto inner = std::make_unique<Inner>();
  inner->db = std::move(*db);
  return Recent(std::move(inner));
}

void Recent::touch(std::string_view location, std::string_view name) const {
  std::lock_guard lock(inner_->mu);
  record(location, name);
}

// Takes the lock at once and keeps it until destruction. The same thread must not call touch() or
// list() meanwhile, and the Recent must stay where it is.
Recent::Touch::Touch(const Recent& recent, std::string location, std::string name)
    : recent_(&recent),
      lock_(recent.inner_->mu),
      location_(std::move(location)),
      name_(std::move(name)) {}

Recent::Touch::~Touch() {
  // A moved-from Touch owns no lock, so the row is written once.
  if (lock_.owns_lock()) recent_->record(location_, name_);
}

Recent::Touch Recent::touch_after(std::string location, std::string name) const {
  return Touch(*this, std::move(location), std::move(name));
}

void Recent::record(std::string_view location, std::string_view name) const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t now =
      since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
  auto st = sqlite::Stmt::prepare(inner_->db,
                                  "INSERT INTO recent (path, name, opened_at) VALUES (?1, ?2, ?3)\n"
                                  "                 ON CONFLICT(path) DO UPDATE SET name = "
                                  "excluded.name, opened_at = excluded.opened_at");
  if (!st || !st->bind(1, location) || !st->bind(2, name) || !st->bind(3, now)) return;
  (void)st->run();
}

std::vector<RecentRepo> Recent::list() const {
  std::vector<RecentRepo> out;
  std::lock_guard lock(inner_->mu);
  // The limit applies before the checks below: 20 rows with 3 missing folders give 17.
  auto st = sqlite::Stmt::prepare(
      inner_->db, "SELECT path, name, opened_at FROM recent ORDER BY opened_at DESC LIMIT 20");
  if (!st) return out;
  while (st->step() == sqlite::Step::Row) {
    auto path = st->text(0);
    auto name = st->text(1);
    auto at = st->integer(2);
    if (!path || !name || !at) continue;
    // Locations that ssh::split accepts are listed without a look at the local disk.
    if (!ssh::split(*path)) {
      struct stat sb;
      if (::stat(path->c_str(), &sb) != 0) continue;
    }
    out.push_back(RecentRepo{std::move(*path), std::move(*name), *at});
  }
  return out;
}

}  // namespace corvalent::recent
