#include "corvalent/desktop/terminal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

// The scripts' folder in the shared temporary folder: made private to this
// user, and refused when someone else owns it or it is a link, since the
// terminal runs what is in it.
Result<std::filesystem::path> script_folder() {
  auto folder = std::filesystem::temp_directory_path() / "corvalent-terminal";
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return os_failure(EPERM);
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return os_failure(errno);
  return folder;
}

// Writes the whole text to a new file beside `target`, then renames it over.
Result<void> write_script(const std::filesystem::path& target, std::string_view text) {
  auto temp = target;
  temp += fmt::format(".{}.tmp", ::getpid());
  io::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_failure(errno);
  auto written = process::write_all(fd.get(), text.data(), text.size());
  int err = written ? 0 : written.error();
  if (!err && ::fchmod(fd.get(), 0755) != 0) err = errno;
  if (int closed = fd.close(); closed != 0 && !err) err = closed;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return os_failure(err);
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> write_login_script(std::string_view host, std::string_view path) {
  auto folder = TRY(script_folder());
  auto script = folder / terminal_script_name(host);
  TRY(write_script(script, terminal_script(host, path)));
  return script;
}

}  // namespace corvalent::terminal
