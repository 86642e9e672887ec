/*
 * Turns one decoded request into a reply, or into an error text. Control enters at handle, which
 * picks a branch by method name; each branch decodes its own parameters, does the work with system
 * calls or a child process, and returns a JSON header plus a raw body. Methods that take a single
 * file path first share one step that expands "~" and checks for NUL bytes. TRY leaves a function
 * early with the error text, so a failure at any depth becomes the result of handle. The watch
 * methods are the ones that touch the registry shared between requests.
 */
#include "agent/handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "agent/reply.hpp"
#include "agent/run.hpp"
#include "agent/sys.hpp"
#include "agent/watch.hpp"
#include "corvalent/fd.hpp"
#include "corvalent/process.hpp"
#include "corvalent/try.hpp"
#include "vand_wire/records.hpp"
#include "vand_wire/wire.hpp"

namespace agent {

namespace {

using vand_wire::Json;
using Result = std::expected<Reply, std::string>;

std::string trim(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

Reply ok(vand_wire::Header h, std::string body = {}) {
  return Reply{std::move(h), std::move(body)};
}

// Still succeeds when git is missing or fails: the git field is then left as constructed, so the
// caller can learn about the agent on a host without a working git.
Result hello(std::uint64_t id) {
  vand_wire::Hello h;
  h.version = VAND_AGENT_VERSION;
  h.protocol = vand_wire::kProtocol;
  h.os = VAND_AGENT_OS;
  h.arch = VAND_AGENT_ARCH;
  h.home = env_text("HOME").value_or("");
  corvalent::process::SpawnOptions opts;
  opts.program = "git";
  opts.args = {"--version"};
  auto out = corvalent::process::run(std::move(opts), std::nullopt);
  if (out && out->code == 0) h.git = trim(lossy_utf8(out->out));
  return ok(reply(id, vand_wire::to_json(h)));
}

template <class T>
std::expected<T, std::string> params(const Json& data) {
  auto p = vand_wire::from_json<T>(data);
  if (!p) return std::unexpected("bad params: " + p.error());
  return std::move(*p);
}

// A child that ran and exited with a non-zero code is still a successful reply, with the code in
// the header and its output in the body. Only an error from run itself becomes an error reply.
Result run_reply(std::uint64_t id, Command cmd, std::string body) {
  auto r = TRY(run(std::move(cmd), std::move(body)));
  return ok(reply(id, r.exit), std::move(r.out));
}

Result git(std::uint64_t id, const Json& data, std::string body) {
  auto p = TRY(params<vand_wire::GitParams>(data));
  Command cmd{.program = "git", .args = std::move(p.args), .cwd = expand(p.cwd), .env = {}};
  // Stops git from asking for credentials on a terminal, and LC_ALL below keeps its messages
  // untranslated. Both go in before the request's own pairs because a later pair wins, so a
  // request can override them.
  cmd.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  cmd.env.emplace_back("LC_ALL", "C");
  for (auto& kv : p.env) cmd.env.push_back(std::move(kv));
  return run_reply(id, std::move(cmd), std::move(body));
}

Result exec(std::uint64_t id, const Json& data, std::string body) {
  auto p = TRY(params<vand_wire::ExecParams>(data));
  std::string program = std::move(p.program);
  // The literal text "$SHELL" asks for the shell of the agent's own environment, which the caller
  // cannot know beforehand. Other program names are used as sent.
  if (program == "$SHELL") program = env_text("SHELL").value_or(default_shell());
  Command cmd{
      .program = std::move(program), .args = std::move(p.args), .cwd = expand(p.cwd), .env = {}};
  return run_reply(id, std::move(cmd), std::move(body));
}

// Decodes the path of a path method and expands it; the error is the reply's.
std::expected<std::pair<vand_wire::PathParams, std::string>, std::string> fs_path(
    const Json& data, bool nul_ok = false) {
  auto p = TRY(path_params(data));
  std::string path = expand(p.path);
  // c_str() would end at the NUL byte, so the system call would act on a different, shorter path.
  if (!nul_ok && has_nul(path)) return std::unexpected(std::string(kNulInPath));
  return std::pair{std::move(p), std::move(path)};
}

Result fs_stat(std::uint64_t id, const std::string& path) {
  vand_wire::Stat st;
  struct stat sb;
  // A NUL byte or any failure of stat, a denied permission included, yields the default Stat
  // instead of an error. Links are followed, so a link to a folder reports is_dir.
  if (!has_nul(path) && ::stat(path.c_str(), &sb) == 0) {
    st.exists = true;
    st.is_dir = S_ISDIR(sb.st_mode);
    st.len = static_cast<std::uint64_t>(sb.st_size);
  }
  return ok(reply(id, vand_wire::to_json(st)));
}

// Only a regular file is read, and only as much as one frame can carry.
Result fs_read(std::uint64_t id, const std::string& path) {
  auto data = corvalent::io::read_regular_file(path.c_str(), vand_wire::kMaxLen);
  if (!data) return std::unexpected(data.error().message());
  return ok(reply(id, Json()), std::move(*data));
}

Result fs_write(std::uint64_t id, const std::string& path, const std::string& body) {
  corvalent::io::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(os_error(errno));
  auto w = corvalent::process::write_all(fd.get(), body.data(), body.size());
  // Some file systems report a failed write only at close, so its result counts too. EINTR is let
  // through as no failure, and a write error takes precedence over a close error.
  int close_err = fd.close();
  if (!w) return std::unexpected(os_error(w.error()));
  if (close_err != 0 && close_err != EINTR) return std::unexpected(os_error(close_err));
  return ok(reply(id, Json()));
}

bool is_dir(const std::string& path) {
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b". A bare name such as "a" gives
// the empty string, and "/" gives itself; create_dir_all relies on both to end its recursion.
std::string parent_of(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// mkdir -p: 0 or the errno of the step that failed.
int create_dir_all(const std::string& path, int depth = 0) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int e = errno;
  // Any error but a missing parent is final, unless the folder is already there, which counts as
  // success.
  if (e != ENOENT) return is_dir(path) ? 0 : e;
  std::string parent = parent_of(path);
  if (parent == path || depth > 4096) return e;
  // For "/a/b/c" with only "/a" present, the first mkdir fails with ENOENT, this call makes
  // "/a/b", and the mkdir below then makes "c".
  if (int pe = create_dir_all(parent, depth + 1)) return pe;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  e = errno;
  // Another process may have made the folder between the two attempts, which is as good as making
  // it here.
  return is_dir(path) ? 0 : e;
}

// Removes `name` under `parent` and everything below it. Links are removed,
// never followed; the folders are opened relative to their parent so nothing
// can be redirected outside the tree while it is removed.
int remove_tree(int parent, const char* name) {
  corvalent::io::Fd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    // O_NOFOLLOW and O_DIRECTORY make the open fail this way for a link or a plain file, so the
    // entry itself is unlinked and a link's target stays untouched.
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
    return errno;
  }
  DIR* d = ::fdopendir(dir.get());
  if (!d) return errno;
  // The stream owns the descriptor from here.
  const int fd = dir.release();
  int failure = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    bool sub = ent->d_type == DT_DIR;
    // Some file systems do not fill in d_type, so the entry is looked up without following links;
    // a link to a folder is then unlinked, not entered.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat sb;
      sub = ::fstatat(fd, ent->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode);
    }
    int r = sub ? remove_tree(fd, ent->d_name) : (::unlinkat(fd, ent->d_name, 0) == 0 ? 0 : errno);
    // An entry that vanished in the meantime is already removed, so ENOENT does not stop the walk.
    // Any other error does, leaving the rest of the tree in place.
    if (r != 0 && r != ENOENT) {
      failure = r;
      break;
    }
  }
  ::closedir(d);
  if (failure) return failure;
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

Result fs_remove(std::uint64_t id, const std::string& path, bool recursive) {
  int rc;
  if (recursive && is_dir(path)) {
    rc = remove_tree(AT_FDCWD, path.c_str());
  } else if (is_dir(path)) {
    rc = ::rmdir(path.c_str()) == 0 ? 0 : errno;
  } else {
    rc = ::unlink(path.c_str()) == 0 ? 0 : errno;
  }
  if (rc) return std::unexpected(os_error(rc));
  return ok(reply(id, Json()));
}

Result fs_canonicalize(std::uint64_t id, const std::string& path) {
  // realpath allocates its result with malloc when given no buffer, hence the deleter that calls
  // free.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::unexpected(os_error(errno));
  return ok(reply(id, vand_wire::PathParams{.path = lossy_utf8(real.get()), .recursive = false}));
}

Result fs_countlines(std::uint64_t id, const Json& data) {
  auto p = TRY(params<vand_wire::CountParams>(data));
  Json counts = Json::array();
  for (const auto& raw : p.paths) {
    std::string path = expand(raw);
    std::optional<std::uint32_t> n;
    if (!has_nul(path)) n = vand_wire::count_lines(path);
    // Adds one element per requested path, in request order, with null where no count was
    // possible, so the caller can match counts to paths by position.
    counts.push_back(n ? Json(*n) : Json());
  }
  return ok(reply(id, std::move(counts)));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> read_dir_names(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return std::unexpected(os_error(errno));
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(lossy_utf8(n));
  }
  ::closedir(d);
  // Sorting comes after the decoding, so the order is that of the names as sent; readdir itself
  // promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<Reply, std::string> handle(const vand_wire::Header& req, std::string body,
                                         const std::shared_ptr<Out>& out,
                                         const std::shared_ptr<Watches>& watches) {
  namespace m = vand_wire::method;
  const std::string method = req.method.value_or("");
  const std::uint64_t id = req.id;
  if (method == m::kHello) return hello(id);
  if (method == m::kGit) return git(id, req.data, std::move(body));
  if (method == m::kExec) return exec(id, req.data, std::move(body));
  if (method == m::kCountLines) return fs_countlines(id, req.data);

  static constexpr std::string_view kPathMethods[] = {
      m::kStat, m::kRead, m::kWrite, m::kReadDir, m::kMkdirP, m::kRemove, m::kCanonicalize};
  if (std::find(std::begin(kPathMethods), std::end(kPathMethods), method) !=
      std::end(kPathMethods)) {
    // Only stat accepts a path with a NUL byte, as fs_stat answers it without a system call. The
    // pair also keeps the decoded parameters, whose recursive flag fs_remove needs.
    const auto p = TRY(fs_path(req.data, method == m::kStat));
    const std::string& path = p.second;
    if (method == m::kStat) return fs_stat(id, path);
    if (method == m::kRead) return fs_read(id, path);
    if (method == m::kWrite) return fs_write(id, path, body);
    if (method == m::kReadDir) {
      auto names = TRY(read_dir_names(path));
      return ok(reply(id, names));
    }
    if (method == m::kMkdirP) {
      if (int e = create_dir_all(path)) return std::unexpected(os_error(e));
      return ok(reply(id, Json()));
    }
    if (method == m::kRemove) return fs_remove(id, path, p.first.recursive);
    return fs_canonicalize(id, path);
  }

  if (method == m::kWatch || method == m::kUnwatch) {
    // The path is passed on as sent, without expansion, because the registry is keyed by that
    // exact text; an unwatch has to repeat the spelling used in its watch.
    const auto p = TRY(path_params(req.data));
    if (method == m::kUnwatch) {
      stop_watch(*watches, p.path);
    } else if (!start_watch(*watches, out, p.path)) {
      return std::unexpected(std::string("couldn't start a watcher thread"));
    }
    return ok(reply(id, Json()));
  }
  return std::unexpected("unknown method " + method);
}

}  // namespace agent
