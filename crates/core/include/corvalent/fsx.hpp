#pragma once
// File operations and program runs for a location: the system call for a
// local path, one request to the host's agent for an ssh:// location.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::fsx {

template <class T>
using IoResult = std::expected<T, error::IoError>;

// Turns an Error into an input/output error: Io gives back its error, any
// other variant becomes a general error carrying the display text.
error::IoError to_io(Error e);

// The path as its host sees it.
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

IoResult<void> remove(std::string_view path);
IoResult<std::string> canonicalize(std::string_view path);
IoResult<void> mkdirp(std::string_view path);
// The bound of read(): enough for any text the program shows or parses.
inline constexpr std::uint64_t kReadLimit = 16u << 20;
// The whole file, when it is a regular file of at most kReadLimit bytes.
IoResult<std::string> read(std::string_view path);
// The whole file, when it is a regular file of at most `limit` bytes. A FIFO,
// a device or a folder is refused without blocking, and a file that grows
// past the bound while it is read is refused too: a repository's files are
// the user's data and may be links to anything.
IoResult<std::string> read_bounded(std::string_view path, std::uint64_t limit);
IoResult<void> write(std::string_view path, std::string_view contents);
// Replaces the file's contents whole: a temporary file beside it, renamed
// into place, so a reader never sees a half-written file.
IoResult<void> write_atomic(std::string_view path, std::string_view contents);
Stat stat(std::string_view path);
// The names in a folder, without "." and "..", in no set order.
IoResult<std::vector<std::string>> list_dir(std::string_view path);
std::vector<std::optional<std::uint32_t>> count_lines(const std::vector<std::string>& paths);
// `lasting`: a local run outlives the program (process::SpawnOptions::lasting),
// for steps that must not be cut off half-way when the program dies.
IoResult<ExecOutput> exec(std::string_view cwd, std::string_view program,
                          const std::vector<std::string>& args, bool lasting = false);
Result<void> watch(std::string_view repo);
std::string home(std::string_view location);

}  // namespace corvalent::fsx
