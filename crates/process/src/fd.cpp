/*
 * Closes owned descriptors and reads a whole file under a size limit. The checks and reads all go
 * through the one descriptor opened first, whose owner closes it on each return path.
 */
#include "corvalent/fd.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent::io {

void Fd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int Fd::close() {
  if (fd_ < 0) return 0;
  // fd_ is emptied before the result is judged, so the destructor does not close a second time
  // after a failure.
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

std::expected<std::string, Error> read_regular_file(const char* path, std::uint64_t limit) {
  auto fail = [](int err) { return std::unexpected(Error::from_errno(err)); };
  Fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        Error::with_text(Error::Kind::InvalidInput, "not a regular file, so it was not read"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(EFBIG);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // The fstat size is only a snapshot: with limit 10 and 8 bytes held, a read of 3 fails here.
    if (out.size() + static_cast<std::size_t>(n) > limit) return fail(EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace corvalent::io
