#pragma once
// The shape every command shares: the table row says what a command needs
// (the state, the repository) and decodes first, the keys it takes in
// order with the bound of each one's text, and when it drops the cached
// history; the body reads the rest of its arguments by key (the first
// failure is the one reported), takes the repository, and replies once.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "corvalent/desktop/commands/command_table.hpp"
#include "corvalent/desktop/commands/invoke.hpp"
#include "corvalent/desktop/commands/replies.hpp"
#include "corvalent/desktop/state.hpp"
#include "read_json.hpp"
#include "vand_wire/raw_text.hpp"

namespace corvalent::commands::detail {

// Bounds of what a command takes as text, so that no argument can be longer
// than the system lets a program start with (git would not even start).
// A name (a path, a revision, a branch, a location) fits in a path.
inline constexpr std::size_t kNameLimit = 4096;
// A message goes to git on standard input or in a file.
inline constexpr std::size_t kMessageLimit = std::size_t{1} << 20;
// All the names of one list together, well under the system's bound for
// one program's arguments.
inline constexpr std::size_t kListLimit = std::size_t{1} << 20;
// Any text inside a record (a form, a recipe, a filter): the system's bound
// for one argument of a program.
inline constexpr std::size_t kRecordTextLimit = (std::size_t{128} << 10) - 1;

// The bound of a text argument (of each name, for a list) and the refusal
// past it.
struct Bound {
  std::size_t limit = kNameLimit;
  std::string_view refusal = "That name is too long.";
};
inline constexpr Bound kNameBound{};
inline constexpr Bound kMessageBound{kMessageLimit, "That message is too long."};
// A message git takes on its command line only (a stash's).
inline constexpr Bound kArgMessageBound{kNameLimit, "That message is too long."};

// One argument key of a table row: its name, whether it may be absent, and
// the bound of its text.
struct Key {
  std::string_view name;
  bool optional = false;
  Bound bound = kNameBound;

  constexpr Key() = default;
  consteval Key(const char* key, Bound b = kNameBound, bool opt = false)
      : name(key), optional(opt), bound(b) {}
};
// A key that may be absent.
consteval Key opt(const char* key, Bound bound = kNameBound) {
  return Key(key, bound, true);
}
// A row's keys in decode order; the slots after the last have no name.
using Keys = std::array<Key, 4>;

// What a command reads before its body: nothing, the application state, or
// the state and its "repo" key (the location it resolves and whose history
// it may drop).
enum class Needs { Nothing, State, Repo };

class Call;

// The readers of the records the commands take, chosen by type.
inline Read<std::vector<ops::TodoItem>> read_arg(const Json& j,
                                                 std::type_identity<std::vector<ops::TodoItem>>) {
  return read_list(j, read_todo_item);
}
inline Read<std::vector<ops::Resolution>> read_arg(
    const Json& j, std::type_identity<std::vector<ops::Resolution>>) {
  return read_list(j, read_resolution);
}
inline Read<ops::ResolveTake> read_arg(const Json& j, std::type_identity<ops::ResolveTake>) {
  return read_resolve_take(j);
}
// The settings record with a missing pattern read as the default one (the
// record form alone leaves it empty, which set_settings would refuse).
inline Read<worktree::WorktreeSettings> read_arg(const Json& j,
                                                 std::type_identity<worktree::WorktreeSettings>) {
  auto settings = read_worktree_settings(j);
  if (settings && ((j.is_object() && !j.contains("pathPattern")) || (j.is_array() && j.empty()))) {
    settings->path_pattern = worktree::kDefaultPattern;
  }
  return settings;
}

template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<Result<T>> = true;

// One row of the command table.
struct Command {
  std::string_view name;
  Mode mode = Mode::Task;
  Needs needs = Needs::State;
  Drop drop = Drop::Never;
  Keys keys{};
  void (*run)(Call& call) = nullptr;
  // The gits a task runs at a time: its share of its repository's run limit.
  std::size_t gits = 1;
  // Runs as the call arrives, before it waits for its repository's turn.
  void (*arrive)(Request& request) = nullptr;
};

// The keys of a family's rows are each named once, the slots after a row's
// last key stay empty, no key takes the name of another's bytes ("<key>Raw"),
// a row that needs its repository takes "repo" first, and no two rows share
// a name.
constexpr bool well_formed(std::span<const Command> rows) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Command& row = rows[r];
    if (row.name.empty()) return false;
    for (std::size_t other = r + 1; other < rows.size(); ++other) {
      if (rows[other].name == row.name) return false;
    }
    if (row.needs == Needs::Repo && (row.keys[0].name != "repo" || row.keys[0].optional)) {
      return false;
    }
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      const std::string_view key = row.keys[i].name;
      if (key.empty()) {
        if (i + 1 < row.keys.size() && !row.keys[i + 1].name.empty()) return false;
        continue;
      }
      if (key.ends_with("Raw")) return false;
      for (std::size_t j = i + 1; j < row.keys.size(); ++j) {
        if (row.keys[j].name == key) return false;
      }
    }
  }
  return true;
}

class Call {
 public:
  Call(Request& request, const Command& command) : req_(request), row_(command) {}

  const std::string& command() const { return req_.name; }
  app::Handle& app() const { return *req_.app; }
  const std::shared_ptr<app::Handle>& app_ptr() const { return req_.app; }
  const std::string& window() const { return req_.window; }
  // Raised when a newer call replaces this one; none for most commands.
  const process::Cancel* cancel() const { return req_.cancel.get(); }

  // Reads what the row needs first: the state, then the "repo" key. False,
  // with the call rejected, when one fails.
  bool start() {
    if (row_.needs == Needs::Nothing) return true;
    state_ = req_.app ? req_.app->state() : nullptr;
    if (!state_) fail(state_missing_json(req_.name));
    if (row_.needs == Needs::Repo) {
      location_ = text("repo");
      at_ = Location::parse(location_);
    }
    return !failed_;
  }

  // The application state (for a row that needs it, once started).
  state::AppState& state() const { return *state_; }
  // The "repo" argument as the page sent it.
  const std::string& location() const { return location_; }
  // The same, parsed once as the call starts.
  const Location& where() const { return at_; }

  std::string text(std::string_view key) { return take<std::string>(key, false, read_string); }
  std::optional<std::string> opt_text(std::string_view key) {
    return take<std::optional<std::string>>(key, true, read_optional_string);
  }
  bool boolean(std::string_view key) { return take<bool>(key, false, read_bool); }
  std::optional<bool> opt_bool(std::string_view key) {
    return take<std::optional<bool>>(key, true,
                                     [](const Json& v) { return read_optional(v, read_bool); });
  }
  std::uint32_t u32(std::string_view key) {
    return take<std::uint32_t>(key, false,
                               [](const Json& v) { return read_integer<std::uint32_t>(v, "u32"); });
  }
  std::uint64_t u64(std::string_view key) {
    return take<std::uint64_t>(
        key, false, [](const Json& v) { return read_integer<std::uint64_t>(v, "usize"); });
  }
  std::vector<std::string> strings(std::string_view key) {
    return take<std::vector<std::string>>(key, false, read_strings);
  }
  std::optional<std::vector<std::string>> opt_strings(std::string_view key) {
    return take<std::optional<std::vector<std::string>>>(
        key, true, [](const Json& v) { return read_optional(v, read_strings); });
  }
  template <class T, class F>
  T record(std::string_view key, F reader) {
    return take<T>(key, false, reader);
  }

  // The row's next argument, read by its type.
  template <class T>
  T next() {
    const std::string_view key = next_key().name;
    if constexpr (std::is_same_v<T, std::string>) {
      return text(key);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return opt_text(key);
    } else if constexpr (std::is_same_v<T, bool>) {
      return boolean(key);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return u32(key);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      return u64(key);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      return strings(key);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
      return opt_strings(key);
    } else {
      return record<T>(key, [](const Json& j) { return read_arg(j, std::type_identity<T>{}); });
    }
  }

  // True once an argument failed (the call is already rejected).
  bool failed() const { return failed_; }

  // The repository of the "repo" argument through the state's cache, once
  // every argument decoded; none (and the call rejected) otherwise.
  std::optional<repo::Repo> repo() {
    if (failed_ || settled_ || !state_) return std::nullopt;
    auto r = state_->repo(at_);
    if (!r) {
      settle(Result<void>(std::unexpected(r.error())));
      return std::nullopt;
    }
    return std::move(*r);
  }

  // Replies the body's outcome (a Result, or a plain value), dropping the
  // cached history first as the row says.
  template <class T>
  void reply(const T& outcome) {
    if constexpr (is_result<T>) {
      drop_history(outcome.has_value());
      settle(outcome);
    } else {
      drop_history(true);
      settle(Result<T>(outcome));
    }
  }

  // Replies an error after the change itself went through (it counts as a
  // success for the row's dropping).
  void reply_after_change(const Error& error) {
    drop_history(true);
    settle(Result<void>(std::unexpected(error)));
  }

  // Replies a ready JSON text either way.
  void resolve_json(std::string json) {
    if (settled_) return;
    settled_ = true;
    req_.reply->resolve(std::move(json));
  }
  void reject_json(std::string json) {
    if (settled_) return;
    settled_ = true;
    req_.reply->reject(std::move(json));
  }

  void fail(std::string json) {
    failed_ = true;
    reject_json(std::move(json));
  }

 private:
  template <class T>
  void settle(const Result<T>& outcome) {
    if (settled_) return;
    settled_ = true;
    encode_reply(*req_.reply, outcome);
  }

  void drop_history(bool succeeded) {
    if (settled_ || !state_ || row_.needs != Needs::Repo) return;
    if (row_.drop == Drop::Always || (row_.drop == Drop::OnSuccess && succeeded)) {
      state_->invalidate(location_);
    }
  }

  // The row's next key; one without a name past its last.
  Key next_key() const { return next_ < row_.keys.size() ? row_.keys[next_] : Key{}; }

  // Takes the next key of the row; a body that reads another key than the
  // row lists is refused, so the table cannot drift from the bodies.
  std::optional<Key> in_row(std::string_view key, bool optional) {
    const Key listed = next_key();
    ++next_;
    if (listed.name == key && listed.optional == optional) return listed;
    fail(to_json(fmt::format("command {} reads `{}` where its table row lists `{}`", req_.name, key,
                             listed.name)));
    return std::nullopt;
  }

  template <class T, class F>
  T take(std::string_view key, bool optional, F reader) {
    if (failed_) return T{};
    const auto row_key = in_row(key, optional);
    if (!row_key) return T{};
    const Json* value = nullptr;
    if (req_.args.is_object()) {
      if (auto it = req_.args.find(key); it != req_.args.end()) value = &*it;
    }
    if (!value) {
      if (optional) return T{};
      fail(invalid_args_json(key, req_.name,
                             fmt::format("command {} missing required key {}", req_.name, key)));
      return T{};
    }
    auto v = reader(*value);
    if (!v) {
      fail(invalid_args_json(key, req_.name, v.error()));
      return T{};
    }
    if constexpr (is_text<T>) {
      if (auto bad = with_bytes(key, *v)) {
        const std::string raw_key = std::string(key) + "Raw";
        fail(invalid_args_json(raw_key, req_.name,
                               fmt::format("invalid value for {}: {}", raw_key, *bad)));
        return T{};
      }
    }
    std::optional<std::string_view> too_long = over_bound(row_key->bound, *v);
    if constexpr (!is_text<T>) {
      if (!too_long && longest_text(*value) > kRecordTextLimit) too_long = kNameBound.refusal;
    }
    if (too_long) {
      failed_ = true;
      settle(Result<void>(std::unexpected(Error::invalid(std::string(*too_long)))));
      return T{};
    }
    return std::move(*v);
  }

  // A name that is not UTF-8 (a file name git gave) reached the page as
  // text with U+FFFD; the page sends it back with `<key>Raw` beside it: the
  // name's bytes in base64, or for a list, a list as long holding null or
  // each name's bytes. Puts those bytes in place of the texts; the reason
  // when the companion is malformed.
  template <class T>
  std::optional<std::string_view> with_bytes(std::string_view key, T& v) const {
    if (!req_.args.is_object()) return std::nullopt;
    auto it = req_.args.find(std::string(key) + "Raw");
    if (it == req_.args.end() || it->is_null()) return std::nullopt;
    auto bytes = [](const Json& j) {
      return j.is_string() ? vand_wire::decode_raw(j.get_ref<const std::string&>()) : std::nullopt;
    };
    constexpr std::string_view kNotBytes = "expected null or the name's bytes in base64";
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
      auto b = bytes(*it);
      if (!b) return kNotBytes;
      v = std::move(*b);
    } else {
      std::vector<std::string>* list = nullptr;
      if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        list = &v;
      } else if (v) {
        list = &*v;
      }
      if (!list || !it->is_array() || it->size() != list->size()) {
        return "expected a list as long as the names";
      }
      for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& r = (*it)[i];
        if (r.is_null()) continue;
        auto b = bytes(r);
        if (!b) return kNotBytes;
        (*list)[i] = std::move(*b);
      }
    }
    return std::nullopt;
  }

  // The arguments read as texts or lists of texts, which have bounds of
  // their own.
  template <class T>
  static constexpr bool is_text =
      std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
      std::is_same_v<T, std::vector<std::string>> ||
      std::is_same_v<T, std::optional<std::vector<std::string>>>;

  // The length of the longest string anywhere in the value, walked without
  // recursion since the page's values may nest deeply.
  static std::size_t longest_text(const Json& value) {
    std::size_t most = 0;
    std::vector<const Json*> todo{&value};
    while (!todo.empty()) {
      const Json* j = todo.back();
      todo.pop_back();
      if (j->is_string()) {
        most = std::max(most, j->get_ref<const std::string&>().size());
      } else if (j->is_object()) {
        for (auto it = j->begin(); it != j->end(); ++it) {
          most = std::max(most, it.key().size());
          todo.push_back(&*it);
        }
      } else if (j->is_array()) {
        for (const auto& e : *j) todo.push_back(&e);
      }
    }
    return most;
  }

  // The refusal of a text argument past its key's bound; none otherwise.
  template <class T>
  static std::optional<std::string_view> over_bound(const Bound& bound, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (v.size() > bound.limit) return bound.refusal;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      if (v && v->size() > bound.limit) return bound.refusal;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                         std::is_same_v<T, std::optional<std::vector<std::string>>>) {
      const std::vector<std::string>* list = nullptr;
      if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        list = &v;
      } else if (v) {
        list = &*v;
      }
      if (!list) return std::nullopt;
      std::size_t total = 0;
      for (const auto& s : *list) {
        if (s.size() > bound.limit) return bound.refusal;
        total += s.size() + 1;
      }
      if (total > kListLimit) return "That list of names is too long.";
    }
    return std::nullopt;
  }

  Request& req_;
  const Command& row_;
  std::size_t next_ = 0;  // the row's first key not yet read
  std::shared_ptr<state::AppState> state_;
  std::string location_;
  Location at_;
  bool failed_ = false;
  bool settled_ = false;
};

// Runs a command's body once what its row needs is read.
inline void run_command(Request& request, const Command& command) {
  Call call(request, command);
  if (call.start()) command.run(call);
}

// What an argument of a core function is read as: a view as the text it
// views, anything else as its plain type.
template <class P>
struct ArgOf {
  using type = std::remove_cvref_t<P>;
};
template <>
struct ArgOf<std::string_view> {
  using type = std::string;
};

template <class R, class... P>
void call_on_repo(Call& c, R (*op)(const repo::Repo&, P...)) {
  // A braced list reads the arguments in order.
  std::tuple<typename ArgOf<P>::type...> args{c.next<typename ArgOf<P>::type>()...};
  auto repo = c.repo();
  if (!repo) return;
  c.reply(std::apply([&](const auto&... a) { return op(*repo, a...); }, args));
}

// A body that reads the row's keys after "repo" as the arguments of one
// function of the repository, in order, and answers what it returns.
template <auto Op>
void on_repo(Call& c) {
  call_on_repo(c, Op);
}

// A body that answers what `Parse` reads from the state's listing of every
// ref of the repository (given the listing, or the repository and the
// listing): the reads of one open or refresh share that one.
template <auto Parse>
void on_refs(Call& c) {
  auto repo = c.repo();
  if (!repo) return;
  auto parse = [&](std::string_view listing) {
    if constexpr (std::is_invocable_v<decltype(Parse), const repo::Repo&, std::string_view>) {
      return Parse(*repo, listing);
    } else {
      return Parse(listing);
    }
  };
  using Parsed = decltype(parse(std::string_view{}));
  using Reply = std::conditional_t<is_result<Parsed>, Parsed, Result<Parsed>>;
  auto listing = c.state().refs(*repo);
  if (!listing) return c.reply(Reply(std::unexpected(listing.error())));
  c.reply(Reply(parse((*listing)->text)));
}

// Rows of the table: a task on the repository of its "repo" key, a task on
// the state, a task needing neither, and an immediate command.
constexpr Command repo_task(std::string_view name, Keys keys, Drop drop, void (*run)(Call&)) {
  return {.name = name, .needs = Needs::Repo, .drop = drop, .keys = keys, .run = run};
}
constexpr Command state_task(std::string_view name, Keys keys, void (*run)(Call&)) {
  return {.name = name, .needs = Needs::State, .keys = keys, .run = run};
}
constexpr Command plain_task(std::string_view name, Keys keys, void (*run)(Call&)) {
  return {.name = name, .needs = Needs::Nothing, .keys = keys, .run = run};
}
constexpr Command immediate(std::string_view name, Needs needs, Keys keys, void (*run)(Call&)) {
  return {.name = name, .mode = Mode::Immediate, .needs = needs, .keys = keys, .run = run};
}

}  // namespace corvalent::commands::detail
