#include "wire_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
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
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string be32(std::uint32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  return s;
}

std::string raw_frame(std::string_view header, std::string_view body) {
  std::string out = be32(static_cast<std::uint32_t>(header.size()));
  out += header;
  out += be32(static_cast<std::uint32_t>(body.size()));
  out += body;
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vand-wire-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, std::string_view bytes) const {
  auto p = path_ / name;
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

}  // namespace vand_wire::testing
