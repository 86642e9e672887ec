#include "corvalent/fsx.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "corvalent/git.hpp"
#include "corvalent/process.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "corvalent/watched.hpp"
#include "vand_wire/wire.hpp"

namespace corvalent::fsx {

namespace {

using error::IoError;

// A path for the system: refused when it holds a NUL byte.
IoResult<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(IoError::invalid_input("file name contained an unexpected NUL byte"));
  }
  return std::string(path);
}

std::unexpected<IoError> last_os_error() {
  return std::unexpected(IoError::from_errno(errno));
}

// One request to the agent of the location's host.
IoResult<ssh::Reply> remote_request(const ssh::Split& where, std::string_view method,
                                    vand_wire::Json data, std::string_view body = {}) {
  auto session = ssh::session(where.host);
  if (!session) return std::unexpected(to_io(std::move(session.error())));
  auto reply = (*session)->request(method, std::move(data), body);
  if (!reply) return std::unexpected(to_io(std::move(reply.error())));
  if (reply->header.error) return std::unexpected(IoError::other(*reply->header.error));
  return std::move(*reply);
}

vand_wire::Json path_params(const ssh::Split& where) {
  return vand_wire::to_json(vand_wire::PathParams{std::string(where.path), false});
}

IoResult<void> write_fd_all(int fd, std::string_view contents) {
  auto w = process::write_all(fd, contents.data(), contents.size());
  if (!w) return std::unexpected(IoError::from_errno(w.error()));
  return {};
}

}  // namespace

error::IoError to_io(Error e) {
  if (auto* io = std::get_if<error::Io>(&e.variant())) return io->io;
  return IoError::other(e.display());
}

std::string host_str(std::string_view location) {
  if (auto where = ssh::split(location)) return std::string(where->path);
  return text::lossy_utf8(location);
}

IoResult<std::vector<std::string>> list_dir(std::string_view path) {
  if (auto where = ssh::split(path)) {
    auto r = TRY(remote_request(*where, vand_wire::method::kReadDir, path_params(*where)));
    const auto& data = r.header.data;
    if (!data.is_array()) return std::unexpected(IoError::other("not a list"));
    std::vector<std::string> names;
    for (const auto& v : data) {
      if (!v.is_string()) return std::unexpected(IoError::other("not a list"));
      names.push_back(v.get<std::string>());
    }
    return names;
  }
  auto p = TRY(c_path(path));
  DIR* d = ::opendir(p.c_str());
  if (!d) return last_os_error();
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

IoResult<void> remove(std::string_view path) {
  if (auto where = ssh::split(path)) {
    TRY(remote_request(*where, vand_wire::method::kRemove, path_params(*where)));
    return {};
  }
  auto p = TRY(c_path(path));
  if (::unlink(p.c_str()) != 0) return last_os_error();
  return {};
}

IoResult<std::string> canonicalize(std::string_view path) {
  if (auto where = ssh::split(path)) {
    auto r = TRY(remote_request(*where, vand_wire::method::kCanonicalize, path_params(*where)));
    auto pp = vand_wire::from_json<vand_wire::PathParams>(r.header.data);
    if (!pp) return std::unexpected(IoError::other(pp.error()));
    return ssh::rehost(path, pp->path);
  }
  auto p = TRY(c_path(path));
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return last_os_error();
  std::string out(resolved);
  ::free(resolved);
  return out;
}

IoResult<void> mkdirp(std::string_view path) {
  if (auto where = ssh::split(path)) {
    TRY(remote_request(*where, vand_wire::method::kMkdirP, path_params(*where)));
    return {};
  }
  auto p = TRY(c_path(path));
  std::string cur;
  std::string_view rest = p;
  // Create each missing component in turn; an existing folder is fine.
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t next = rest.find('/', pos);
    if (next == std::string_view::npos) next = rest.size();
    cur = std::string(rest.substr(0, next));
    pos = next + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0777) != 0) {
      int err = errno;
      struct stat st;
      if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      // A file in the middle: the next step reports what the system says of
      // a folder below a file (not a folder).
      if (err == EEXIST && next < rest.size()) continue;
      return std::unexpected(IoError::from_errno(err));
    }
  }
  return {};
}

IoResult<std::string> read(std::string_view path) {
  return read_bounded(path, kReadLimit);
}

IoResult<std::string> read_bounded(std::string_view path, std::uint64_t limit) {
  auto too_large = [&] {
    return std::unexpected(
        IoError::other(fmt::format("file is larger than {} bytes, so it was not read", limit)));
  };
  if (auto where = ssh::split(path)) {
    // The host's agent reads regular files only; the bound is kept here.
    auto r = TRY(remote_request(*where, vand_wire::method::kRead, path_params(*where)));
    if (r.body.size() > limit) return too_large();
    return std::move(r.body);
  }
  auto p = TRY(c_path(path));
  // O_NONBLOCK so that opening a FIFO cannot wait for a writer; the opened
  // descriptor is what is checked, so a link swapped in meanwhile is harmless.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError::from_errno(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError::invalid_input("not a regular file, so it was not read"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return too_large();
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return too_large();
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

IoResult<void> write(std::string_view path, std::string_view contents) {
  if (auto where = ssh::split(path)) {
    TRY(remote_request(*where, vand_wire::method::kWrite, path_params(*where), contents));
    return {};
  }
  auto p = TRY(c_path(path));
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_os_error();
  auto w = write_fd_all(fd, contents);
  if (::close(fd) != 0 && w) return last_os_error();
  return w;
}

IoResult<void> write_atomic(std::string_view path, std::string_view contents) {
  std::random_device rd;
  std::string tmp =
      std::string(path) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  auto w = write(tmp, contents);
  if (!w) {
    (void)remove(tmp);
    return w;
  }
  if (auto where = ssh::split(path)) {
    // The agent has no rename request: move the file with the host's own mv.
    auto tw = ssh::split(tmp);
    auto out = TRY(exec("ssh://" + std::string(where->host) + "/", "mv",
                        {"-f", "--", std::string(tw->path), std::string(where->path)}));
    if (!out.ok) {
      (void)remove(tmp);
      return std::unexpected(
          IoError::other(std::string(text::trim_ascii(text::lossy_utf8(out.stderr_bytes)))));
    }
    return {};
  }
  if (::rename(tmp.c_str(), std::string(path).c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  return {};
}

Stat stat(std::string_view path) {
  if (auto where = ssh::split(path)) {
    auto r = remote_request(*where, vand_wire::method::kStat, path_params(*where));
    if (!r) return {};
    auto st = vand_wire::from_json<vand_wire::Stat>(r->header.data);
    if (!st) return {};
    return Stat{st->exists, st->is_dir, st->len};
  }
  auto p = c_path(path);
  if (!p) return {};
  struct stat st;
  if (::stat(p->c_str(), &st) != 0) return {};
  return Stat{true, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::vector<std::optional<std::uint32_t>> count_lines(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::uint32_t>> none(paths.size());
  if (paths.empty()) return {};
  auto first = ssh::split(paths.front());
  if (!first) {
    std::vector<std::optional<std::uint32_t>> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
      // A remote path in a local list has no local file to count.
      // Nor has a path that the system cannot take.
      bool countable = !ssh::split(p) && p.find('\0') == std::string::npos;
      out.push_back(countable ? vand_wire::count_lines(p) : std::nullopt);
    }
    return out;
  }
  vand_wire::CountParams params;
  std::vector<bool> same_host;
  for (const auto& p : paths) {
    auto where = ssh::split(p);
    bool ok = where && where->host == first->host;
    same_host.push_back(ok);
    // A path of another host (or a local one) is not counted on this host.
    params.paths.push_back(ok ? std::string(where->path) : std::string());
  }
  auto r = remote_request(*first, vand_wire::method::kCountLines, vand_wire::to_json(params));
  if (!r) return none;
  const auto& data = r->header.data;
  if (!data.is_array() || data.size() != paths.size()) return none;
  std::vector<std::optional<std::uint32_t>> out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto& v = data[i];
    if (v.is_null()) {
      out.push_back(std::nullopt);
    } else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull) {
      out.push_back(same_host[i] ? std::optional(static_cast<std::uint32_t>(v.get<std::uint64_t>()))
                                 : std::nullopt);
    } else {
      return none;
    }
  }
  return out;
}

IoResult<ExecOutput> exec(std::string_view cwd, std::string_view program,
                          const std::vector<std::string>& args) {
  if (auto where = ssh::split(cwd)) {
    vand_wire::ExecParams params;
    params.cwd = std::string(where->path);
    params.program = std::string(program);
    for (const auto& a : args) params.args.push_back(ssh::strip_host(a, where->host));
    auto r = TRY(remote_request(*where, vand_wire::method::kExec, vand_wire::to_json(params)));
    auto exit = vand_wire::from_json<vand_wire::Exit>(r.header.data);
    if (!exit) return std::unexpected(IoError::other(exit.error()));
    return ExecOutput{std::move(r.body), std::move(exit->stderr_text), exit->code == 0};
  }
  bool nul =
      program.find('\0') != std::string_view::npos || cwd.find('\0') != std::string_view::npos;
  for (const auto& a : args) nul = nul || a.find('\0') != std::string::npos;
  if (nul) return std::unexpected(IoError::invalid_input("nul byte found in provided data"));
  // An empty folder names no folder, as for the system's change of folder.
  if (cwd.empty()) return std::unexpected(IoError::from_errno(ENOENT));
  process::SpawnOptions opts;
  if (program == "$SHELL") {
    const char* sh = ::getenv("SHELL");
    opts.program = sh && *sh && text::is_valid_utf8(sh) ? std::string(sh) : process::user_shell();
  } else {
    opts.program = std::string(program);
  }
  opts.args = args;
  opts.cwd = std::string(cwd);
  auto res = process::run(std::move(opts), std::nullopt);
  if (!res) return std::unexpected(IoError::from_errno(res.error().err));
  return ExecOutput{std::move(res->out), std::move(res->err), res->code == 0};
}

Result<void> watch(std::string_view repo) {
  auto where = ssh::split(repo);
  if (!where) return {};
  ssh::add_watched(where->host, where->path);
  auto session = TRY(ssh::session(where->host));
  TRY(session->request(vand_wire::method::kWatch, path_params(*where), {}));
  return {};
}

std::string home(std::string_view location) {
  auto where = ssh::split(location);
  if (!where) {
    const char* h = ::getenv("HOME");
    return h && text::is_valid_utf8(h) ? std::string(h) : std::string();
  }
  auto session = ssh::session(where->host);
  if (!session) return ssh::location(where->host, "~");
  return ssh::location(where->host, (*session)->hello().home);
}

}  // namespace corvalent::fsx
