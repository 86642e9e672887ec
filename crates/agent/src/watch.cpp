#include "agent/watch.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "agent/reply.hpp"
#include "agent/run.hpp"
#include "agent/sys.hpp"
#include "corvalent/process.hpp"
#include "vand_wire/records.hpp"

namespace agent {

namespace {

namespace process = corvalent::process;

// Entries of a git directory whose status tells that refs or state moved.
constexpr const char* kProbes[] = {"HEAD",       "index",       "packed-refs", "FETCH_HEAD",
                                   "MERGE_HEAD", "REBASE_HEAD", "refs/heads",  "refs/remotes",
                                   "refs/tags",  "refs/stash"};

// Streaming SipHash-1-3, both key words 0, 64-bit result.
class SipHash13 {
 public:
  void write(const void* data, std::size_t len) {
    auto p = static_cast<const unsigned char*>(data);
    total_ += len;
    while (len > 0) {
      tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
      --len;
      if (++ntail_ == 8) {
        block(tail_);
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }
  template <class T>
  void write_le(T v) {
    unsigned char b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, sizeof b);
  }
  std::uint64_t finish() {
    std::uint64_t b = (static_cast<std::uint64_t>(total_ & 0xff) << 56) | tail_;
    block(b);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void block(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t total_ = 0;
};

// git in `folder` with empty input; none when it cannot be started.
std::optional<process::Output> git_in(const std::string& folder, std::vector<std::string> args,
                                      std::vector<std::pair<std::string, std::string>> env = {}) {
  if (has_nul(folder)) return std::nullopt;
  // An empty folder would otherwise mean the agent's own working folder.
  if (folder.empty()) return std::nullopt;
  auto out = process::run(
      {.program = "git", .args = std::move(args), .cwd = folder, .env = std::move(env)},
      std::nullopt);
  if (!out) return std::nullopt;
  return std::move(*out);
}

void hash_stat(SipHash13& h, std::string_view name, const struct stat& sb) {
  h.write(name.data(), name.size());
  h.write_le<std::uint8_t>(0xff);
  h.write_le<std::uint64_t>(1);
  h.write_le<std::int64_t>(static_cast<std::int64_t>(sb.st_mtim.tv_sec));
  h.write_le<std::uint32_t>(static_cast<std::uint32_t>(sb.st_mtim.tv_nsec));
  h.write_le<std::uint64_t>(static_cast<std::uint64_t>(sb.st_size));
}

// The folders below `top` (itself included; only those right in it unless
// `deep`), sorted, links not followed.
std::vector<std::string> folders_below(const std::string& top, bool deep) {
  std::vector<std::string> out;
  std::vector<std::string> todo{top};
  while (!todo.empty()) {
    std::string cur = std::move(todo.back());
    todo.pop_back();
    DIR* d = ::opendir(cur.c_str());
    if (!d) continue;
    out.push_back(cur);
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = cur + "/" + std::string(name);
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat sb;
        is_dir = ::lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
      }
      if (!is_dir) continue;
      if (deep) {
        todo.push_back(std::move(path));
      } else {
        out.push_back(std::move(path));
      }
    }
    ::closedir(d);
  }
  std::ranges::sort(out);
  return out;
}

// Beside the fixed probes: every folder below refs/ (a ref is written by a
// rename into its folder, which moves that folder's time, also for a ref
// nested deeper than refs/heads) and the HEAD of every linked worktree.
void hash_git_dir(SipHash13& h, const std::string& dir) {
  for (const char* name : kProbes) {
    std::string p = dir + "/" + name;
    struct stat sb;
    if (has_nul(p) || ::stat(p.c_str(), &sb) != 0) continue;
    hash_stat(h, name, sb);
  }
  if (has_nul(dir)) return;
  for (const auto& folder : folders_below(dir + "/refs", true)) {
    struct stat sb;
    if (::lstat(folder.c_str(), &sb) == 0) hash_stat(h, folder, sb);
  }
  for (const auto& worktree : folders_below(dir + "/worktrees", false)) {
    const std::string head = worktree + "/HEAD";
    struct stat sb;
    if (::lstat(head.c_str(), &sb) == 0) hash_stat(h, head, sb);
  }
}

}  // namespace

GitDirs git_dirs(const std::string& path) {
  GitDirs res{.folder = expand(path), .dirs = {}};
  auto out = git_in(res.folder, {"rev-parse", "--absolute-git-dir", "--git-common-dir"});
  if (!out) return res;
  std::string text = lossy_utf8(out->out);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.pop_back();
    if (line.starts_with('/')) {
      res.dirs.push_back(std::move(line));
    } else {
      std::string joined = res.folder;
      if (!joined.empty() && !joined.ends_with('/')) joined += '/';
      res.dirs.push_back(joined + line);
    }
  }
  return res;
}

std::uint64_t fingerprint(const std::string& folder, const std::vector<std::string>& dirs) {
  SipHash13 h;
  for (const auto& dir : dirs) hash_git_dir(h, dir);
  auto status = git_in(folder, {"status", "--porcelain=v1", "-z", "--untracked-files=normal"},
                       {{"GIT_OPTIONAL_LOCKS", "0"}});
  if (status) {
    h.write_le<std::uint64_t>(status->out.size());
    h.write(status->out.data(), status->out.size());
  }
  return h.finish();
}

void watch_loop(std::string path, GitDirs where, std::shared_ptr<std::atomic<bool>> alive,
                std::shared_ptr<Out> out, std::uint64_t last) {
  while (alive->load()) {
    // Each look costs a `git status` of the whole tree on the host: every 2
    // seconds keeps a remote change's notice within a moment of it without
    // loading the host.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::uint64_t now = fingerprint(where.folder, where.dirs);
    if (now != last) {
      vand_wire::Header h;
      h.id = 0;
      h.method = vand_wire::method::kChanged;
      h.data = vand_wire::to_json(vand_wire::Changed{.path = path});
      send(*out, h, {});
      last = now;
    }
  }
}

bool start_watch(Watches& watches, const std::shared_ptr<Out>& out, const std::string& path) {
  // Held across the git runs and the thread start, so one path gets one watcher.
  std::lock_guard lock(watches.mu);
  if (watches.alive.contains(path)) return true;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  watches.alive.emplace(path, flag);
  GitDirs where = git_dirs(path);
  std::uint64_t first = fingerprint(where.folder, where.dirs);
  try {
    std::thread(watch_loop, path, std::move(where), flag, out, first).detach();
  } catch (const std::system_error&) {
    // Leave no entry behind, so a later request can try again.
    watches.alive.erase(path);
    return false;
  }
  return true;
}

void stop_watch(Watches& watches, const std::string& path) {
  std::lock_guard lock(watches.mu);
  auto it = watches.alive.find(path);
  if (it == watches.alive.end()) return;
  it->second->store(false);
  watches.alive.erase(it);
}

}  // namespace agent
