/*
 * Gives tests a fixed git environment, program runs, file and environment helpers, cached fixtures
 * and bounded waits. Isolation happens once per process and changes its real environment, which is
 * how programs started through sh come to see it. Fixtures are built under a file lock and appear
 * under their final name only when complete; a failure that sh records in the running test makes
 * the fixture code discard its work. Wait bounds stretch by one factor, read from the environment
 * on first use.
 */
#include "corvalent/testing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "corvalent/fd.hpp"
#include "corvalent/process.hpp"

namespace corvalent::testing {

namespace fs = std::filesystem;

namespace {

struct Isolation {
  std::vector<std::pair<std::string, std::string>> env;
  std::string home;
};

// The static's initializer runs on the first call only, even when threads race for it. The
// references that git_env and test_home hand out therefore stay valid and unchanged until the
// process exits.
const Isolation& isolation() {
  static const Isolation iso = [] {
    process::ignore_sigpipe();
    // mkdtemp writes the unique name over the X's in place, so it needs this writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "corvalent-home-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();
    Isolation i;
    i.home = fs::canonical(made).string();
    i.env = {
        {"HOME", i.home},
        {"XDG_CONFIG_HOME", i.home + "/.config"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_AUTHOR_NAME", "Test Author"},
        {"GIT_AUTHOR_EMAIL", "author@example.com"},
        {"GIT_COMMITTER_NAME", "Test Committer"},
        {"GIT_COMMITTER_EMAIL", "committer@example.com"},
        {"GIT_AUTHOR_DATE", "1700000000 +0000"},
        {"GIT_COMMITTER_DATE", "1700000000 +0000"},
    };
    // Values already in the environment are overwritten. The three variables removed next would
    // otherwise override the setup: GIT_CONFIG_GLOBAL replaces the .gitconfig in HOME, and GIT_DIR
    // and GIT_WORK_TREE point git at a repository other than the one in its working folder.
    for (const auto& [k, v] : i.env) ::setenv(k.c_str(), v.c_str(), 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before any git can read it. Allowing the file protocol lets submodule commands clone
    // from local paths.
    std::ofstream(i.home + "/.gitconfig")
        << "[init]\n\tdefaultBranch = main\n[user]\n\tname = Test User\n\temail = "
           "user@example.com\n"
           "[protocol \"file\"]\n\tallow = always\n";
    return i;
  }();
  return iso;
}

}  // namespace

void isolate_git() {
  (void)isolation();
}

const std::vector<std::pair<std::string, std::string>>& git_env() {
  return isolation().env;
}

const std::string& test_home() {
  return isolation().home;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "corvalent-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(p);
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do; a folder that can't be removed is left behind.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, std::string_view bytes) const {
  fs::path p = path_ / name;
  write_file(p, bytes);
  return p.string();
}

// An empty argv throws from at(0). Empty input is passed as no input at all. Failures are recorded
// without ending the test, so the caller goes on with an empty string if the start failed, or with
// whatever stdout held after a non-zero exit.
std::string sh(const fs::path& cwd, const std::vector<std::string>& argv,
               const std::string& input) {
  isolate_git();
  process::SpawnOptions opts;
  opts.program = argv.at(0);
  opts.args.assign(argv.begin() + 1, argv.end());
  opts.cwd = cwd.string();
  auto out = process::run(opts, input.empty() ? std::nullopt : std::optional<std::string>(input));
  if (!out) {
    ADD_FAILURE() << "could not run " << argv[0] << ": " << out.error().message();
    return {};
  }
  if (out->code != 0) {
    std::ostringstream cmd;
    for (const auto& a : argv) cmd << a << ' ';
    ADD_FAILURE() << cmd.str() << "exited " << out->code << ": " << out->err;
  }
  return out->out;
}

void write_file(const fs::path& p, std::string_view contents) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A file that can't be opened gives an empty string, just like an empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_script(const fs::path& path, std::string_view text) {
  write_file(path, text);
  // This replaces the mode with 0755, whatever the umask had left.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::string git_on_path() {
  const char* path = ::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    // Without a further colon find returns npos, which the clamp turns into the rest's length. For
    // "/a:/b" the first round takes "/a" and leaves "/b"; the second takes "/b" and leaves
    // nothing, ending the loop.
    const auto end = std::min(rest.find(':'), rest.size());
    const std::string_view dir = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

EnvSet::EnvSet(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = ::getenv(name_.c_str());
  had_ = old != nullptr;
  // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
  // keeps a variable that was set but empty apart from one that was unset.
  if (old) old_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

EnvSet::~EnvSet() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {

// An unset or empty PATH gives the folder alone, since a trailing colon would add an empty entry,
// which lookups take as the current folder.
std::string path_with_first(const fs::path& dir) {
  const char* old = ::getenv("PATH");
  std::string next = dir.string();
  if (old && *old) next += std::string(":") + old;
  return next;
}

}  // namespace

// The argument is evaluated before EnvSet's constructor runs, so it still reads the old PATH.
PathFirst::PathFirst(const fs::path& dir) : path_("PATH", path_with_first(dir)) {}

// Each cast keeps the low eight bits: 258 becomes the bytes 0, 0, 1, 2.
std::string be32(std::uint32_t n) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(n >> 24);
  s[1] = static_cast<char>(n >> 16);
  s[2] = static_cast<char>(n >> 8);
  s[3] = static_cast<char>(n);
  return s;
}

// An empty body still gets its length, so the header "ab" alone makes 4 + 2 + 4 = 10 bytes.
std::string frame_bytes(std::string_view header, std::string_view body) {
  std::string out = be32(static_cast<std::uint32_t>(header.size()));
  out += header;
  out += be32(static_cast<std::uint32_t>(body.size()));
  out += body;
  return out;
}

fs::path shared_fixture(std::string_view key, const std::function<void(const fs::path&)>& make) {
  const char* env = std::getenv("CORVALENT_TEST_FIXTURES");
  const fs::path cache = env && *env ? fs::path(env) : fs::path(CORVALENT_TEST_FIXTURE_DIR);
  fs::create_directories(cache);
  const fs::path dir = cache / std::string(key);
  // The lock file sits beside the folder because the folder's mere existence means the fixture is
  // finished.
  const std::string lock_path = dir.string() + ".lock";
  // Closing the descriptor, however this ends, releases the lock.
  const corvalent::io::Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) throw std::runtime_error("cannot open " + lock_path);
  // A signal can interrupt the wait, which is then simply taken up again.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error("cannot lock " + lock_path);
  }
  // Made in a folder of its own and renamed into place, so that a maker that
  // died halfway leaves nothing that looks finished.
  if (!fs::exists(dir)) {
    const fs::path part = dir.string() + ".part";
    // Clears what an earlier maker left when it died or threw. Only the lock's holder touches this
    // path, and being in the same cache folder lets the final rename publish it in one step.
    fs::remove_all(part);
    fs::create_directories(part);
    make(part);
    // A maker reports through the test's failures (sh() does).
    if (::testing::Test::HasFailure()) {
      fs::remove_all(part);
      throw std::runtime_error("making the shared fixture " + std::string(key) + " failed");
    }
    fs::rename(part, dir);
  }
  return dir;
}

fs::path fast_import_fixture(std::string_view name, const std::string& stream) {
  // A 64-bit FNV-1a hash; the multiplication wraps, as unsigned arithmetic may. Reading unsigned
  // chars keeps bytes above 127 from being sign-extended.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : stream) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // Sixteen zero-padded digits and the terminator.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  // The key covers the name and the stream but not the git commands below, so changing those alone
  // would still find the old fixture.
  return shared_fixture(std::string(name) + "-" + hex, [&](const fs::path& dir) {
    sh(dir, {"git", "init", "-q", "--bare", "-b", "main"});
    // A fixture needs no durability: no waits for the disk on a busy machine.
    sh(dir, {"git", "-c", "core.fsync=none", "fast-import", "--quiet"}, stream);
  });
}

double slowdown() {
  static const double factor = [] {
    const char* v = std::getenv("CORVALENT_TEST_SLOWDOWN");
    if (!v || !*v) return 1.0;
    double d = 0;
    const char* end = v + std::char_traits<char>::length(v);
    auto [ptr, ec] = std::from_chars(v, end, d);
    // The whole text must be a number, so "2x" counts as 1. The negated comparison also turns away
    // NaN, for which every ordering test is false.
    if (ec != std::errc() || ptr != end || !(d >= 1.0)) return 1.0;
    return d;
  }();
  return factor;
}

// The fraction is dropped: 50 ms at a factor of 1.25 gives 62 ms.
std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(static_cast<double>(base.count()) * slowdown()));
}

::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& ready,
                                      const std::function<std::string()>& seen,
                                      std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const auto bound = scaled(limit);
  const auto start = clock::now();
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    // The condition is checked before the clock, so even a zero limit gets one look, and a state
    // reached during the last sleep still counts.
    if (ready()) return ::testing::AssertionSuccess();
    if (clock::now() - start >= bound) break;
    std::this_thread::sleep_for(pause);
    // The pauses run 2, 4, 8, 16, 32 and then 50 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  auto failure = ::testing::AssertionFailure();
  failure << "waited " << bound.count() << " ms for " << what;
  // Calling an empty std::function would throw, hence the test.
  if (seen) failure << "; last saw: " << seen();
  return failure;
}

}  // namespace corvalent::testing
