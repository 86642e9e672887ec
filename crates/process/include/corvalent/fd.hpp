#pragma once
// The owner of a file descriptor, and reads of a regular file through one.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "corvalent/io_error.hpp"

namespace corvalent::io {

// Owns one descriptor and closes it when it goes out of scope. Move-only;
// -1 holds nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held (if anything) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes what is held: 0, or the errno of a failed close. Nothing held is 0.
  int close();

 private:
  int fd_ = -1;
};

// Reads a regular file whole, at most `limit` bytes. The open does not wait
// for a FIFO's writer and the opened descriptor is what is checked, so a link
// swapped in meanwhile is harmless. A folder is EISDIR; any other file that is
// not regular is InvalidInput "not a regular file, so it was not read"; a
// file larger than `limit`, or one that grows past it while it is read, is
// EFBIG.
std::expected<std::string, Error> read_regular_file(const char* path, std::uint64_t limit);

}  // namespace corvalent::io
