// ctest-label: unit
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <thread>

#include "vand_wire/records.hpp"
#include "vand_wire/wire.hpp"
#include "wire_fixture.hpp"

namespace vand_wire {
namespace {

using testing::be32;
using testing::frame_bytes;
using testing::Pipe;
using testing::write_raw;

// The signal setting belongs to the whole process and is made once, before the first test of the
// suite. Without it, a write to a pipe with no reader would kill the test program.
class FrameTest : public ::testing::Test {
 protected:
  // The programs ignore SIGPIPE, so a closed reader shows as EPIPE.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
};

// Data left at its null default does not appear in the encoded header.
Header request(std::uint64_t id, std::string method, Json data = nullptr) {
  Header h;
  h.id = id;
  h.method = std::move(method);
  h.data = std::move(data);
  return h;
}

TEST_F(FrameTest, FramesRoundTripThroughAPipe) {
  // The explicit length of 9 keeps the bytes after the embedded NUL, where a plain literal would
  // stop.
  std::string binary("out\0put\xff\n", 9);
  std::string big(3 * 1024 * 1024 + 17, 'x');  // larger than the reader's buffer and first chunk
  big[12345] = '\0';

  Header reply;
  reply.id = 2;
  reply.data = to_json(Exit{.code = 0, .stderr_text = "warn\n"});
  Header failed;
  failed.id = 3;
  failed.error = "No such file or directory (os error 2)";
  Header push = request(0, "changed", to_json(Changed{.path = "~/repo"}));

  struct Sent {
    Header header;
    std::string body;
  };
  // Covers a request without data, a reply with a binary body, an error, a message with id 0 and a
  // large body, in one stream, so that a misread length in one frame would upset those after it.
  std::vector<Sent> sent = {{request(1, "hello"), ""},
                            {reply, binary},
                            {failed, ""},
                            {push, ""},
                            {request(4, "fs.write", to_json(PathParams{.path = "/tmp/f"})), big}};

  Pipe pipe;
  // Writing needs its own thread: the big frame is more than a pipe usually holds, so write_frame
  // would block until someone reads. The thread is declared after sent and pipe, so it is joined
  // before either is destroyed.
  std::jthread writer([&] {
    for (const auto& s : sent) {
      auto ok = write_frame(pipe.write_fd(), s.header, s.body);
      EXPECT_TRUE(ok) << ok.error().message();
    }
    // Gives the reader its end of input; with the write end open, the last read_frame would wait
    // forever.
    pipe.close_write();
  });

  // One Reader serves every frame, since its buffer may have taken in the start of the next one.
  Reader reader(pipe.read_fd());
  for (const auto& s : sent) {
    auto frame = read_frame(reader);
    ASSERT_TRUE(frame) << frame.error().message();
    ASSERT_TRUE(frame->has_value());
    const Frame& f = **frame;
    EXPECT_EQ(f.header.id, s.header.id);
    EXPECT_EQ(f.header.method, s.header.method);
    EXPECT_EQ(f.header.data, s.header.data);
    EXPECT_EQ(f.header.error, s.header.error);
    EXPECT_EQ(f.body, s.body);
  }
  auto end = read_frame(reader);
  ASSERT_TRUE(end);
  // The end right after a whole frame is success with an empty optional.
  EXPECT_FALSE(end->has_value());
}

TEST_F(FrameTest, HelloRequestIsWrittenExactly) {
  auto frame = encode_frame(request(1, "hello"), "");
  ASSERT_TRUE(frame);
  std::string header = R"({"id":1,"method":"hello"})";
  // Compares bytes instead of reading the frame back, so a change made alike to the writer and the
  // reader would still show up.
  EXPECT_EQ(*frame, frame_bytes(header, ""));
}

TEST_F(FrameTest, EndOfInputInsideLengthIsCleanEnd) {
  // Zero to three bytes of a next length: read_len needs four, so each tail counts as the end of
  // the stream and the frame before it stays valid.
  for (std::string tail :
       {std::string(), std::string(1, '\0'), std::string(2, '\0'), std::string(3, '\0')}) {
    SCOPED_TRACE(tail.size());
    Pipe pipe;
    write_raw(pipe.write_fd(), frame_bytes(R"({"id":5})", "") + tail);
    pipe.close_write();
    Reader reader(pipe.read_fd());
    auto first = read_frame(reader);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->header.id, 5u);
    auto end = read_frame(reader);
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_FALSE(end->has_value());
  }
}

// The first and last cases run dry inside read_exact_into, with 10 of 40 and 3 of 10 bytes there.
// The two between them stop at the body length, where read_frame itself turns the missing length
// into an error.
TEST_F(FrameTest, EndOfInputInsideAFrameFails) {
  const std::string header = R"({"id":1,"method":"fs.read"})";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"inside the header", be32(40) + header.substr(0, 10)},
      {"before the body length", be32(header.size()) + header},
      {"inside the body length", be32(header.size()) + header + std::string(2, '\0')},
      {"inside the body", be32(header.size()) + header + be32(10) + "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe pipe;
    write_raw(pipe.write_fd(), c.bytes);
    pipe.close_write();
    Reader reader(pipe.read_fd());
    auto frame = read_frame(reader);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind, Error::Kind::UnexpectedEof);
    EXPECT_EQ(frame.error().message(), "failed to fill whole buffer");
  }
}

TEST_F(FrameTest, LengthLimitOnReading) {
  {
    Pipe pipe;
    write_raw(pipe.write_fd(), be32(0x40000000));
    pipe.close_write();
    Reader reader(pipe.read_fd());
    // Calls read_len alone, because read_frame would go on to ask for the gigabyte that was
    // announced.
    auto len = read_len(reader);
    ASSERT_TRUE(len) << len.error().message();
    EXPECT_EQ(*len, std::optional<std::uint32_t>(0x40000000));
  }
  // Refused before anything of that size is read or allocated, for the
  // header length and for the body length alike.
  const std::string header = R"({"id":1})";
  // The second input carries a valid header first, so the refusal comes from the body length.
  for (std::string bytes :
       {be32(0x40000001), be32(header.size()) + header + be32(0x40000001), be32(0xffffffff)}) {
    Pipe pipe;
    write_raw(pipe.write_fd(), bytes);
    pipe.close_write();
    Reader reader(pipe.read_fd());
    auto frame = read_frame(reader);
    ASSERT_FALSE(frame);
    // The kind matters: the pipe ends right after the length, so without the limit check the
    // result would be UnexpectedEof.
    EXPECT_EQ(frame.error().kind, Error::Kind::InvalidData);
  }
  Pipe pipe;
  write_raw(pipe.write_fd(), be32(0x40000001));
  pipe.close_write();
  Reader reader(pipe.read_fd());
  auto len = read_len(reader);
  ASSERT_FALSE(len);
  // 0x40000001 is 1073741825, one more than the largest length accepted above.
  EXPECT_EQ(len.error().message(), "frame of 1073741825 bytes");
}

TEST_F(FrameTest, OversizedBodyIsRefusedAndNothingWritten) {
  // A sparse read-only mapping stands in for a body just over the limit;
  // its pages are never touched when the length is checked first.
  constexpr std::size_t kLen = std::size_t{kMaxLen} + 1;
  void* p = ::mmap(nullptr, kLen, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  std::string_view body(static_cast<const char*>(p), kLen);

  auto frame = encode_frame(request(9, "fs.write"), body);
  ASSERT_FALSE(frame);
  // Refused as the caller's InvalidInput, whereas a length that large arriving from the other side
  // is InvalidData.
  EXPECT_EQ(frame.error().kind, Error::Kind::InvalidInput);

  Pipe pipe;
  auto written = write_frame(pipe.write_fd(), request(9, "fs.write"), body);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, Error::Kind::InvalidInput);
  EXPECT_EQ(written.error().message(), "frame of 1073741825 bytes");
  // Encoding fails before the first write, so not even the header's length reaches the pipe.
  EXPECT_EQ(pipe.pending(), 0);
  ::munmap(p, kLen);
}

TEST_F(FrameTest, WriteErrorsAreOsErrors) {
  Pipe pipe;
  // With no reader left, the write fails at once, before a byte is taken.
  pipe.close_read();
  auto closed = write_frame(pipe.write_fd(), request(1, "hello"), "");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, Error::Kind::Os);
  EXPECT_EQ(closed.error().os_code, EPIPE);
  EXPECT_EQ(closed.error().message(), "Broken pipe (os error 32)");

  // Descriptor -1 makes the first read fail with EBADF, which must come out as an error and not as
  // the empty result for end of input.
  Reader reader(-1);
  auto bad = read_len(reader);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Error::Kind::Os);
  EXPECT_EQ(bad.error().os_code, EBADF);
}

}  // namespace
}  // namespace vand_wire
