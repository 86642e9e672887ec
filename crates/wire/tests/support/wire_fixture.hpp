#pragma once
// Shared helpers of the wire tests: a real pipe and raw byte writes.

#include <cstdint>
#include <string>
#include <string_view>

#include "corvalent/testing.hpp"

namespace vand_wire::testing {

// A pipe made with pipe2(O_CLOEXEC); both ends are closed on destruction.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_fd() const { return r_; }
  int write_fd() const { return w_; }
  void close_read();
  void close_write();
  // Bytes waiting in the pipe (FIONREAD).
  int pending() const;

 private:
  int r_ = -1;
  int w_ = -1;
};

// Writes all bytes or fails the current test.
void write_raw(int fd, std::string_view bytes);

// Lengths, whole frames and a temporary folder, as every component's tests.
using corvalent::testing::be32;
using corvalent::testing::frame_bytes;
using corvalent::testing::TempDir;

}  // namespace vand_wire::testing
