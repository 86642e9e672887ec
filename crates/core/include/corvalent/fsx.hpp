#pragma once
// File operations and program runs for a location: the system call for a
// local path, one request to the host's agent for an ssh:// location. Each
// takes a Location and goes by it; the overloads taking a location's text
// parse it first, for callers that hold no Location.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/ssh.hpp"

namespace corvalent::fsx {

template <class T>
using IoResult = std::expected<T, io::Error>;

// Turns an Error into an input/output error: Io gives back its error, any
// other variant becomes a general error carrying the display text.
io::Error to_io(Error e);

// The path as its host sees it.
std::string host_str(const Location& location);
std::string host_str(std::string_view location);

struct Stat {
  bool exists = false;
  bool is_dir = false;
  std::uint64_t len = 0;
};

struct ExecOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool ok = false;  // exited with code 0
};

IoResult<void> remove(const Location& path);
IoResult<void> remove(std::string_view path);
// The location of what the path resolves to, on the same host.
IoResult<std::string> canonicalize(const Location& path);
IoResult<std::string> canonicalize(std::string_view path);
IoResult<void> mkdirp(const Location& path);
IoResult<void> mkdirp(std::string_view path);
// The bound of read(): enough for any text the program shows or parses.
inline constexpr std::uint64_t kReadLimit = 16u << 20;
// The whole file, when it is a regular file of at most kReadLimit bytes.
IoResult<std::string> read(const Location& path);
IoResult<std::string> read(std::string_view path);
// The whole file, when it is a regular file of at most `limit` bytes. A FIFO,
// a device or a folder is refused without blocking, and a file that grows
// past the bound while it is read is refused too: a repository's files are
// the user's data and may be links to anything.
IoResult<std::string> read_bounded(const Location& path, std::uint64_t limit);
IoResult<std::string> read_bounded(std::string_view path, std::uint64_t limit);
IoResult<void> write(const Location& path, std::string_view contents);
IoResult<void> write(std::string_view path, std::string_view contents);
// Replaces the file's contents whole: a temporary file beside it, renamed
// into place, so a reader never sees a half-written file.
IoResult<void> write_atomic(const Location& path, std::string_view contents);
IoResult<void> write_atomic(std::string_view path, std::string_view contents);
Stat stat(const Location& path);
Stat stat(std::string_view path);

// ---- Paths inside a work tree ---------------------------------------------
// A repository may commit a link to anywhere; a file operation on one of its
// paths must never reach through such a link. These helpers take the root
// folder and a path relative to it, resolve every component without
// following links (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where
// the system has it, an O_NOFOLLOW walk otherwise) and refuse with
// kThroughLink's message when a link stands in the way. ssh:// roots are
// handed to the host's agent unchanged.

// True when `rel` names no file: empty, or the root folder itself (".",
// "a/..", "./").
bool names_root(std::string_view rel);
// "{rel} goes through a link, so it was left alone."
std::string through_link_message(std::string_view rel);
// Refuses when a folder on the way to `rel` is a link or not a folder, and,
// unless `last_may_be_link`, when `rel` itself is a link. A missing last
// component (or missing folders) is fine: nothing follows a link there.
IoResult<void> check_beneath(const Location& root, std::string_view rel,
                             bool last_may_be_link = false);
IoResult<void> check_beneath(std::string_view root, std::string_view rel,
                             bool last_may_be_link = false);
// Writes the file `rel` below `root` (created or truncated); a link on the
// way or at the end is refused, nothing is written.
IoResult<void> write_beneath(const Location& root, std::string_view rel, std::string_view contents);
IoResult<void> write_beneath(std::string_view root, std::string_view rel,
                             std::string_view contents);
// Copies `src` (a file, a folder with everything below it, or a link, which
// is copied as a link) to `rel` below `dst_root`, keeping modes and times.
// Missing folders on the way are created; a link met anywhere in the
// destination is refused, so nothing is written outside `dst_root`. Local
// paths only.
IoResult<void> copy_beneath(const Location& src, const Location& dst_root, std::string_view rel);
IoResult<void> copy_beneath(std::string_view src, std::string_view dst_root, std::string_view rel);
// The names in a folder, without "." and "..", in no set order.
IoResult<std::vector<std::string>> list_dir(const Location& path);
IoResult<std::vector<std::string>> list_dir(std::string_view path);
std::vector<std::optional<std::uint32_t>> count_lines(const std::vector<Location>& paths);
std::vector<std::optional<std::uint32_t>> count_lines(const std::vector<std::string>& paths);
// `lasting`: a local run outlives the program (process::SpawnOptions::lasting),
// for steps that must not be cut off half-way when the program dies.
IoResult<ExecOutput> exec(const Location& cwd, std::string_view program,
                          const std::vector<std::string>& args, bool lasting = false);
IoResult<ExecOutput> exec(std::string_view cwd, std::string_view program,
                          const std::vector<std::string>& args, bool lasting = false);
Result<void> watch(const Location& repo);
Result<void> watch(std::string_view repo);
std::string home(const Location& location);
std::string home(std::string_view location);

}  // namespace corvalent::fsx
