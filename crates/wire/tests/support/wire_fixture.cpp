/*
 * Gives tests a kernel pipe whose ends close separately, and a raw writer that loops until its
 * bytes are in.
 */
#include "wire_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vand_wire::testing {

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  r_ = fds[0];
  w_ = fds[1];
}

Pipe::~Pipe() {
  close_read();
  close_write();
}

void Pipe::close_read() {
  if (r_ >= 0) ::close(r_);
  // Marks the end closed, so the destructor cannot close a descriptor number reused since.
  r_ = -1;
}

void Pipe::close_write() {
  if (w_ >= 0) ::close(w_);
  w_ = -1;
}

int Pipe::pending() const {
  int n = -1;
  if (::ioctl(r_, FIONREAD, &n) != 0) return -1;
  return n;
}

void write_raw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write failed: errno " << errno;
    // A write may take only part; the rest goes next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vand_wire::testing
