/*
 * Starts other programs for the commands and words their failures for the user. Both ways of
 * starting share the same options and the same translation of spawn errors. One returns once the
 * program has started; the other also watches it for a given time and reports a failing exit,
 * quoting the last thing it wrote. A separate helper turns a path into a file URI.
 */
#include "corvalent/desktop/commands/programs.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "corvalent/process.hpp"
#include "corvalent/text.hpp"

namespace corvalent::commands {

std::string missing_program_message(std::string_view program) {
  std::string_view package;
  if (program == "xdg-open") package = "package xdg-utils";
  if (program == "x-terminal-emulator") package = "a terminal such as package xterm";
  if (package.empty()) return fmt::format("{} isn't installed.", program);
  return fmt::format("{} isn't installed ({}).", program, package);
}

namespace {

process::SpawnOptions own_program(const std::vector<std::string>& argv, const std::string& cwd) {
  process::SpawnOptions opts;
  // An empty argv gives an empty program name, since front() on an empty vector is undefined.
  opts.program = argv.empty() ? std::string() : argv.front();
  if (!argv.empty()) opts.args.assign(argv.begin() + 1, argv.end());
  opts.cwd = cwd;
  opts.in = process::Stdio::Null;
  opts.out = process::Stdio::Inherit;
  opts.err = process::Stdio::Inherit;
  return opts;
}

Unexpected not_started(const process::SysError& e, std::string_view program) {
  if (e.err == ENOENT) return Unexpected(Error::invalid(missing_program_message(program)));
  return Unexpected(Error::io(io::Error::from_errno(e.err)));
}

// The last line a program wrote that holds more than spaces.
std::string last_line(std::string_view text) {
  std::string_view last;
  for (auto line : text::split(text, '\n')) {
    // Later lines overwrite earlier ones and blank ones are passed over, so "a\nb\n\n" gives "b".
    if (!text::trim_unicode(line).empty()) last = text::trim_unicode(line);
  }
  return text::lossy_utf8(last);
}

}  // namespace

Result<void> open_with(const std::vector<std::string>& argv, const std::string& cwd) {
  auto opts = own_program(argv, cwd);
  auto started = process::spawn_detached(opts);
  if (started) return {};
  return not_started(started.error(), opts.program);
}

Result<void> open_watched(const std::vector<std::string>& argv, const std::string& cwd,
                          std::chrono::milliseconds settle) {
  auto opts = own_program(argv, cwd);
  auto settled = process::spawn_settled(opts, settle);
  if (!settled) return not_started(settled.error(), opts.program);
  // An absent code counts as success like 0: no failing exit was seen within the settle time.
  if (!settled->code || *settled->code == 0) return {};
  std::string said = last_line(settled->err);
  if (said.empty()) {
    return std::unexpected(
        Error::invalid(*settled->code < 0 ? fmt::format("{} stopped at once.", opts.program)
                                          : fmt::format("{} stopped at once with exit status {}.",
                                                        opts.program, *settled->code)));
  }
  if (!said.ends_with('.')) said += '.';
  return std::unexpected(Error::invalid(fmt::format("{} stopped at once: {}", opts.program, said)));
}

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Read as unsigned so that bytes above 127 index kHex correctly: 0xC3 gives "%C3", where a
  // negative char would index out of range.
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace corvalent::commands
