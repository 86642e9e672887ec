#include "corvalent/desktop/terminal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "corvalent/fd.hpp"
#include "corvalent/process.hpp"
#include "corvalent/text.hpp"

namespace corvalent::terminal {

std::string terminal_program() {
  const char* value = std::getenv("CORVALENT_TERMINAL");
  if (value && text::is_valid_utf8(value)) return value;
  return "x-terminal-emulator";
}

std::string remote_terminal_command(std::string_view path) {
  // A tilde expands only while nothing before the first unquoted "/" is
  // quoted: "~/" is written bare, the rest quoted.
  std::string cd;
  if (path == "~") {
    cd = "cd ~";
  } else if (path.starts_with("~/")) {
    cd = "cd ~/" + shell_quote(path.substr(2));
  } else {
    cd = "cd " + shell_quote(path);
  }
  return cd + " && exec \"$SHELL\" -l";
}

std::string terminal_script(std::string_view host, std::string_view path) {
  return "#!/bin/sh\nclear\nexec ssh -t -- " + shell_quote(host) + " " +
         shell_quote(remote_terminal_command(path)) + "\n";
}

std::string terminal_script_name(std::string_view host) {
  std::string name;
  for (char c : host) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.';
    name += keep ? c : '_';
  }
  return name + ".command";
}

namespace {

Unexpected os_failure(int err) {
  return Unexpected(Error::io(io::Error::from_errno(err)));
}

// The folder open without following a link, when it is a folder of this
// user's that nobody else can reach.
Result<io::Fd> open_private(const std::string& folder) {
  io::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
    return os_failure(EPERM);
  }
  return fd;
}

// The scripts' folder, since the terminal runs what is in it: under the
// user's runtime folder when it is private to the user, else a fresh folder
// of its own made in the temporary folder once per process (and again when
// it is gone). Either way mode 0700, owned by this user, never through a link.
struct ScriptFolder {
  std::string path;
  io::Fd fd;
};

Result<ScriptFolder> runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return os_failure(ENOENT);
  TRY(open_private(runtime));
  std::string folder = std::string(runtime) + "/corvalent-terminal";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  auto fd = TRY(open_private(folder));
  return ScriptFolder{std::move(folder), std::move(fd)};
}

Result<ScriptFolder> script_folder() {
  if (auto runtime = runtime_folder()) return runtime;
  static std::mutex mu;
  static std::map<std::string, std::string> made;  // temporary folder → this process's own
  std::error_code ec;
  std::string temp = std::filesystem::temp_directory_path(ec).string();
  if (ec || temp.empty()) temp = "/tmp";
  std::lock_guard lock(mu);
  if (auto it = made.find(temp); it != made.end()) {
    if (auto fd = open_private(it->second)) return ScriptFolder{it->second, std::move(*fd)};
  }
  std::string pattern = temp;
  if (!pattern.ends_with('/')) pattern += '/';
  pattern += "corvalent-terminal-XXXXXX";
  if (!::mkdtemp(pattern.data())) return os_failure(errno);
  auto fd = TRY(open_private(pattern));
  made[temp] = pattern;
  return ScriptFolder{std::move(pattern), std::move(fd)};
}

// Writes the whole text to a new file in the folder, then renames it over
// `name`; neither is opened through a link.
Result<void> write_script(const ScriptFolder& folder, const std::string& name,
                          std::string_view text) {
  static std::atomic<unsigned> serial{0};
  const std::string temp = fmt::format(".{}.{}.{}.tmp", name, ::getpid(), ++serial);
  io::Fd fd(::openat(folder.fd.get(), temp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd) return os_failure(errno);
  auto written = process::write_all(fd.get(), text.data(), text.size());
  int err = written ? 0 : written.error();
  if (!err && ::fchmod(fd.get(), 0700) != 0) err = errno;
  if (int closed = fd.close(); closed != 0 && !err) err = closed;
  if (!err && ::renameat(folder.fd.get(), temp.c_str(), folder.fd.get(), name.c_str()) != 0) {
    err = errno;
  }
  if (err) {
    ::unlinkat(folder.fd.get(), temp.c_str(), 0);
    return os_failure(err);
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> write_login_script(std::string_view host, std::string_view path) {
  auto folder = TRY(script_folder());
  const std::string name = terminal_script_name(host);
  TRY(write_script(folder, name, terminal_script(host, path)));
  return std::filesystem::path(folder.path) / name;
}

}  // namespace corvalent::terminal
