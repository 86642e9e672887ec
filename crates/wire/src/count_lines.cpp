#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "vand_wire/wire.hpp"

namespace vand_wire {

namespace {

constexpr std::size_t kMaxCountBytes = 1'000'000;
constexpr std::size_t kBinaryProbe = 8'000;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::uint32_t> count_lines(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxCountBytes) return std::nullopt;

  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  // Read up to one byte more than the limit, so that a file that grew since
  // the status query is refused rather than counted in part.
  constexpr std::size_t kCap = kMaxCountBytes + 1;
  std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, kCap), '\0');
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      if (bytes.size() == kCap) break;
      bytes.resize(std::min(bytes.size() * 2, kCap));
    }
    ssize_t n = ::read(file.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxCountBytes) return std::nullopt;
  bytes.resize(have);

  if (bytes.empty()) return 0;
  auto probe_end =
      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kBinaryProbe));
  if (std::find(bytes.begin(), probe_end, '\0') != probe_end) return std::nullopt;
  auto lines = static_cast<std::uint32_t>(std::ranges::count(bytes, '\n'));
  if (bytes.back() != '\n') ++lines;
  return lines;
}

}  // namespace vand_wire
