#pragma once
// The shape every command shares: implicit values, arguments decoded by key
// in the command's order (the first failure is the one reported), the
// repository, the body, and one reply.

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "corvalent/desktop/commands/dispatch.hpp"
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

class Frame {
 public:
  explicit Frame(Request& request) : req_(request) {}

  const std::string& command() const { return req_.name; }
  app::Handle& app() const { return *req_.app; }
  const std::shared_ptr<app::Handle>& app_ptr() const { return req_.app; }
  const std::string& window() const { return req_.window; }

  // The application state; none (and the call rejected) when start-up has
  // not registered it.
  state::AppState* state() {
    if (failed_) return nullptr;
    state_ = req_.app ? req_.app->state() : nullptr;
    if (!state_) fail(state_missing_json(req_.name));
    return state_.get();
  }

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
  // A file name the page sends back: `key` holds its text; `<key>Raw`, when
  // present, its exact bytes (base64), for a name that is not UTF-8 and so
  // reached the page with U+FFFD in its text.
  std::string path(std::string_view key) {
    auto p = text(key);
    if (failed_) return p;
    const Json* raw = raw_of(key);
    if (!raw) return p;
    auto bytes =
        raw->is_string() ? vand_wire::decode_raw(raw->get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) {
      fail_raw(key, "expected null or the name's bytes in base64");
      return {};
    }
    if (bytes->size() > kNameLimit) {
      failed_ = true;
      reply(Result<void>(std::unexpected(Error::invalid("That name is too long."))));
      return {};
    }
    return std::move(*bytes);
  }
  // A list of file names: `key` holds their texts, `<key>Raw`, when present,
  // a list as long holding null or each name's bytes (base64).
  std::vector<std::string> paths(std::string_view key) {
    auto list = strings(key);
    if (failed_) return list;
    const Json* raw = raw_of(key);
    if (!raw) return list;
    if (!raw->is_array() || raw->size() != list.size()) {
      fail_raw(key, "expected a list as long as the names");
      return {};
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Json& r = (*raw)[i];
      if (!r.is_null()) {
        auto bytes =
            r.is_string() ? vand_wire::decode_raw(r.get_ref<const std::string&>()) : std::nullopt;
        if (!bytes) {
          fail_raw(key, "expected null or the name's bytes in base64");
          return {};
        }
        list[i] = std::move(*bytes);
      }
      total += list[i].size() + 1;
      if (list[i].size() > kNameLimit || total > kListLimit) {
        failed_ = true;
        reply(Result<void>(std::unexpected(Error::invalid("That name is too long."))));
        return {};
      }
    }
    return list;
  }
  template <class T, class F>
  T record(std::string_view key, F reader) {
    return take<T>(key, false, reader);
  }

  // True once an argument failed (the call is already rejected).
  bool failed() const { return failed_; }

  // Resolves `repo` through the state's cache; rejects on failure.
  std::optional<repo::Repo> resolve(const std::string& location) {
    if (failed_ || !state_) return std::nullopt;
    auto r = state_->repo(location);
    if (!r) {
      reply(Result<void>(std::unexpected(r.error())));
      return std::nullopt;
    }
    return std::move(*r);
  }

  // Reads `repo` as the command's only argument and resolves it; none (and
  // the call rejected) on failure.
  std::optional<repo::Repo> repo_only() {
    state();
    auto location = text("repo");
    if (failed_) return std::nullopt;
    return resolve(location);
  }

  // Replies the outcome, dropping the cached history of `location` first
  // when it succeeded.
  template <class T>
  void reply_changed(const std::string& location, const Result<T>& outcome) {
    if (outcome && state_) state_->invalidate(location);
    reply(outcome);
  }

  template <class T>
  void reply(const Result<T>& outcome) {
    if (settled_) return;
    settled_ = true;
    encode_reply(*req_.reply, outcome);
  }

  void fail(std::string json) {
    failed_ = true;
    if (settled_) return;
    settled_ = true;
    req_.reply->reject(std::move(json));
  }

 private:
  // The bytes companion of `key`; none when it is absent or null.
  const Json* raw_of(std::string_view key) const {
    if (!req_.args.is_object()) return nullptr;
    auto it = req_.args.find(std::string(key) + "Raw");
    if (it == req_.args.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void fail_raw(std::string_view key, std::string_view expected) {
    const std::string raw_key = std::string(key) + "Raw";
    fail(invalid_args_json(raw_key, req_.name,
                           fmt::format("invalid value for {}: {}", raw_key, expected)));
  }

  template <class T, class F>
  T take(std::string_view key, bool optional, F reader) {
    if (failed_) return T{};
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
    std::optional<std::string_view> too_long = over_bound(key, *v);
    if constexpr (!is_text<T>) {
      if (!too_long && longest_text(*value) > kRecordTextLimit) too_long = "That name is too long.";
    }
    if (too_long) {
      failed_ = true;
      reply(Result<void>(std::unexpected(Error::invalid(std::string(*too_long)))));
      return T{};
    }
    return std::move(*v);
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

  // The refusal of a text argument past its bound; none otherwise.
  template <class T>
  static std::optional<std::string_view> over_bound(std::string_view key, const T& v) {
    const bool message = key == "message";
    const std::size_t limit = message ? kMessageLimit : kNameLimit;
    const std::string_view refusal =
        message ? "That message is too long." : "That name is too long.";
    if constexpr (std::is_same_v<T, std::string>) {
      if (v.size() > limit) return refusal;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      if (v && v->size() > limit) return refusal;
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
        if (s.size() > kNameLimit) return "That name is too long.";
        total += s.size() + 1;
      }
      if (total > kListLimit) return "That list of names is too long.";
    }
    return std::nullopt;
  }

  Request& req_;
  std::shared_ptr<state::AppState> state_;
  bool failed_ = false;
  bool settled_ = false;
};

// One entry of the command table.
struct Command {
  std::string_view name;
  bool immediate = false;
  void (*run)(Request& request);
};

}  // namespace corvalent::commands::detail
