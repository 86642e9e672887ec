/*
 * Carries messages over a file descriptor as frames: a four-byte big-endian length and a JSON
 * header, then a second such length and the raw body. Going out, write_frame has encode_frame
 * build the complete frame in memory before the first write. Coming in, read_frame pulls lengths
 * and contents through a Reader, whose buffer may already hold bytes of the next frame, so
 * successive frames on a descriptor must be read through the same Reader. Both directions hold
 * header and body to kMaxLen each.
 */
#include "vand_wire/wire.hpp"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "corvalent/try.hpp"
#include "vand_wire/json_text.hpp"
#include "vand_wire/strict_json.hpp"

namespace vand_wire {

namespace {

using detail::dump_compact;
using detail::Json;

Error eof_error() {
  return Error::with_text(Error::Kind::UnexpectedEof, "failed to fill whole buffer");
}

// Compact JSON with the keys of every object in ascending byte order.
void dump_sorted(const Json& j, std::string& out) {
  if (j.is_object()) {
    std::vector<std::pair<const std::string*, const Json*>> items;
    items.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) items.emplace_back(&it.key(), &it.value());
    // std::string compares bytes as unsigned, so "B" comes before "_" and "_" before "a", whatever
    // the locale.
    std::ranges::sort(items, [](const auto& a, const auto& b) { return *a.first < *b.first; });
    out += '{';
    bool first = true;
    for (const auto& [k, v] : items) {
      if (!first) out += ',';
      first = false;
      // The key is dumped as a JSON string of its own, which takes care of quotes and escapes.
      out += dump_compact(Json(*k));
      out += ':';
      dump_sorted(*v, out);
    }
    out += '}';
  } else if (j.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& v : j) {
      if (!first) out += ',';
      first = false;
      dump_sorted(v, out);
    }
    out += ']';
  } else {
    out += dump_compact(j);
  }
}

// Most significant byte first: 300 becomes 00 00 01 2c.
void put_be32(char* p, std::uint32_t n) {
  p[0] = static_cast<char>((n >> 24) & 0xff);
  p[1] = static_cast<char>((n >> 16) & 0xff);
  p[2] = static_cast<char>((n >> 8) & 0xff);
  p[3] = static_cast<char>(n & 0xff);
}

// Has to run before a size is cast to 32 bits, or a larger one would be cut down silently. A size
// equal to kMaxLen passes.
Result<void> check_len(std::size_t n) {
  if (n > kMaxLen)
    return std::unexpected(
        Error::with_text(Error::Kind::InvalidInput, fmt::format("frame of {} bytes", n)));
  return {};
}

// --- strict header reading -------------------------------------------------

// A known key of the header object given twice refuses it; any other repeat
// keeps its last value.
bool refuses_repeat(std::size_t depth, std::string_view name) {
  static constexpr std::array<std::string_view, 4> kKnown = {"id", "method", "data", "error"};
  // Depth 1 is the header object itself, so {"id":1,"data":{"id":1,"id":2}} is accepted: the
  // repeat sits at depth 2.
  return depth == 1 && std::ranges::find(kKnown, name) != kKnown.end();
}

std::expected<std::uint64_t, std::string> header_id(const Json& v) {
  // Tested first because is_number_integer is also true for unsigned values, and an id above the
  // signed range would turn negative if read as int64.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::unexpected(detail::invalid_value(v, "u64"));
  }
  return std::unexpected(detail::invalid_type(v, "u64"));
}

// An explicit null gives the same result as a field that is left out.
std::expected<std::optional<std::string>, std::string> header_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(detail::invalid_type(v, "a string"));
}

// Moves data out of root instead of copying it, so root must not be used for its contents
// afterwards. Unknown keys are skipped.
std::expected<Header, std::string> header_from(Json& root) {
  Header h;
  if (root.is_object()) {
    bool has_id = false;
    for (auto it = root.begin(); it != root.end(); ++it) {
      const std::string& k = it.key();
      Json& v = it.value();
      if (k == "id") {
        h.id = TRY(header_id(v));
        has_id = true;
      } else if (k == "method") {
        h.method = TRY(header_text(v));
      } else if (k == "data") {
        h.data = std::move(v);
      } else if (k == "error") {
        h.error = TRY(header_text(v));
      }
    }
    if (!has_id) return std::unexpected(std::string("missing field `id`"));
    return h;
  }
  if (root.is_array()) {
    // Positional form: [id, method, data, error]; trailing fields may be left off.
    if (root.empty()) {
      return std::unexpected(
          std::string("invalid length 0, expected struct Header with 4 elements"));
    }
    h.id = TRY(header_id(root[0]));
    if (root.size() > 1) {
      h.method = TRY(header_text(root[1]));
    }
    if (root.size() > 2) h.data = std::move(root[2]);
    if (root.size() > 3) {
      h.error = TRY(header_text(root[3]));
    }
    // Comes after the known positions were read, so a wrong type among the first four is reported
    // ahead of the excess length.
    if (root.size() > 4) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", root.size()));
    }
    return h;
  }
  return std::unexpected(detail::invalid_type(root, "struct Header"));
}

// Reads exactly n bytes into out, growing it as the bytes arrive so that a
// large announced length costs memory only once its bytes are really there.
Result<void> read_exact_into(Reader& r, std::string& out, std::uint32_t n) {
  constexpr std::size_t kFirst = std::size_t{1} << 20;
  out.clear();
  std::size_t have = 0;
  while (have < n) {
    // At least doubles what has arrived, capped at n: a body of 3 MiB + 17 bytes is read to 1 MiB,
    // then 2 MiB, then its full size. With n at 0 the loop never runs and out stays empty.
    std::size_t target = std::min<std::size_t>(n, std::max(kFirst, have * 2));
    out.resize(target);
    have += TRY(r.read_exact(out.data() + have, target - have));
    // read_exact falls short only at end of input, which here means the announced bytes will not
    // come.
    if (have < target) return std::unexpected(eof_error());
  }
  return {};
}

}  // namespace

// The text is put together by hand to fix the field order as id, method, data, error; only objects
// inside data are sorted.
std::string encode_header(const Header& h) {
  std::string out;
  out.reserve(128);
  out += "{\"id\":";
  out += std::to_string(h.id);
  if (h.method) {
    out += ",\"method\":";
    out += dump_compact(Json(*h.method));
  }
  // Null data is left out, and parse_header gives null for a missing field, so the value survives
  // the trip.
  if (!h.data.is_null()) {
    out += ",\"data\":";
    dump_sorted(h.data, out);
  }
  if (h.error) {
    out += ",\"error\":";
    out += dump_compact(Json(*h.error));
  }
  out += '}';
  return out;
}

Result<Header> parse_header(std::string_view bytes) {
  auto root = read_strict_json<Json>(bytes, refuses_repeat);
  if (!root) {
    // Text that stops too soon is told apart from text that is wrong. A value that parses but does
    // not fit the header is InvalidData, below.
    auto kind = root.error().why == JsonRefusal::Why::EndedEarly ? Error::Kind::UnexpectedEof
                                                                 : Error::Kind::InvalidData;
    return std::unexpected(Error::with_text(kind, std::move(root.error().text)));
  }
  auto h = header_from(*root);
  if (!h) return std::unexpected(Error::with_text(Error::Kind::InvalidData, std::move(h.error())));
  return std::move(*h);
}

Result<std::string> encode_frame(const Header& h, std::string_view body) {
  TRY(check_len(body.size()));
  std::string head = encode_header(h);
  TRY(check_len(head.size()));
  std::string frame;
  // Two lengths of four bytes plus both contents: the 25-byte header {"id":1,"method":"hello"}
  // with an empty body makes a frame of 33 bytes.
  frame.resize(8 + head.size() + body.size());
  char* p = frame.data();
  put_be32(p, static_cast<std::uint32_t>(head.size()));
  std::memcpy(p + 4, head.data(), head.size());
  p += 4 + head.size();
  put_be32(p, static_cast<std::uint32_t>(body.size()));
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!body.empty()) std::memcpy(p + 4, body.data(), body.size());
  return frame;
}

Result<void> write_frame(int fd, const Header& h, std::string_view body) {
  const std::string frame = TRY(encode_frame(h, body));
  const char* p = frame.data();
  std::size_t left = frame.size();
  while (left > 0) {
    // write may take only part of the bytes, so the loop goes on from where it stopped. If it
    // fails midway, the start of the frame has already gone out.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0)
      return std::unexpected(
          Error::with_text(Error::Kind::WriteZero, "failed to write whole buffer"));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Returns how many bytes were placed in dst; fewer than n means end of input, which the caller has
// to judge.
Result<std::size_t> Reader::read_exact(char* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // Buffered bytes go first. The read below is reached only with the buffer drained, so a direct
    // read cannot overtake earlier bytes and a refill cannot overwrite them.
    if (pos_ < end_) {
      std::size_t k = std::min(n - got, end_ - pos_);
      std::memcpy(dst + got, buf_.data() + pos_, k);
      pos_ += k;
      got += k;
      continue;
    }
    // Large reads go straight to the destination; small ones through the buffer.
    bool direct = n - got >= buf_.size();
    char* into = direct ? dst + got : buf_.data();
    std::size_t want = direct ? n - got : buf_.size();
    ssize_t r = ::read(fd_, into, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (r == 0) break;
    if (direct) {
      got += static_cast<std::size_t>(r);
    } else {
      // Nothing is counted yet; the next turn of the loop copies from the refilled buffer.
      pos_ = 0;
      end_ = static_cast<std::size_t>(r);
    }
  }
  return got;
}

Result<std::optional<std::uint32_t>> read_len(Reader& r) {
  unsigned char b[4];
  // End of input after one to three bytes gives the same empty result as after none.
  if (TRY(r.read_exact(reinterpret_cast<char*>(b), 4)) < 4) return std::optional<std::uint32_t>();
  // The bytes are unsigned char, so values from 0x80 up are not sign-extended into the higher
  // bits.
  std::uint32_t n = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                    (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  // Refusing here keeps an oversized length from reaching read_exact_into.
  if (n > kMaxLen) {
    return std::unexpected(
        Error::with_text(Error::Kind::InvalidData, fmt::format("frame of {} bytes", n)));
  }
  return std::optional<std::uint32_t>(n);
}

Result<std::optional<Frame>> read_frame(Reader& r) {
  const auto hlen = TRY(read_len(r));
  // No further frame: the caller gets an empty optional, not an error.
  if (!hlen) return std::optional<Frame>();
  std::string head;
  TRY(read_exact_into(r, head, *hlen));
  Frame f;
  f.header = TRY(parse_header(head));
  const auto blen = TRY(read_len(r));
  // Once a header has been read a body length is owed, so the empty result that ended the input
  // quietly above is a failure here.
  if (!blen) return std::unexpected(eof_error());
  TRY(read_exact_into(r, f.body, *blen));
  return std::optional<Frame>(std::move(f));
}

}  // namespace vand_wire
