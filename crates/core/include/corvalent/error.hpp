#pragma once
// The single error type of the repository library: every fallible operation
// returns a value or an Error with a short code and a message for the user.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "corvalent/io_error.hpp"
#include "corvalent/try.hpp"

namespace corvalent::error {

struct NotARepo {
  std::string path;
};
struct Git {
  std::string args;
  std::string stderr_text;
  // Our own sentence for the user, put before git's lines; empty: none, or
  // one chosen from what git said.
  std::string lead;
};
struct GitMissing {
  std::string text;
};

// The working folder of a run is gone (deleted or moved away).
struct FolderGone {
  std::string path;
};

// Git refuses a repository owned by another user until it is marked safe;
// `path` is the one git names.
struct UnsafeRepo {
  std::string path;
};

// A bare repository: there is no working folder to show.
struct BareRepo {
  std::string path;
};
struct Invalid {
  std::string message;
};
struct IdentityMismatch {
  std::string message;
};
struct Remote {
  std::string host;
  std::string message;
};
struct Io {
  io::Error io;
};
struct Json {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
};

class Error {
 public:
  using Variant = std::variant<NotARepo, Git, GitMissing, Invalid, IdentityMismatch, Remote, Io,
                               Json, FolderGone, UnsafeRepo, BareRepo>;

  Error(Variant v) : v_(std::move(v)) {}
  Error(io::Error io) : v_(Io{std::move(io)}) {}

  static Error not_a_repo(std::string path) { return Error(NotARepo{std::move(path)}); }
  static Error git(std::string args, std::string stderr_text, std::string lead = {}) {
    return Error(Git{std::move(args), std::move(stderr_text), std::move(lead)});
  }
  static Error git_missing(std::string text) { return Error(GitMissing{std::move(text)}); }
  static Error folder_gone(std::string path) { return Error(FolderGone{std::move(path)}); }
  static Error unsafe_repo(std::string path) { return Error(UnsafeRepo{std::move(path)}); }
  static Error bare_repo(std::string path) { return Error(BareRepo{std::move(path)}); }
  static Error invalid(std::string message) { return Error(Invalid{std::move(message)}); }
  static Error identity_mismatch(std::string message) {
    return Error(IdentityMismatch{std::move(message)});
  }
  static Error remote(std::string host, std::string message) {
    return Error(Remote{std::move(host), std::move(message)});
  }
  static Error io(io::Error e) { return Error(Io{std::move(e)}); }
  static Error json(std::string message, std::size_t line = 0, std::size_t column = 0) {
    return Error(Json{std::move(message), line, column});
  }

  // One of the fixed code texts; a git failure is classified from its stderr.
  std::string code() const;
  // The message for the user. A git failure's is git's own lines, one a line,
  // without the advice git adds for commands typed at a prompt, after our own
  // sentence when there is one.
  std::string message() const;
  // The display text.
  std::string display() const;

  const Variant& variant() const { return v_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }

 private:
  Variant v_;
};

// The code of a git failure from its standard error.
std::string classify_git_stderr(std::string_view stderr_text);

// The repository path git names when it refuses one of another user
// ("detected dubious ownership in repository at '…'"); none otherwise.
std::optional<std::string> dubious_ownership_path(std::string_view stderr_text);

}  // namespace corvalent::error

namespace corvalent {
using error::Error;
template <class T>
using Result = std::expected<T, Error>;
using Unexpected = std::unexpected<Error>;

// Success or the error of `r`, its value dropped.
template <class T>
Result<void> done(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}
}  // namespace corvalent
