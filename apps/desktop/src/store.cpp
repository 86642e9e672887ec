/*
 * Keeps identities, workspaces, per-repository settings, window state and loose key/value pairs in
 * one SQLite database. Identities and workspaces are stored as JSON text beside their id and
 * parsed strictly on each read, so a row that no longer parses is left out instead of failing the
 * whole list. One mutex in Inner guards the connection, and the helpers ending in _locked expect
 * their caller to hold it. Plain reads give none or an empty list when SQLite fails; writes return
 * an Error, except the window bookkeeping, which drops it.
 */
#include "corvalent/desktop/store.hpp"

#include <unicode/ustring.h>

#include <algorithm>

#include "commands/read_json.hpp"
#include "corvalent/desktop/commands/forms.hpp"
#include "corvalent/ids.hpp"
#include "corvalent/text.hpp"
#include "sqlite.hpp"

namespace corvalent::store {

namespace {

// Runs on every open, so each statement leaves an existing table as it is. Two independent setters
// fill repo_settings: storing only tags leaves identity_id NULL, and storing only an identity
// leaves tags at '[]', which reads back as an empty list.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS identities (id TEXT PRIMARY KEY, json TEXT NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, ord INTEGER NOT "
    "NULL, "
    "json TEXT NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS repo_settings (path TEXT PRIMARY KEY, identity_id "
    "TEXT, tags TEXT NOT NULL DEFAULT '[]');\n"
    "             CREATE TABLE IF NOT EXISTS windows (label TEXT PRIMARY KEY, url TEXT NOT NULL, "
    "open INTEGER NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS app_values (key TEXT PRIMARY KEY, value TEXT NOT "
    "NULL);";

// Attempts at a fresh id before giving up; the id maker never repeats
// itself, so only a database full of ids from an earlier run can use any.
constexpr int kIdAttempts = 1000;

Error save_error(std::string_view reason) {
  return Error::invalid("Couldn't save settings: " + std::string(reason));
}

// Puts a SQLite failure into the error side of whichever Result the caller returns; T has to be
// named, as the argument doesn't reveal it.
template <class T>
Result<T> failed(const sqlite::Failure& f) {
  return std::unexpected(save_error(f.message));
}

// The full Unicode lower-case form, independent of the locale.
std::string lower(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t n16 = 0;
  // A first pass without a buffer only measures: ICU reports an overflow and leaves the needed
  // UTF-16 length in n16, so that one error is expected here. Ill-formed bytes become U+FFFD. On a
  // real failure the text comes back unchanged, which still gives the caller a usable sort key.
  u_strFromUTF8WithSub(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                       &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(s);
  std::u16string wide(static_cast<std::size_t>(n16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), n16, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD,
                       nullptr, &err);
  if (U_FAILURE(err)) return std::string(s);
  // Lower-casing can lengthen text, hence the spare units and a second round at the exact size.
  // Ten "İ" are 10 units but need 20 in lower case: the 18-unit buffer overflows, n becomes 20,
  // and round two fits.
  std::u16string low(wide.size() + 8, u'\0');
  for (int round = 0; round < 2; ++round) {
    err = U_ZERO_ERROR;
    int32_t n =
        u_strToLower(low.data(), static_cast<int32_t>(low.size()), wide.data(), n16, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      low.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(err)) return std::string(s);
    low.resize(static_cast<std::size_t>(n));
    break;
  }
  // Three bytes per UTF-16 unit is the worst case: a single unit takes at most 3 bytes, and a
  // surrogate pair takes 4 for its two units.
  std::string out(low.size() * 3, '\0');
  int32_t n8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n8, low.data(),
              static_cast<int32_t>(low.size()), &err);
  if (U_FAILURE(err)) return std::string(s);
  out.resize(static_cast<std::size_t>(n8));
  return out;
}

bool blank(std::string_view s) {
  return text::trim_unicode(s).empty();
}

}  // namespace

struct Store::Inner {
  // Not recursive: code that holds it must not call rows, write or text_of, which lock it again.
  // Mutable because the const methods lock it too.
  mutable std::mutex mu;
  sqlite::Db db;
  IdSource ids;

  // Collects what `read` makes of each row; the element type comes from the optional that `read`
  // returns. The reader runs with the mutex held, so it must not call back into the store.
  template <class Reader>
  auto rows(const char* sql, Reader read) const {
    using T = typename decltype(read(std::declval<const sqlite::Stmt&>()))::value_type;
    std::vector<T> out;
    std::lock_guard lock(mu);
    auto st = sqlite::Stmt::prepare(db, sql);
    if (!st) return out;
    // Both Done and Failed end the loop, so a failure part way returns the rows gathered up to
    // then.
    while (st->step() == sqlite::Step::Row) {
      if (auto v = read(*st)) out.push_back(std::move(*v));
    }
    return out;
  }

  // Runs one write statement with its parameters bound in order.
  template <class... Args>
  Result<void> write(std::string_view sql, const Args&... args) const {
    std::lock_guard lock(mu);
    return write_locked(sql, args...);
  }

  // For callers that already hold mu, such as a save that picks an id and inserts it under one
  // lock.
  template <class... Args>
  Result<void> write_locked(std::string_view sql, const Args&... args) const {
    auto st = sqlite::Stmt::prepare(db, sql);
    if (!st) return failed<void>(st.error());
    int i = 0;
    bool ok = true;
    sqlite::Failure f;
    (
        [&] {
          // The fold runs left to right, so the first argument becomes ?1, the second ?2 and so
          // on. After a failed bind the remaining arguments are skipped and f keeps that first
          // failure.
          if (!ok) return;
          auto b = st->bind(++i, args);
          if (!b) {
            ok = false;
            f = b.error();
          }
        }(),
        ...);
    if (!ok) return failed<void>(f);
    if (auto r = st->run(); !r) return failed<void>(r.error());
    return {};
  }

  // A single text column of the first row, or none (also on failure).
  std::optional<std::string> text_of(std::string_view sql, std::string_view param) const {
    std::lock_guard lock(mu);
    auto st = sqlite::Stmt::prepare(db, sql);
    if (!st || !st->bind(1, param)) return std::nullopt;
    if (st->step() != sqlite::Step::Row) return std::nullopt;
    return st->text(0);
  }

  // True when a row with the id exists in the table's query.
  bool stored_locked(std::string_view sql, std::string_view id) const {
    auto st = sqlite::Stmt::prepare(db, sql);
    if (!st || !st->bind(1, id)) return false;
    return st->step() == sqlite::Step::Row;
  }

  // A new id that no row of the query holds yet.
  Result<std::string> fresh_id_locked(std::string_view exists_sql) const {
    for (int i = 0; i < kIdAttempts; ++i) {
      // An empty `ids` falls back to the library's own id maker. In `ids::next` the name before
      // "::" can only be a namespace or type, so the member of the same name doesn't get in the
      // way.
      std::string id = ids ? ids() : ids::next().id;
      if (!stored_locked(exists_sql, id)) return id;
    }
    return std::unexpected(save_error("no unused id could be made"));
  }
};

// The constructors, move assignment and destructor are defined here because unique_ptr needs the
// complete Inner to destroy it. Holding Inner by pointer also lets a Store move although a mutex
// can't; a moved-from Store has no Inner and must not be used.
Store::Store(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

// The database is handed to Inner only after opening, the check and the schema have all succeeded,
// so a Store that exists has its tables. The check comes before the schema, so a file that fails
// it isn't written to by the schema.
Result<Store> Store::open(const std::string& path, IdSource ids) {
  auto db = sqlite::Db::open(path);
  if (!db) return std::unexpected(sqlite::open_error(db.error()));
  // A damaged file can still show a sound schema: it is read through first.
  if (auto r = db->check(); !r) return std::unexpected(sqlite::open_error(r.error()));
  if (auto r = db->exec(kSchema); !r) return std::unexpected(sqlite::open_error(r.error()));
  auto inner = std::make_unique<Inner>();
  inner->db = std::move(*db);
  inner->ids = std::move(ids);
  return Store(std::move(inner));
}

namespace {

// Column 0 must hold the JSON. A missing text, a parse error and a record the reader rejects all
// give none, which rows() takes as "skip this row".
template <class T, class Reader>
std::optional<T> parse_row(const sqlite::Stmt& st, Reader reader) {
  auto text = st.text(0);
  if (!text) return std::nullopt;
  auto json = commands::parse_strict(*text);
  if (!json) return std::nullopt;
  auto record = reader(*json);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

std::vector<IdentityProfile> Store::identities() const {
  auto list = inner_->rows("SELECT json FROM identities", [](const sqlite::Stmt& st) {
    return parse_row<IdentityProfile>(st, commands::read_identity);
  });
  // Each label is lowered once, not on every comparison, and paired with its index in `list`.
  // Labels that differ only in case, such as "Work" and "work", compare equal and keep the order
  // in which the rows were read.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(lower(list[i].label), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<IdentityProfile> out;
  out.reserve(list.size());
  // Each index occurs once in keys, so no element is moved from twice.
  for (const auto& k : keys) out.push_back(std::move(list[k.second]));
  return out;
}

// Searches the parsed records, so it compares the id inside the JSON, not the id column, and an
// identity whose row doesn't parse counts as absent.
std::optional<IdentityProfile> Store::identity(std::string_view id) const {
  for (auto& i : identities()) {
    if (i.id == id) return std::move(i);
  }
  return std::nullopt;
}

// Returns the record as stored, with the label and id filled in, so callers should go on with the
// result and not with what they passed. A blank label becomes the email address.
Result<IdentityProfile> Store::save_identity(IdentityProfile identity) const {
  if (blank(identity.name) || identity.email.find('@') == std::string::npos) {
    return std::unexpected(Error::invalid("An identity needs a name and an email address."));
  }
  if (blank(identity.label)) identity.label = identity.email;
  // Held from choosing the id to the insert, so another thread using this store can't take the
  // same id in between.
  std::lock_guard lock(inner_->mu);
  if (identity.id.empty()) {
    identity.id = TRY(inner_->fresh_id_locked("SELECT 1 FROM identities WHERE id = ?1"));
  }
  TRY(inner_->write_locked(
      "INSERT INTO identities (id, json) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET json = "
      "excluded.json",
      identity.id, commands::to_json(identity)));
  return identity;
}

// References go first and the identity last: an early return on failure leaves the identity row in
// place. The lock is taken only after the loop, because workspaces() and save_workspace_within()
// each lock for themselves.
Result<void> Store::delete_identity(std::string_view id) const {
  for (auto& w : workspaces()) {
    if (w.identity_id && *w.identity_id == id) {
      w.identity_id.reset();
      TRY(save_workspace_within(std::move(w)));
    }
  }
  std::lock_guard lock(inner_->mu);
  TRY(inner_->write_locked("UPDATE repo_settings SET identity_id = NULL WHERE identity_id = ?1",
                           id));
  return inner_->write_locked("DELETE FROM identities WHERE id = ?1", id);
}

// The id breaks ties between equal ord values, so the order stays the same from one read to the
// next.
std::vector<Workspace> Store::workspaces() const {
  return inner_->rows("SELECT json FROM workspaces ORDER BY ord, id", [](const sqlite::Stmt& st) {
    return parse_row<Workspace>(st, commands::read_workspace);
  });
}

std::optional<Workspace> Store::workspace(std::string_view id) const {
  for (auto& w : workspaces()) {
    if (w.id == id) return std::move(w);
  }
  return std::nullopt;
}

// An empty id means a new workspace. An id that has no row yet is kept and inserted as given, at
// the end of the list.
Result<Workspace> Store::save_workspace_within(Workspace workspace) const {
  if (blank(workspace.name)) return std::unexpected(Error::invalid("Give the workspace a name."));
  std::lock_guard lock(inner_->mu);
  const auto& db = inner_->db;
  // Stays empty until a stored position is found; empty after the lookup means the workspace needs
  // a new one.
  std::optional<std::int64_t> ord;
  if (!workspace.id.empty()) {
    auto st = sqlite::Stmt::prepare(db, "SELECT ord FROM workspaces WHERE id = ?1");
    if (!st) return failed<Workspace>(st.error());
    if (auto b = st->bind(1, std::string_view(workspace.id)); !b)
      return failed<Workspace>(b.error());
    switch (st->step()) {
      case sqlite::Step::Row:
        ord = st->integer(0).value_or(0);
        break;
      case sqlite::Step::Done:
        break;
      case sqlite::Step::Failed:
        return failed<Workspace>(st->failure());
    }
  } else {
    workspace.id = TRY(inner_->fresh_id_locked("SELECT 1 FROM workspaces WHERE id = ?1"));
  }
  // New workspaces go last: with positions 1, 2 and 5 stored the next is 6, and in an empty table
  // COALESCE turns the NULL maximum into 0, giving 1. If the query fails, position 0 is used.
  if (!ord) {
    ord = 0;
    if (auto st = sqlite::Stmt::prepare(db, "SELECT COALESCE(MAX(ord), 0) + 1 FROM workspaces");
        st && st->step() == sqlite::Step::Row) {
      ord = st->integer(0).value_or(0);
    }
  }
  // On conflict only the JSON is replaced, so editing a workspace doesn't move it in the list.
  TRY(inner_->write_locked(
      "INSERT INTO workspaces (id, ord, json) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET "
      "json = excluded.json",
      workspace.id, *ord, commands::to_json(workspace)));
  return workspace;
}

// An id without a row is no error: the DELETE simply matches nothing.
Result<void> Store::delete_workspace(std::string_view id) const {
  return inner_->write("DELETE FROM workspaces WHERE id = ?1", id);
}

std::optional<std::string> Store::repo_identity(std::string_view path) const {
  return inner_->text_of("SELECT identity_id FROM repo_settings WHERE path = ?1", path);
}

// The upsert touches identity_id alone, so tags already stored for the path survive.
Result<void> Store::set_repo_identity(std::string_view path,
                                      const std::optional<std::string>& id) const {
  return inner_->write(
      "INSERT INTO repo_settings (path, identity_id) VALUES (?1, ?2) ON CONFLICT(path) DO UPDATE "
      "SET identity_id = excluded.identity_id",
      path, id);
}

// The repository's own identity wins over the workspace's. A pinned id whose identity can't be
// found doesn't end the search: it falls through to the workspace.
std::optional<rules::Expected> Store::expected_identity(
    std::string_view path, const std::optional<Workspace>& workspace) const {
  if (auto pinned = repo_identity(path)) {
    if (auto i = identity(*pinned))
      return rules::Expected{std::move(*i), rules::IdentitySource::Repo};
  }
  if (workspace && workspace->identity_id) {
    if (auto i = identity(*workspace->identity_id)) {
      return rules::Expected{std::move(*i), rules::IdentitySource::Workspace};
    }
  }
  return std::nullopt;
}

std::vector<std::string> Store::repo_tags(std::string_view path) const {
  auto text = inner_->text_of("SELECT tags FROM repo_settings WHERE path = ?1", path);
  if (!text) return {};
  auto json = commands::parse_strict(*text);
  if (!json) return {};
  auto tags = commands::detail::read_strings(*json);
  return tags ? std::move(*tags) : std::vector<std::string>{};
}

// Replaces the whole tag list of the path and leaves its identity alone. Tags are trimmed, blank
// ones dropped, and the rest stored sorted without repeats: " b", "a", "b " becomes "a", "b".
Result<void> Store::set_repo_tags(std::string_view path,
                                  const std::vector<std::string>& tags) const {
  std::vector<std::string> clean;
  for (const auto& t : tags) {
    auto trimmed = text::trim_unicode(t);
    if (!trimmed.empty()) clean.emplace_back(trimmed);
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::stable_sort(clean.begin(), clean.end());
  clean.erase(std::unique(clean.begin(), clean.end()), clean.end());
  return inner_->write(
      "INSERT INTO repo_settings (path, tags) VALUES (?1, ?2) ON CONFLICT(path) DO UPDATE SET "
      "tags = excluded.tags",
      path, commands::to_json(clean));
}

std::optional<std::string> Store::value(std::string_view key) const {
  return inner_->text_of("SELECT value FROM app_values WHERE key = ?1", key);
}

Result<void> Store::set_value(std::string_view key, std::string_view value) const {
  return inner_->write(
      "INSERT INTO app_values (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      key, value);
}

Result<void> Store::delete_value(std::string_view key) const {
  return inner_->write("DELETE FROM app_values WHERE key = ?1", key);
}

// The main window is left out even when its row is marked open.
std::vector<std::pair<std::string, std::string>> Store::open_windows() const {
  return inner_->rows(
      "SELECT label, url FROM windows WHERE open = 1 AND label != 'main'",
      [](const sqlite::Stmt& st) -> std::optional<std::pair<std::string, std::string>> {
        auto label = st.text(0);
        auto url = st.text(1);
        if (!label || !url) return std::nullopt;
        return std::pair{std::move(*label), std::move(*url)};
      });
}

// Also reopens a label that was closed earlier, with the new url. A failed write is ignored.
void Store::window_opened(std::string_view label, std::string_view url) const {
  (void)inner_->write(
      "INSERT INTO windows (label, url, open) VALUES (?1, ?2, 1) ON CONFLICT(label) DO UPDATE SET "
      "url = excluded.url, open = 1",
      label, url);
}

// Keeps the row and its url and only clears the flag; a label never stored changes nothing.
void Store::window_closed(std::string_view label) const {
  (void)inner_->write("UPDATE windows SET open = 0 WHERE label = ?1", label);
}

}  // namespace corvalent::store
