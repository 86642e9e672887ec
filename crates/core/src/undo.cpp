/*
 * Keeps a JSON journal of reversible git actions inside the Git directory and reverses one of them
 * on request. record pins the object an action needs with a ref, then puts the entry at the front
 * of the journal; undo finds the entry, runs the git command that reverses it, then drops the
 * entry and its ref. Changes to a journal are loaded, edited and saved under a per-repository
 * lock, while git reverses an action outside that lock with the entry's id marked busy. A separate
 * process-wide multiset tracks which Git directories have a live Running object.
 */
#include "corvalent/undo.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/ids.hpp"

namespace corvalent::undo {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kRefPrefix = "refs/corvalent/undo/";
constexpr std::string_view kGone = "That action can no longer be undone.";
constexpr std::string_view kUnreadable =
    "The undo journal of this repository can't be read, so it was left as it is. Move "
    "corvalent/undo.json out of the Git directory to start a new one.";

// Drops trailing slashes but keeps a lone "/": "/r/.git//" becomes "/r/.git". Used as the lock key
// when the folder can't be canonicalized.
std::string trimmed_dir(std::string_view git_dir) {
  std::string d(git_dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

Location folder_path(const Location& git_dir) {
  return git_dir.entry("corvalent");
}
Location journal_path(const Location& git_dir) {
  return folder_path(git_dir).child("/undo.json");
}

// Serialises load-change-save of one repository's journal within the
// process; `busy` holds the ids whose undo is running.
struct JournalLock {
  std::mutex mutex;
  std::set<std::string> busy;
};

// Keyed by the canonical folder, so that two spellings of one repository
// ("/r/.git", "/r/./.git", a link) share one lock.
JournalLock& lock_for(const Location& git_dir) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<JournalLock>> locks;
  // Done before map_mutex is taken, so a slow file system doesn't hold up lookups for other
  // repositories.
  auto canon = fsx::canonicalize(git_dir);
  std::string key = canon ? *canon : trimmed_dir(git_dir.text);
  std::lock_guard guard(map_mutex);
  auto& slot = locks[key];
  // The lock lives behind a pointer and its slot is never erased, so the returned reference stays
  // valid after map_mutex is released and while the map grows.
  if (!slot) slot = std::make_unique<JournalLock>();
  return *slot;
}

// Checks the characters only, not the length: "12Ab" passes, "-1" and the empty string don't.
bool is_hex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The undo ref of an entry; none for an id that could not have been made
// here (a hand-edited journal), so no other ref is ever touched.
std::optional<std::string> undo_ref(std::string_view id) {
  if (!is_hex(id)) return std::nullopt;
  return std::string(kRefPrefix) + std::string(id);
}

void delete_ref(const repo::Repo& repo, std::string_view id) {
  // The result is dropped on purpose: a ref that stays behind only keeps its object alive and must
  // not fail the caller.
  if (auto ref = undo_ref(id)) (void)git::run(repo.at, {"update-ref", "-d", *ref});
}

// The undo refs of many entries in one git run (a journal written elsewhere
// may drop thousands at once); one by one if git refuses the batch.
void delete_refs(const repo::Repo& repo, const std::vector<std::string>& ids) {
  // A set, because git refuses a batch that names the same ref twice.
  std::set<std::string> refs;
  for (const auto& id : ids) {
    if (auto ref = undo_ref(id)) refs.insert(*ref);
  }
  if (refs.empty()) return;
  std::string commands;
  for (const auto& ref : refs) commands += "delete " + ref + "\n";
  if (git::run(repo.at, {"update-ref", "--stdin"}, {.input = commands})) return;
  for (const auto& id : ids) delete_ref(repo, id);
}

// The type strings and keys written here are the ones action_from reads back, so both must change
// together. An absent optional is written as null, which opt_string reads as absent again.
Json action_json(const Action& action) {
  auto opt = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  return std::visit(
      [&](const auto& a) -> Json {
        using T = std::decay_t<decltype(a)>;
        Json j = Json::object();
        if constexpr (std::is_same_v<T, ResetSoft>) {
          j["type"] = "resetSoft";
          j["before"] = opt(a.before);
          j["after"] = a.after;
          j["branch"] = opt(a.branch);
        } else if constexpr (std::is_same_v<T, RestoreBranch>) {
          j["type"] = "restoreBranch";
          j["name"] = a.name;
          j["oid"] = a.oid;
        } else if constexpr (std::is_same_v<T, RestoreStash>) {
          j["type"] = "restoreStash";
          j["oid"] = a.oid;
          j["message"] = a.message;
        } else if constexpr (std::is_same_v<T, RestoreRef>) {
          j["type"] = "restoreRef";
          j["refname"] = a.refname;
          j["oid"] = a.oid;
        } else {
          j["type"] = "moveRef";
          j["refname"] = a.refname;
          j["before"] = a.before;
          j["after"] = a.after;
        }
        return j;
      },
      action);
}

// Thrown by the field readers below and caught in parse_journal, so it never leaves this file.
struct BadJournal {};

std::string req_string(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) throw BadJournal{};
  return it->get<std::string>();
}

std::optional<std::string> opt_string(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  // Missing and null both mean no value; another type, such as a number, still makes the journal
  // unreadable.
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw BadJournal{};
  return it->get<std::string>();
}

Action action_from(const nlohmann::json& j) {
  if (!j.is_object()) throw BadJournal{};
  std::string type = req_string(j, "type");
  if (type == "resetSoft") {
    return ResetSoft{opt_string(j, "before"), req_string(j, "after"), opt_string(j, "branch")};
  }
  if (type == "restoreBranch") return RestoreBranch{req_string(j, "name"), req_string(j, "oid")};
  if (type == "restoreStash") return RestoreStash{req_string(j, "oid"), req_string(j, "message")};
  if (type == "restoreRef") return RestoreRef{req_string(j, "refname"), req_string(j, "oid")};
  if (type == "moveRef") {
    return MoveRef{req_string(j, "refname"), req_string(j, "before"), req_string(j, "after")};
  }
  throw BadJournal{};
}

// All or nothing: a single bad entry rejects the whole journal. Skipping it instead would let the
// next save drop it from the file for good.
std::optional<std::vector<Record>> parse_journal(std::string_view bytes) {
  try {
    nlohmann::json doc = nlohmann::json::parse(bytes);
    if (!doc.is_array()) return std::nullopt;
    std::vector<Record> out;
    for (const auto& e : doc) {
      if (!e.is_object()) return std::nullopt;
      Record r{.entry = {.id = req_string(e, "id"), .label = req_string(e, "label")}, .action = {}};
      auto time = e.find("time");
      if (time == e.end() || !time->is_number_integer()) return std::nullopt;
      // The parser stores large positive numbers as unsigned. One above INT64_MAX, such as
      // 9223372036854775808, would turn negative in the conversion below.
      if (time->is_number_unsigned() &&
          time->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
      }
      r.entry.time = time->get<std::int64_t>();
      auto action = e.find("action");
      if (action == e.end()) return std::nullopt;
      r.action = action_from(*action);
      out.push_back(std::move(r));
    }
    return out;
  } catch (const BadJournal&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The journal for changing it: a missing file is an empty journal, one that
// cannot be read or parsed is an error, so that it is never replaced.
Result<std::vector<Record>> load_strict(const Location& git_dir) {
  Location path = journal_path(git_dir);
  if (!fsx::stat(path).exists) return std::vector<Record>{};
  auto bytes = fsx::read(path);
  if (!bytes) return std::unexpected(Error::invalid(std::string(kUnreadable)));
  auto records = parse_journal(*bytes);
  if (!records) return std::unexpected(Error::invalid(std::string(kUnreadable)));
  return std::move(*records);
}

// The caller must hold the repository's journal lock; save, record and undo take it before they
// come here.
Result<void> save_unlocked(const Location& git_dir, const std::vector<Record>& records) {
  if (auto made = fsx::mkdirp(folder_path(git_dir)); !made)
    return std::unexpected(Error::io(made.error()));
  std::string text;
  try {
    Json doc = Json::array();
    for (const auto& r : records) {
      Json e = Json::object();
      e["id"] = r.entry.id;
      e["label"] = r.entry.label;
      e["time"] = r.entry.time;
      e["action"] = action_json(r.action);
      doc.push_back(std::move(e));
    }
    // Labels and names can hold bytes that are not UTF-8. The replace handler writes U+FFFD for
    // them, where the default one would throw and lose the save.
    text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::json(e.what()));
  }
  if (auto w = fsx::write_atomic(journal_path(git_dir), text); !w) {
    return std::unexpected(Error::io(w.error()));
  }
  return {};
}

// The object that must survive git's garbage collection for the action to be reversible. Null only
// for a ResetSoft without a before, the first commit of a branch. The pointer leads into the
// action, so it must be read before the action is moved away.
const std::string* kept_object(const Action& action) {
  return std::visit(
      [](const auto& a) -> const std::string* {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ResetSoft>) {
          return a.before ? &*a.before : nullptr;
        } else if constexpr (std::is_same_v<T, MoveRef>) {
          return &a.before;
        } else {
          return &a.oid;
        }
      },
      action);
}

Error moved_commit() {
  return Error::invalid(
      "HEAD has moved since that commit, so undoing it could lose work. Use History to reset "
      "instead.");
}

Error moved_branch() {
  return Error::invalid(
      "The branch has moved since then, so undoing could lose work. Use History to reset instead.");
}

// Compares text, so oid has to be the full id as rev-parse prints it. A rev that can't be resolved
// gives false, which callers treat as moved.
bool names(const repo::Repo& repo, std::string_view rev, std::string_view oid) {
  auto v =
      git::try_run(repo.at, {"rev-parse", "-q", "--verify", "--end-of-options", std::string(rev)});
  return v && *v == oid;
}

// Object ids recorded in the journal reach git where it takes no
// --end-of-options (reset), so only hexadecimal ids are accepted there.
Result<void> require_oid(std::string_view oid) {
  if (!is_hex(oid)) return std::unexpected(Error::invalid(std::string(kGone)));
  return {};
}

// A ref named by the journal must be a full ref name (or HEAD where that is
// allowed): git would otherwise write any other name as a file of the Git
// directory.
Result<void> require_ref(std::string_view name, bool head_allowed) {
  if (name.starts_with("refs/") || (head_allowed && name == "HEAD")) return {};
  return std::unexpected(Error::invalid(std::string(kGone)));
}

// Refuses when the repository no longer stands where the action left it, since moving a ref back
// then would drop later commits. On failure the entry stays in the journal, as undo removes it
// only after success.
Result<void> reverse(const repo::Repo& repo, const Action& action) {
  const Location& p = repo.at;
  if (auto* a = std::get_if<ResetSoft>(&action)) {
    if (!names(repo, "HEAD", a->after)) return std::unexpected(moved_commit());
    if (a->before) {
      if (auto ok = require_oid(*a->before); !ok) return ok;
      // A soft reset moves only the branch, so the commit's changes remain in the index and work
      // tree.
      return done(git::run(p, {"reset", "-q", "--soft", *a->before, "--"}));
    }
    if (!a->branch) return std::unexpected(Error::invalid("Can't undo a detached first commit."));
    // There is no parent to go back to, so the branch ref itself is deleted and the branch is
    // unborn again. Passing after makes git refuse if the ref moved since the check above.
    return done(git::run(
        p, {"update-ref", "-d", "--end-of-options", "refs/heads/" + *a->branch, a->after}));
  }
  if (auto* a = std::get_if<RestoreBranch>(&action)) {
    return done(git::run(p, {"branch", "--end-of-options", a->name, a->oid}));
  }
  if (auto* a = std::get_if<RestoreStash>(&action)) {
    return done(git::run(p, {"stash", "store", "-m", a->message, "--end-of-options", a->oid}));
  }
  if (auto* a = std::get_if<RestoreRef>(&action)) {
    if (auto ok = require_ref(a->refname, false); !ok) return ok;
    return done(git::run(p, {"update-ref", "--end-of-options", a->refname, a->oid, ""}));
  }
  const auto& a = std::get<MoveRef>(action);
  if (auto ok = require_ref(a.refname, true); !ok) return ok;
  if (!names(repo, a.refname, a.after)) return std::unexpected(moved_branch());
  auto head_ref = git::try_run(p, {"symbolic-ref", "-q", "HEAD"});
  // The checked-out ref (a branch, or HEAD itself when it was detached) goes
  // back with its index and work tree; local changes stay or git refuses.
  bool checked_out = head_ref ? *head_ref == a.refname : a.refname == "HEAD";
  // HEAD was detached when the action was recorded but is on a branch now. Even at the same
  // commit, a reset would move that branch, which the action never touched.
  if (a.refname == "HEAD" && head_ref) return std::unexpected(moved_branch());
  if (checked_out) {
    if (auto ok = require_oid(a.before); !ok) return ok;
    return done(git::run(p, {"reset", "-q", "--keep", a.before, "--"}));
  }
  // Not checked out, so only the ref moves. The last argument is the expected old value: with
  // before A and after B, git writes A only while the ref still holds B.
  return done(git::run(p, {"update-ref", "--end-of-options", a.refname, a.before, a.after}));
}

}  // namespace

std::vector<Record> load(std::string_view git_dir) {
  // An unreadable journal looks empty here. Passing that result to save would replace the file,
  // which the functions that change the journal avoid by using load_strict.
  return load_strict(Location::parse(git_dir)).value_or(std::vector<Record>{});
}

Result<void> save(std::string_view git_dir, const std::vector<Record>& records) {
  const Location at = Location::parse(git_dir);
  JournalLock& lock = lock_for(at);
  std::lock_guard guard(lock.mutex);
  return save_unlocked(at, records);
}

std::vector<UndoEntry> list(const repo::Repo& repo) {
  std::vector<UndoEntry> out;
  // Entries come out in journal order, newest first, since record inserts at the front.
  for (auto& r : load_strict(repo.git_at).value_or(std::vector<Record>{}))
    out.push_back(std::move(r.entry));
  return out;
}

Result<UndoEntry> record(const repo::Repo& repo, std::string label, Action action) {
  auto [id, time] = ids::next();
  std::string ref = std::string(kRefPrefix) + id;
  const std::string* keep = kept_object(action);
  if (keep) {
    // Comes before the journal entry is written, so a listed entry never points to an object that
    // git may already have pruned.
    TRY(git::run(repo.at, {"update-ref", "--end-of-options", ref, *keep}));
  }
  Record rec{.entry = {.id = id, .label = std::move(label), .time = time},
             .action = std::move(action)};
  // Copied now because rec is moved into the journal below.
  UndoEntry entry = rec.entry;

  std::vector<Record> cut;
  {
    JournalLock& lock = lock_for(repo.git_at);
    std::lock_guard guard(lock.mutex);
    auto records = load_strict(repo.git_at);
    if (!records) {
      // The action has been moved by now, so keep is only tested for null and not followed.
      // Without an entry, nothing else would ever delete this ref.
      if (keep) (void)git::run(repo.at, {"update-ref", "-d", ref});
      return std::unexpected(std::move(records.error()));
    }
    records->insert(records->begin(), std::move(rec));
    if (records->size() > kLimit) {
      // The newest entries are in front, so the ones past kLimit are the oldest. They are moved
      // out before resize destroys them, as their ids are needed for deleting their refs.
      cut.assign(std::make_move_iterator(records->begin() + kLimit),
                 std::make_move_iterator(records->end()));
      records->resize(kLimit);
    }
    TRY(save_unlocked(repo.git_at, *records));
  }
  // Only once the shorter journal is saved are the refs of the entries it
  // dropped let go.
  std::vector<std::string> dropped;
  for (const auto& r : cut) dropped.push_back(r.entry.id);
  delete_refs(repo, dropped);
  return entry;
}

// Takes the journal lock twice, before and after the git work, so that other actions can be
// recorded while git runs. The busy mark keeps a second call for the same id out in between.
Result<void> undo(const repo::Repo& repo, std::string_view id) {
  JournalLock& lock = lock_for(repo.git_at);
  Action action;
  {
    std::lock_guard guard(lock.mutex);
    auto records = load_strict(repo.git_at);
    if (!records) return std::unexpected(Error::invalid(std::string(kGone)));
    auto it = std::ranges::find_if(*records, [&](const Record& r) { return r.entry.id == id; });
    // An entry whose undo is running in another thread counts as gone.
    if (it == records->end() || lock.busy.contains(it->entry.id)) {
      return std::unexpected(Error::invalid(std::string(kGone)));
    }
    // Copied, because the loaded records are gone when this block ends.
    action = it->action;
    lock.busy.insert(it->entry.id);
  }
  auto release = [&] {
    std::lock_guard guard(lock.mutex);
    lock.busy.erase(std::string(id));
  };

  if (auto reversed = reverse(repo, action); !reversed) {
    // Frees the id so that the undo can be tried again, for example after the user has dealt with
    // local changes that made git refuse.
    release();
    return reversed;
  }

  {
    std::lock_guard guard(lock.mutex);
    lock.busy.erase(std::string(id));
    // Loaded afresh, as other entries may have been added or removed while git ran; saving the
    // first copy would lose those changes. The entry itself may have been pushed out past kLimit,
    // so not finding it is fine.
    auto records = TRY(load_strict(repo.git_at));
    auto it = std::ranges::find_if(records, [&](const Record& r) { return r.entry.id == id; });
    if (it != records.end()) {
      records.erase(it);
      if (auto saved = save_unlocked(repo.git_at, records); !saved) return saved;
    }
  }
  // Last, so the object stays pinned until the entry is off the journal.
  delete_ref(repo, id);
  return {};
}

// For actions that git has already carried out: a failed record is reported on stderr and gives no
// entry, not an error. The done text starts the message, as in "corvalent: tag v1 deleted, but its
// undo entry was not recorded: ...".
std::optional<UndoEntry> record_or_log(const repo::Repo& repo, std::string label, Action action,
                                       std::string_view done) {
  auto entry = record(repo, std::move(label), std::move(action));
  if (!entry) {
    fmt::print(stderr, "corvalent: {}, but its undo entry was not recorded: {}\n", done,
               entry.error().display());
    return std::nullopt;
  }
  return std::move(*entry);
}

namespace {
std::mutex g_running_mu;
// A multiset, so that two overlapping Running objects for one directory count as two and it stays
// marked until both are gone.
std::multiset<std::string> g_running;
}  // namespace

Running::Running(std::string git_dir) : git_dir_(std::move(git_dir)) {
  std::lock_guard lock(g_running_mu);
  g_running.insert(git_dir_);
}

Running::~Running() {
  std::lock_guard lock(g_running_mu);
  // Erases through the iterator to remove one mark; erasing by value would remove those of other
  // live objects too.
  if (auto it = g_running.find(git_dir_); it != g_running.end()) g_running.erase(it);
}

// Compares the exact string given to Running, with no canonicalizing as in lock_for, so both sides
// must spell the directory alike.
bool running_here(const std::string& git_dir) {
  std::lock_guard lock(g_running_mu);
  return g_running.contains(git_dir);
}

}  // namespace corvalent::undo
