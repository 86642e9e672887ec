#pragma once
// The framed protocol between corvalent-desktop and vand-agent: a frame is
// [u32 BE header length][JSON header][u32 BE body length][body].

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/io_error.hpp"
#include "vand_wire/strict_json.hpp"

namespace vand_wire {

// Largest header or body length a frame may carry.
inline constexpr std::uint32_t kMaxLen = 0x40000000;

// An input/output error of the wire layer.
using Error = corvalent::io::Error;

template <class T>
using Result = std::expected<T, Error>;

struct Header {
  std::uint64_t id = 0;
  std::optional<std::string> method;
  nlohmann::ordered_json data;  // null when absent
  std::optional<std::string> error;
};

struct Frame {
  Header header;
  std::string body;
};

// Compact JSON of a header: "id", then "method", "data", "error" when present;
// objects inside "data" with their keys in ascending byte order. Invalid UTF-8
// in any text is written as U+FFFD.
std::string encode_header(const Header& h);
// Strict reading: white space around the object and nothing after it; "id"
// required; "method" and "error" may be null; unknown keys ignored; a known
// key given twice and nesting deeper than kMaxJsonDepth levels (the header
// object included) refused. Failures are InvalidData, or UnexpectedEof when the
// JSON text ended early.
Result<Header> parse_header(std::string_view bytes);

// The whole frame as bytes. A header or body longer than kMaxLen, which no
// reader would accept, is refused with InvalidInput "frame of {} bytes".
Result<std::string> encode_frame(const Header& h, std::string_view body);
// Writes the whole frame, continuing partial writes and retrying EINTR; a
// write that takes nothing is WriteZero. Writes nothing when refused.
Result<void> write_frame(int fd, const Header& h, std::string_view body);

// Buffered reads from a descriptor.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Reads exactly n bytes; the count actually read is returned on early end.
  Result<std::size_t> read_exact(char* dst, std::size_t n);

 private:
  int fd_;
  std::vector<char> buf_ = std::vector<char>(65536);
  std::size_t pos_ = 0, end_ = 0;
};

// None at a clean end of input (0-3 bytes left).
Result<std::optional<std::uint32_t>> read_len(Reader& r);
// None at a clean end of input before a frame starts. A frame that ends
// early is UnexpectedEof "failed to fill whole buffer"; a length over kMaxLen
// is InvalidData "frame of {} bytes". Buffers grow as bytes arrive, so an
// announced length costs memory only once its bytes are there.
Result<std::optional<Frame>> read_frame(Reader& r);

// Line count of a small text file; none for missing, non-regular, larger
// than 1,000,000 bytes, unreadable or binary files.
std::optional<std::uint32_t> count_lines(const std::string& path);

// Whether git takes these bytes for binary: it looks for a NUL in the first
// 8000 bytes, and so do we, so that what we call binary is what git diffs so.
bool looks_binary(std::string_view bytes);

}  // namespace vand_wire
