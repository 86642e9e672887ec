/*
 * Runs file operations and programs at a Location, which lies either on this machine or on an ssh
 * host. A remote location is mostly served by one request to the host's agent, while a local one
 * goes to system calls whose errno is wrapped in an io::Error. The operations below a root open
 * that root first and walk down from its descriptor, refusing links instead of following them. The
 * overloads at the end parse a text into a Location and hand over to the functions above.
 */
#include "corvalent/fsx.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <utility>

#include "corvalent/fd.hpp"
#include "corvalent/git.hpp"
#include "corvalent/process.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "corvalent/watched.hpp"
#include "vand_wire/wire.hpp"

namespace corvalent::fsx {

namespace {

// A path for the system: refused when it holds a NUL byte.
IoResult<std::string> c_path(std::string_view path) {
  // The system reads a path up to its first NUL, so "a\0b" would silently act on "a".
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(io::Error::invalid_input("file name contained an unexpected NUL byte"));
  }
  return std::string(path);
}

// Reads errno at the moment of the call, so it has to follow the failed system call directly.
// Where another call comes in between, the code below saves errno first.
std::unexpected<io::Error> last_os_error() {
  return std::unexpected(io::Error::from_errno(errno));
}

// One request to the agent of the location's host.
IoResult<ssh::Reply> remote_request(const Location& where, std::string_view method,
                                    vand_wire::Json data, std::string_view body = {}) {
  auto session = ssh::session(where.host);
  if (!session) return std::unexpected(to_io(std::move(session.error())));
  auto reply = (*session)->request(method, std::move(data), body);
  if (!reply) return std::unexpected(to_io(std::move(reply.error())));
  // A reply can arrive intact and still carry a failure of the operation itself. Turning it into
  // an error here lets callers treat a returned reply as success and go straight to its data.
  if (reply->header.error) return std::unexpected(io::Error::other(*reply->header.error));
  return std::move(*reply);
}

vand_wire::Json path_params(const Location& where) {
  return vand_wire::to_json(vand_wire::PathParams{where.path, false});
}

IoResult<void> write_fd_all(int fd, std::string_view contents) {
  auto w = process::write_all(fd, contents.data(), contents.size());
  // write_all hands back the error number in its result, so that value is used here and errno is
  // not read.
  if (!w) return std::unexpected(io::Error::from_errno(w.error()));
  return {};
}

using io::Fd;

std::unexpected<io::Error> through_link(std::string_view rel) {
  return std::unexpected(io::Error::invalid_input(through_link_message(rel)));
}

// The components of a relative path, "." and empty ones dropped. ".." is
// refused: a path of the work tree never climbs.
IoResult<std::vector<std::string>> components(std::string_view rel) {
  // "a//./b" gives {a, b} and "/a" gives {a}, so a leading slash does not make the path absolute.
  // "" and "." give an empty list, which callers must handle before they use parts.back().
  std::vector<std::string> out;
  for (auto part : text::split(rel, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      return std::unexpected(
          io::Error::invalid_input(fmt::format("{} lies outside the work tree.", rel)));
    }
    out.emplace_back(part);
  }
  return out;
}

// Joins the components up to and including index last, for use in messages and paths. With {a, b,
// c} and last 1 it gives "a/b"; a last beyond the end, such as parts.size(), joins them all.
std::string shown_upto(const std::vector<std::string>& parts, std::size_t last) {
  std::string out;
  for (std::size_t i = 0; i <= last && i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Opens the folder `name` in `dir` without following a link, creating it
// first when asked. A link (or anything else that is not a folder) there is
// refused as a link on the way to `shown`.
IoResult<Fd> step_dir(int dir, const std::string& name, std::string_view shown, bool create) {
  // EEXIST is no failure here, because the open below finds out whether the existing entry is a
  // folder. The mode 0777 is narrowed by the umask.
  if (create && ::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return last_os_error();
  }
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Fd(fd);
  // Saved at once, since the fstatat below may overwrite errno.
  int err = errno;
  struct stat st;
  // With O_DIRECTORY and O_NOFOLLOW together a link can show up as ENOTDIR, the same error a plain
  // file gives. The entry itself is examined to tell them apart, and a plain file keeps its
  // ENOTDIR.
  if ((err == ELOOP || err == ENOTDIR) &&
      ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return through_link(shown);
  }
  return std::unexpected(io::Error::from_errno(err));
}

// Links in the root path itself are followed, since O_NOFOLLOW is absent here. The ban on links
// starts below the root.
IoResult<Fd> open_root(std::string_view root) {
  auto p = TRY(c_path(root));
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  return Fd(fd);
}

// Opens `rel` below the folder `root` following no link at all: openat2
// resolves it in one call where the system has it; otherwise (an older
// kernel, or a sandbox that refuses the call) each folder is opened in turn
// with O_NOFOLLOW and the last component is opened with it too.
IoResult<Fd> open_beneath(int root, std::string_view rel, int flags, mode_t mode) {
  auto parts = TRY(components(rel));
  // Without this, parts.back() further down would be undefined for a rel such as "." that names
  // the root.
  if (parts.empty()) return std::unexpected(io::Error::invalid_input("No file was named."));
  std::string joined = shown_upto(parts, parts.size());
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a nonzero mode with EINVAL unless a file may be created, so mode is passed
  // with O_CREAT only.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long opened = ::syscall(SYS_openat2, root, joined.c_str(), &how, sizeof how);
  if (opened >= 0) return Fd(static_cast<int>(opened));
  int err = errno;
  // RESOLVE_NO_SYMLINKS reports a link anywhere in the path as ELOOP, and RESOLVE_BENEATH reports
  // an escape from the root as EXDEV. Both become InvalidInput, which check_beneath relies on to
  // tell a refusal from a system error.
  if (err == ELOOP) return through_link(joined);
  if (err == EXDEV) {
    return std::unexpected(
        io::Error::invalid_input(fmt::format("{} lies outside the work tree.", joined)));
  }
  // These four errors can mean that the call or its arguments are not supported here, so the walk
  // below tries again. Other errors are about the path and are final.
  if (err != ENOSYS && err != EPERM && err != E2BIG && err != EINVAL) {
    return std::unexpected(io::Error::from_errno(err));
  }
#endif
  Fd dir;
  int at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // The old descriptor must stay open while step_dir uses it. The assignment closes it after the
    // next folder has been opened, and at is then a borrowed number that stays valid as long as
    // dir holds it.
    dir = TRY(step_dir(at, parts[i], joined, false));
    at = dir.get();
  }
  int fd = ::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return Fd(fd);
  int err2 = errno;
  struct stat st;
  // A link in last place may fail with something other than ELOOP, for example ENOTDIR when flags
  // hold O_DIRECTORY, so the entry is examined as well.
  if (err2 == ELOOP ||
      (::fstatat(at, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
    return through_link(joined);
  }
  return std::unexpected(io::Error::from_errno(err2));
}

// Call this after the contents are complete, because later writes would move the modification time
// again. The mask 07777 drops the file type bits from st_mode. Failures are ignored, so a copy
// still succeeds where times or mode cannot be set.
void keep_times_and_mode(int fd, const struct stat& st) {
  (void)::fchmod(fd, st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(fd, times);
}

// The names in a folder of this machine.
IoResult<std::vector<std::string>> local_list_dir(std::string_view path) {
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

// Copies a file, folder or link to name inside the open folder dir, calling itself for the entries
// of a folder. The source is addressed by path, but the target by descriptor and single name, so
// no target path is resolved again from the top. An error ends the whole copy and leaves what was
// already copied in place.
IoResult<void> copy_node(const std::string& src, int dir, const std::string& name,
                         const std::string& shown) {
  struct stat st;
  // lstat describes a link itself, so links are copied as links and a link to a folder is not
  // descended into.
  if (::lstat(src.c_str(), &st) != 0) return last_os_error();
  if (S_ISDIR(st.st_mode)) {
    Fd to = TRY(step_dir(dir, name, shown, true));
    auto names = TRY(local_list_dir(src));
    // readdir gives names in no defined order; sorting makes the order of copying, and so the
    // first error met, repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) TRY(copy_node(src + "/" + n, to.get(), n, shown + "/" + n));
    // Comes after the children: creating them changes the folder's modification time, and a source
    // mode without write permission would stop them from being created.
    keep_times_and_mode(to.get(), st);
    return {};
  }
  if (S_ISREG(st.st_mode)) {
    Fd from(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (from.get() < 0) return last_os_error();
    // O_NONBLOCK: a FIFO waiting there cannot hold the copy.
    Fd to(::openat(dir, name.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    // An existing file is truncated and reused. A new one starts with mode 0600, so others cannot
    // read it while it fills; the source's mode is set at the end.
    if (to.get() < 0) {
      int err = errno;
      struct stat there;
      if (err == ELOOP || (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(there.st_mode))) {
        return through_link(shown);
      }
      return std::unexpected(io::Error::from_errno(err));
    }
    struct stat tst;
    if (::fstat(to.get(), &tst) != 0) return last_os_error();
    // The open can succeed on something that already exists there, such as a device or a FIFO with
    // a reader. Checking the opened descriptor, not the name, keeps the data out of it.
    if (!S_ISREG(tst.st_mode)) {
      return std::unexpected(io::Error::invalid_input(
          fmt::format("{} is not a regular file, so it was not copied.", shown)));
    }
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(from.get(), buf, sizeof buf);
      // A signal can interrupt the read before any data arrives; that is no failure, so the read
      // is repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_os_error();
      if (n == 0) break;
      TRY(write_fd_all(to.get(), std::string_view(buf, static_cast<std::size_t>(n))));
    }
    keep_times_and_mode(to.get(), st);
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return last_os_error();
    // readlink adds no terminating NUL and returns the length, so the buffer is cut to that
    // length.
    target.resize(static_cast<std::size_t>(n));
    struct stat there;
    // symlinkat does not replace an existing entry, so the old one has to go first. A folder is
    // refused with EEXIST, so a whole tree is not lost to a link.
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(there.st_mode)) return std::unexpected(io::Error::from_errno(EEXIST));
      // The link itself is replaced, never what it points to.
      if (::unlinkat(dir, name.c_str(), 0) != 0) return last_os_error();
    }
    if (::symlinkat(target.c_str(), dir, name.c_str()) != 0) return last_os_error();
    // Sets the times of the link itself; without AT_SYMLINK_NOFOLLOW its target would be changed.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return {};
  }
  return std::unexpected(io::Error::invalid_input(
      fmt::format("{} is not a file, a folder or a link, so it was not copied.", shown)));
}

}  // namespace

// An error that already wraps an io::Error keeps its kind and error number, so callers can still
// test for ENOENT and the like. Other variants are reduced to their display text.
io::Error to_io(Error e) {
  if (auto* io = std::get_if<error::Io>(&e.variant())) return io->io;
  return io::Error::other(e.display());
}

std::string host_str(const Location& location) {
  if (location.remote()) return location.path;
  return text::lossy_utf8(location.path);
}

// Names come without a folder prefix and, for a local folder, unsorted. From a host, a single
// entry that is not a string rejects the whole reply, so no partial list is returned.
IoResult<std::vector<std::string>> list_dir(const Location& at) {
  if (at.remote()) {
    auto r = TRY(remote_request(at, vand_wire::method::kReadDir, path_params(at)));
    const auto& data = r.header.data;
    if (!data.is_array()) return std::unexpected(io::Error::other("not a list"));
    std::vector<std::string> names;
    for (const auto& v : data) {
      if (!v.is_string()) return std::unexpected(io::Error::other("not a list"));
      names.push_back(v.get<std::string>());
    }
    return names;
  }
  return local_list_dir(at.path);
}

IoResult<void> remove(const Location& at) {
  const std::string& path = at.path;
  if (at.remote()) {
    TRY(remote_request(at, vand_wire::method::kRemove, path_params(at)));
    return {};
  }
  auto p = TRY(c_path(path));
  // unlink removes a link and not its target, and it does not remove folders.
  if (::unlink(p.c_str()) != 0) return last_os_error();
  return {};
}

IoResult<std::string> canonicalize(const Location& at) {
  const std::string& path = at.path;
  if (at.remote()) {
    auto r = TRY(remote_request(at, vand_wire::method::kCanonicalize, path_params(at)));
    auto pp = vand_wire::from_json<vand_wire::PathParams>(r.header.data);
    if (!pp) return std::unexpected(io::Error::other(pp.error()));
    // The agent answers with a bare path. rehost ties it to the same host again, so the result can
    // be passed back into these functions.
    return at.rehost(pp->path).text;
  }
  auto p = TRY(c_path(path));
  // With a null buffer realpath allocates the result, which is released below once it has been
  // copied. A path that does not exist is an error.
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return last_os_error();
  std::string out(resolved);
  ::free(resolved);
  return out;
}

IoResult<void> mkdirp(const Location& at) {
  const std::string& path = at.path;
  if (at.remote()) {
    TRY(remote_request(at, vand_wire::method::kMkdirP, path_params(at)));
    return {};
  }
  auto p = TRY(c_path(path));
  std::string cur;
  std::string_view rest = p;
  // Create each missing component in turn; an existing folder is fine.
  std::size_t pos = 0;
  // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. pos moves on before
  // any continue, which keeps the loop from repeating a prefix. An empty path creates nothing and
  // succeeds.
  while (pos <= rest.size()) {
    std::size_t next = rest.find('/', pos);
    if (next == std::string_view::npos) next = rest.size();
    cur = std::string(rest.substr(0, next));
    pos = next + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0777) != 0) {
      int err = errno;
      struct stat st;
      // stat follows links, so a link to a folder counts as an existing folder.
      if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      // A file in the middle: the next step reports what the system says of
      // a folder below a file (not a folder).
      if (err == EEXIST && next < rest.size()) continue;
      return std::unexpected(io::Error::from_errno(err));
    }
  }
  return {};
}

IoResult<std::string> read(const Location& at) {
  return read_bounded(at, kReadLimit);
}

IoResult<std::string> read_bounded(const Location& at, std::uint64_t limit) {
  const std::string& path = at.path;
  auto too_large = [&] {
    return std::unexpected(
        io::Error::other(fmt::format("file is larger than {} bytes, so it was not read", limit)));
  };
  if (at.remote()) {
    // The host's agent reads regular files only; the bound is kept here.
    auto r = TRY(remote_request(at, vand_wire::method::kRead, path_params(at)));
    // The size is known only after the body has arrived, so the limit bounds what is returned and
    // not what is transferred. A body of exactly limit bytes is accepted.
    if (r.body.size() > limit) return too_large();
    return std::move(r.body);
  }
  auto p = TRY(c_path(path));
  auto read = io::read_regular_file(p.c_str(), limit);
  // EFBIG is how the local reader reports a file over the limit; it becomes the same message that
  // the remote branch gives.
  if (!read && read.error().kind == io::Error::Kind::Os && read.error().os_code == EFBIG) {
    return too_large();
  }
  return read;
}

// Truncates the file in place, so a failure midway leaves it shortened or partly written.
// write_atomic is the choice where the old contents must survive a failure.
IoResult<void> write(const Location& at, std::string_view contents) {
  const std::string& path = at.path;
  if (at.remote()) {
    TRY(remote_request(at, vand_wire::method::kWrite, path_params(at), contents));
    return {};
  }
  auto p = TRY(c_path(path));
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return last_os_error();
  auto w = write_fd_all(fd.get(), contents);
  // Some file systems report a failed write only at close, so its result counts too. If writing
  // had already failed, that first error is the one returned.
  if (int err = fd.close(); err != 0 && w) return std::unexpected(io::Error::from_errno(err));
  return w;
}

// Writes the contents under a temporary name and then moves that file over the target, so a failed
// write leaves the old file as it was.
IoResult<void> write_atomic(const Location& at, std::string_view contents) {
  std::random_device rd;
  // The process id and a random number keep concurrent writers apart: process 412 drawing 9 uses
  // the suffix ".tmp-412-9".
  Location tmp = at.child(".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  auto w = write(tmp, contents);
  if (!w) {
    (void)remove(tmp);
    return w;
  }
  if (at.remote()) {
    // The agent has no rename request: move the file with the host's own mv.
    auto out = TRY(exec(at.rehost("/"), "mv", {"-f", "--", tmp.path, at.path}));
    // exec reports an error when the program could not be run; a failing mv comes back as a normal
    // result with ok false and its reason in stderr. The "--" above keeps a path starting with a
    // dash from being read as an option.
    if (!out.ok) {
      (void)remove(tmp);
      return std::unexpected(
          io::Error::other(std::string(text::trim_ascii(text::lossy_utf8(out.stderr_bytes)))));
    }
    return {};
  }
  if (::rename(tmp.text.c_str(), at.text.c_str()) != 0) {
    // Saved before unlink, which may change errno.
    int err = errno;
    ::unlink(tmp.text.c_str());
    return std::unexpected(io::Error::from_errno(err));
  }
  return {};
}

// Never reports an error: a missing file, a refused path, an unreachable host and an unreadable
// reply all give the default Stat. Links are followed locally, so a link whose target is gone
// looks missing too.
Stat stat(const Location& at) {
  const std::string& path = at.path;
  if (at.remote()) {
    auto r = remote_request(at, vand_wire::method::kStat, path_params(at));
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

// Tells from the text alone, without touching the disk, whether rel leads back to its root. "a/.."
// and "." do, while "a/b/.." ends at depth 1 and does not.
bool names_root(std::string_view rel) {
  std::size_t depth = 0;
  bool named = false;
  for (auto part : text::split(rel, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing stops at the root, so "../a" counts as "a" and does not name the root.
      if (depth > 0) --depth;
      continue;
    }
    ++depth;
    named = true;
  }
  return !named || depth == 0;
}

std::string through_link_message(std::string_view rel) {
  return fmt::format("{} goes through a link, so it was left alone.", rel);
}

// Checks that the way to rel passes through no link, without changing anything. Missing entries
// pass, as there is no link to follow. With last_may_be_link set, the final component may itself
// be a link, which suits operations on the link and not on its target.
IoResult<void> check_beneath(const Location& root_at, std::string_view rel, bool last_may_be_link) {
  // The host's agent answers for its own files.
  if (root_at.remote()) return {};
  const std::string& root = root_at.path;
  auto parts = TRY(components(rel));
  if (parts.empty()) return {};
  Fd top = TRY(open_root(root));
  int at = top.get();
  Fd parent;
  if (parts.size() > 1) {
    auto up = rel.substr(0, rel.rfind('/'));
    // For "a/b/c" this opens "a/b", and "c" is then looked up inside it. O_PATH gives a handle
    // that is good enough for lookups and needs no read permission on that last folder.
    auto opened = open_beneath(top.get(), up, O_PATH | O_DIRECTORY, 0);
    if (!opened) {
      // Nothing follows a link into a folder that isn't there.
      if (opened.error().kind == io::Error::Kind::Os && opened.error().os_code == ENOENT) return {};
      if (opened.error().kind == io::Error::Kind::Os && opened.error().os_code == ENOTDIR)
        return {};
      // open_beneath names just the folder part in its refusal, so the message is built again with
      // the full rel.
      if (opened.error().kind == io::Error::Kind::InvalidInput) return through_link(rel);
      return std::unexpected(opened.error());
    }
    // parent has to keep the descriptor open, because at is a plain number used by the fstatat
    // below.
    parent = std::move(*opened);
    at = parent.get();
  }
  struct stat st;
  if (!last_may_be_link && ::fstatat(at, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return through_link(rel);
  }
  return {};
}

IoResult<void> write_beneath(const Location& root_at, std::string_view rel,
                             std::string_view contents) {
  if (root_at.remote()) {
    // Adds a slash only if the root lacks one: "/repo" and "a" give "/repo/a", and "/" gives "/a".
    std::string below = root_at.text.ends_with('/') ? "" : "/";
    return write(root_at.child(below + std::string(rel)), contents);
  }
  const std::string& root = root_at.path;
  // Run for its check alone: open_beneath passes rel on as a C string and would cut it at a NUL.
  TRY(c_path(rel));
  Fd top = TRY(open_root(root));
  // Folders on the way are not created, so a missing parent is an error, unlike in copy_beneath.
  // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting for one.
  Fd file = TRY(open_beneath(top.get(), rel, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return last_os_error();
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(io::Error::invalid_input("not a regular file, so it was not written"));
  }
  auto w = write_fd_all(file.get(), contents);
  if (int err = file.close(); err != 0 && w) return std::unexpected(io::Error::from_errno(err));
  return w;
}

// src is the full path of what is copied; rel says where it lands below dst_root. Missing parent
// folders are created there with default modes, and a link among them is refused.
IoResult<void> copy_beneath(const Location& src_at, const Location& dst_at, std::string_view rel) {
  if (src_at.remote() || dst_at.remote()) {
    return std::unexpected(io::Error::invalid_input("copy_beneath takes local paths only"));
  }
  const std::string& src = src_at.path;
  const std::string& dst_root = dst_at.path;
  auto s = TRY(c_path(src));
  TRY(c_path(rel));
  auto parts = TRY(components(rel));
  if (parts.empty()) return std::unexpected(io::Error::invalid_input("No file was named."));
  Fd top = TRY(open_root(dst_root));
  Fd dir;
  int at = top.get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // The message names the folder reached so far: for "a/b/c" a link at "a" is reported as "a".
    dir = TRY(step_dir(at, parts[i], shown_upto(parts, i), true));
    at = dir.get();
  }
  return copy_node(s, at, parts.back(), shown_upto(parts, parts.size()));
}

// Results match paths by position, with nullopt where a file was not counted. The first path sets
// the mode: either local files are counted here, or one request covers all paths on the first
// path's host.
std::vector<std::optional<std::uint32_t>> count_lines(const std::vector<Location>& paths) {
  std::vector<std::optional<std::uint32_t>> none(paths.size());
  if (paths.empty()) return {};
  const Location& first = paths.front();
  if (!first.remote()) {
    std::vector<std::optional<std::uint32_t>> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
      // A remote path in a local list has no local file to count.
      // Nor has a path that the system cannot take.
      bool countable = !p.remote() && p.path.find('\0') == std::string::npos;
      out.push_back(countable ? vand_wire::count_lines(p.path) : std::nullopt);
    }
    return out;
  }
  vand_wire::CountParams params;
  std::vector<bool> same_host;
  for (const auto& p : paths) {
    bool ok = p.remote() && p.host == first.host;
    same_host.push_back(ok);
    // A path of another host (or a local one) is not counted on this host.
    params.paths.push_back(ok ? p.path : std::string());
  }
  auto r = remote_request(first, vand_wire::method::kCountLines, vand_wire::to_json(params));
  if (!r) return none;
  const auto& data = r->header.data;
  // A reply of the wrong shape or length cannot be matched to the paths, so none of it is used.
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

// Runs a program with at as its working folder and collects its output. A nonzero exit is not an
// error here: it comes back with ok false, so callers must check both the result and ok.
IoResult<ExecOutput> exec(const Location& at, std::string_view program,
                          const std::vector<std::string>& args, bool lasting) {
  const std::string& cwd = at.path;
  if (at.remote()) {
    vand_wire::ExecParams params;
    params.cwd = std::string(at.path);
    params.program = std::string(program);
    // The program runs on the host itself, where a location text carrying the host's name would
    // not be a valid path.
    for (const auto& a : args) params.args.push_back(ssh::strip_host(a, at.host));
    auto r = TRY(remote_request(at, vand_wire::method::kExec, vand_wire::to_json(params)));
    auto exit = vand_wire::from_json<vand_wire::Exit>(r.header.data);
    if (!exit) return std::unexpected(io::Error::other(exit.error()));
    return ExecOutput{std::move(r.body), std::move(exit->stderr_text), exit->code == 0};
  }
  bool nul =
      program.find('\0') != std::string_view::npos || cwd.find('\0') != std::string_view::npos;
  // Arguments reach the system as C strings, so a NUL in any of them would cut it short.
  for (const auto& a : args) nul = nul || a.find('\0') != std::string::npos;
  if (nul) return std::unexpected(io::Error::invalid_input("nul byte found in provided data"));
  // An empty folder names no folder, as for the system's change of folder.
  if (cwd.empty()) return std::unexpected(io::Error::from_errno(ENOENT));
  process::SpawnOptions opts;
  if (program == "$SHELL") {
    const char* sh = ::getenv("SHELL");
    // "$SHELL" stands for the user's shell on this machine. The variable is used when it is set,
    // not empty and valid UTF-8; otherwise user_shell() chooses.
    opts.program = sh && *sh && text::is_valid_utf8(sh) ? std::string(sh) : process::user_shell();
  } else {
    opts.program = std::string(program);
  }
  opts.args = args;
  opts.cwd = std::string(cwd);
  opts.lasting = lasting;
  auto res = process::run(std::move(opts), std::nullopt);
  if (!res) return std::unexpected(io::Error::from_errno(res.error().err));
  return ExecOutput{std::move(res->out), std::move(res->err), res->code == 0};
}

// Does nothing for a local repository. A remote one is recorded before the connection is tried, so
// it stays recorded even if the session or the request fails.
Result<void> watch(const Location& repo) {
  if (!repo.remote()) return {};
  ssh::add_watched(repo.host, repo.path);
  auto session = TRY(ssh::session(repo.host));
  TRY(session->request(vand_wire::method::kWatch, path_params(repo), {}));
  return {};
}

// Gives a usable text in place of an error: locally an empty string when HOME is unset or not
// UTF-8, and remotely "~" on that host when there is no session.
std::string home(const Location& location) {
  if (!location.remote()) {
    const char* h = ::getenv("HOME");
    return h && text::is_valid_utf8(h) ? std::string(h) : std::string();
  }
  auto session = ssh::session(location.host);
  if (!session) return ssh::location(location.host, "~");
  return ssh::location(location.host, (*session)->hello().home);
}

// The same operations for a location's text, parsed here.

std::string host_str(std::string_view location) {
  return host_str(Location::parse(location));
}
IoResult<void> remove(std::string_view path) {
  return remove(Location::parse(path));
}
IoResult<std::string> canonicalize(std::string_view path) {
  return canonicalize(Location::parse(path));
}
IoResult<void> mkdirp(std::string_view path) {
  return mkdirp(Location::parse(path));
}
// Goes through the Location overload, so the kReadLimit bound applies here as well.
IoResult<std::string> read(std::string_view path) {
  return read(Location::parse(path));
}
IoResult<std::string> read_bounded(std::string_view path, std::uint64_t limit) {
  return read_bounded(Location::parse(path), limit);
}
IoResult<void> write(std::string_view path, std::string_view contents) {
  return write(Location::parse(path), contents);
}
IoResult<void> write_atomic(std::string_view path, std::string_view contents) {
  return write_atomic(Location::parse(path), contents);
}
Stat stat(std::string_view path) {
  return stat(Location::parse(path));
}
// Only root is parsed as a location; rel stays a plain relative path, so a host named in it has no
// meaning.
IoResult<void> check_beneath(std::string_view root, std::string_view rel, bool last_may_be_link) {
  return check_beneath(Location::parse(root), rel, last_may_be_link);
}
IoResult<void> write_beneath(std::string_view root, std::string_view rel,
                             std::string_view contents) {
  return write_beneath(Location::parse(root), rel, contents);
}
// Both ends are parsed, so a remote text on either side is recognised and refused.
IoResult<void> copy_beneath(std::string_view src, std::string_view dst_root, std::string_view rel) {
  return copy_beneath(Location::parse(src), Location::parse(dst_root), rel);
}
IoResult<std::vector<std::string>> list_dir(std::string_view path) {
  return list_dir(Location::parse(path));
}
// Parses in order and drops nothing, because the results are matched to paths by position.
std::vector<std::optional<std::uint32_t>> count_lines(const std::vector<std::string>& paths) {
  std::vector<Location> at;
  at.reserve(paths.size());
  for (const auto& p : paths) at.push_back(Location::parse(p));
  return count_lines(at);
}
IoResult<ExecOutput> exec(std::string_view cwd, std::string_view program,
                          const std::vector<std::string>& args, bool lasting) {
  return exec(Location::parse(cwd), program, args, lasting);
}
Result<void> watch(std::string_view repo) {
  return watch(Location::parse(repo));
}
std::string home(std::string_view location) {
  return home(Location::parse(location));
}

}  // namespace corvalent::fsx
