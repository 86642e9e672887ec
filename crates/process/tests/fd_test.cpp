// ctest-label: unit
#include "corvalent/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "corvalent/testing.hpp"

namespace corvalent::io {
namespace {

// F_GETFD only reads the descriptor's flags, so the probe changes nothing; it fails once the
// number is closed. It tells about the number, not the file, so a check for closure holds only
// while no later open has been given the same number.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The descriptor is closed once, by whoever holds it last, and never while
// someone still holds it.
TEST(Fd, ClosesWhatItHoldsExactlyOnce) {
  int raw = -1;
  {
    Fd fd(open_null());
    raw = fd.get();
    ASSERT_TRUE(fd);
    Fd moved(std::move(fd));
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  Fd kept(open_null());
  const int first = kept.get();
  // The new descriptor is opened while the old one is still held, so the two numbers differ and
  // the next check can't mistake one for the other.
  kept = Fd(open_null());
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(is_open(kept.get()));
  const int second = kept.get();
  kept.reset();
  EXPECT_FALSE(is_open(second));

  Fd handed(open_null());
  const int out = handed.release();
  EXPECT_FALSE(handed);
  EXPECT_TRUE(is_open(out));
  ::close(out);
}

TEST(Fd, CloseReportsItsFailure) {
  Fd fd(open_null());
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd);
  EXPECT_EQ(fd.close(), 0);  // nothing held
  // The Fd still holds the number after the raw close, so its own close reaches the system and
  // passes on the errno. Opening anything in between could reuse the number and make that close
  // succeed.
  Fd gone(open_null());
  ::close(gone.get());  // closed behind its back
  EXPECT_EQ(gone.close(), EBADF);
}

TEST(ReadRegularFile, ReadsUpToTheLimitAndRefusesTheRest) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  ::mkdir((dir.path() / "sub").c_str(), 0700);
  // A row with kind Os and os_code 0 expects a successful read, which is what the defaults give; a
  // refusal must set a nonzero errno or another kind.
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::string data;  // when read
    Error::Kind kind = Error::Kind::Os;
    int os_code = 0;  // when refused with an errno
  };
  // The limit is inclusive: four bytes pass with a limit of 4, five give EFBIG.
  const Case cases[] = {
      {dir.file("four", "abcd"), 4, "abcd"},
      {dir.file("empty", ""), 0, ""},
      {dir.file("five", "abcde"), 4, "", Error::Kind::Os, EFBIG},
      {dir.str() + "/sub", 100, "", Error::Kind::Os, EISDIR},
      {dir.str() + "/missing", 100, "", Error::Kind::Os, ENOENT},
      // Refused at once instead of waiting for a writer.
      {dir.str() + "/fifo", 100, "", Error::Kind::InvalidInput, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_regular_file(c.path.c_str(), c.limit);
    if (c.os_code == 0 && c.kind == Error::Kind::Os) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, c.data);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().os_code, c.os_code);
    if (c.kind == Error::Kind::InvalidInput) {
      EXPECT_EQ(read.error().message(), "not a regular file, so it was not read");
    }
  }
}

}  // namespace
}  // namespace corvalent::io
