#pragma once
// Shared helpers of the wire tests: a real pipe, raw byte writes and a
// temporary folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
// A 4-byte big-endian length.
std::string be32(std::uint32_t n);
// A whole frame built by hand, independent of the encoder under test.
std::string raw_frame(std::string_view header, std::string_view body);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vand_wire::testing
