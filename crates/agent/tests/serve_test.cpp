// ctest-label: unit
// The serve loop: framing, the end of input, reply order and concurrency.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "frame_pipe.hpp"

namespace agent::testing {
namespace {

TEST(AgentServe, UnreadableInputEndsWithStatusZeroAndNoOutput) {
  // A frame is a four-byte big-endian header length, the header, a four-byte body length and the
  // body. This header is valid, so the cases built on it fail for what surrounds it.
  const std::string hello = R"({"id":1,"method":"hello"})";
  std::string deep = R"({"id":1,"method":"hello","data":)";
  // 127 arrays inside the header object make 128 levels, one more than the next test expects to be
  // served.
  for (int i = 0; i < 127; ++i) deep += "[";
  for (int i = 0; i < 127; ++i) deep += "]";
  deep += "}";
  // The cases fall into three groups: lengths that are refused, headers that are complete but not
  // acceptable, and frames cut short. In the last group some hold a whole valid "hello" header,
  // for example with a body length of 10 followed by three bytes, and must still get no reply: a
  // request counts once its entire frame has been read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty input", ""},
      {"one byte", std::string(1, '\0')},
      {"two bytes", std::string(2, '\0')},
      {"three bytes", std::string(3, '\0')},
      {"length over the limit", be32(0x40000001) + hello},
      {"largest length", be32(0xffffffff)},
      {"zero header length", be32(0) + be32(0)},
      {"whitespace header", frame_bytes("   ")},
      {"text after the header", frame_bytes(hello + " x")},
      {"two objects", frame_bytes(hello + hello)},
      {"no id", frame_bytes(R"({"method":"hello"})")},
      {"negative id", frame_bytes(R"({"id":-1,"method":"hello"})")},
      {"text id", frame_bytes(R"({"id":"1","method":"hello"})")},
      {"id twice", frame_bytes(R"({"id":1,"id":2,"method":"hello"})")},
      {"method twice", frame_bytes(R"({"id":1,"method":"hello","method":"hello"})")},
      {"method a number", frame_bytes(R"({"id":1,"method":5})")},
      {"nested 128 levels", frame_bytes(deep)},
      {"not JSON", frame_bytes("\xff\xfe")},
      {"end before the body length", be32(hello.size()) + hello},
      {"end inside the body length", be32(hello.size()) + hello + std::string(2, '\0')},
      {"end inside the body", be32(hello.size()) + hello + be32(10) + "abc"},
      {"end inside the header", be32(hello.size()) + hello.substr(0, 5)},
  };
  for (const auto& [label, bytes] : cases) {
    // One agent per input, because finish() closes the stream and the exit status has to belong to
    // this case alone.
    FramePipe agent;
    agent.write_raw(bytes);
    // Has to run before the two checks below, as it is what fills rest_out() and rest_err().
    EXPECT_EQ(agent.finish(), 0) << label;
    EXPECT_EQ(agent.rest_out(), "") << label;
    EXPECT_EQ(agent.rest_err(), "") << label;
  }
}

TEST(AgentServe, NestingUpToTheLimitIsServed) {
  std::string data;
  for (int i = 0; i < 126; ++i) data += "[";
  for (int i = 0; i < 126; ++i) data += "]";
  FramePipe agent;
  // Header object plus 126 arrays: 127 levels.
  agent.write_raw(frame_bytes(R"({"id":4,"method":"hello","data":)" + data + "}"));
  Frame f = agent.reply(4);
  // The nested data means nothing to "hello", so an ordinary answer shows that the header was
  // parsed.
  EXPECT_TRUE(f.header.at("data").contains("version"));
  EXPECT_EQ(agent.finish(), 0);
}

TEST(AgentServe, HeaderReadingIsLenient) {
  FramePipe agent;
  // White space around the object, unknown keys, nulls and an ignored error.
  agent.write_raw(frame_bytes(
      " \n{\"extra\":[1,2],\"error\":\"ignored\",\"method\":\"hello\",\"id\":9}\t ", "body"));
  Frame f = agent.reply(9);
  EXPECT_TRUE(f.header.at("data").contains("version")) << f.header_text;
  agent.write_raw(frame_bytes(R"({"id":10,"method":null,"error":null,"data":null})"));
  f = agent.reply(10);
  // A null method counts as an empty name, which leaves the message ending in a space. The null
  // "error" and "data" are accepted too.
  EXPECT_EQ(f.header_text, R"({"id":10,"error":"unknown method "})");
  EXPECT_EQ(agent.finish(), 0);
  EXPECT_EQ(agent.rest_out(), "");
}

TEST(AgentServe, UnknownMethodsGetAnErrorReplyAndServingGoesOn) {
  FramePipe agent;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":1})", R"({"id":1,"error":"unknown method "})"},
      {R"({"id":2,"method":""})", R"({"id":2,"error":"unknown method "})"},
      {R"({"id":3,"method":"HELLO"})", R"({"id":3,"error":"unknown method HELLO"})"},
      {R"({"id":4,"method":"hello "})", R"({"id":4,"error":"unknown method hello "})"},
      {R"({"id":5,"method":"fs.Stat","data":{"path":"/"}})",
       R"({"id":5,"error":"unknown method fs.Stat"})"},
      {R"({"id":6,"method":"änderung"})", R"({"id":6,"error":"unknown method änderung"})"},
  };
  for (const auto& [request, expected] : cases) {
    // The body has to be consumed even though the method is unknown; otherwise its bytes would be
    // taken for the length of the next frame and the following case would fail.
    agent.write_raw(frame_bytes(request, "ignored body"));
    auto f = agent.read();
    // Stops here when the output has ended, since the lines below dereference the frame.
    ASSERT_TRUE(f) << request;
    EXPECT_EQ(f->header_text, expected);
    EXPECT_EQ(f->body, "");
  }
  Frame f = agent.call(7, "hello");
  EXPECT_TRUE(f.header.at("data").contains("version"));
  EXPECT_EQ(agent.finish(), 0);
  EXPECT_EQ(agent.rest_out(), "");
}

TEST(AgentServe, ARequestWaitingOnAnotherIsAnsweredAfterIt) {
  TempDir dir;
  FramePipe agent;
  // Request 1 cannot finish before request 2 has run: its reply comes second.
  agent.request(1, "exec",
                {{"cwd", dir.str()},
                 {"program", "sh"},
                 {"args", {"-c", "while [ ! -e go ]; do sleep 0.02; done; echo slow"}}});
  // Creates the file the shell loop is polling for. An agent that ran its requests one at a time
  // would not get this far, and the test would hang.
  agent.request(2, "fs.write", {{"path", dir.str() + "/go"}}, "x");
  // Uses read() and not reply(1), because the order of arrival is what is being tested and reply()
  // expects the id it is given.
  auto first = agent.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header_text, R"({"id":2})");
  auto second = agent.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->header_text, R"({"id":1,"data":{"code":0,"stderr":""}})");
  EXPECT_EQ(second->body, "slow\n");
  EXPECT_EQ(agent.finish(), 0);
}

TEST(AgentServe, ManyRequestsInFlightEachGetOneWholeReply) {
  FramePipe agent;
  const int n = 60;
  // All requests are written before a single reply is read. The twenty cat replies alone come to
  // about 2 MB, far more than a pipe holds, so an agent that stopped reading requests while its
  // output was blocked would deadlock with this loop.
  for (int i = 1; i <= n; ++i) {
    switch (i % 3) {
      case 0:
        agent.request(i, "exec",
                      {{"cwd", "/"}, {"program", "printf"}, {"args", {"%s", std::to_string(i)}}});
        break;
      case 1:
        // The body length carries the id, for example 100004 bytes for request 4, so a body
        // delivered under the wrong id is noticed. The empty list is written as Json::array() to
        // be sent as [].
        agent.request(i, "exec", {{"cwd", "/"}, {"program", "cat"}, {"args", Json::array()}},
                      std::string(100000 + i, 'a'));
        break;
      default:
        agent.request(i, "hello");
    }
  }
  std::set<std::uint64_t> seen;
  for (int k = 0; k < n; ++k) {
    auto f = agent.read();
    ASSERT_TRUE(f);
    std::uint64_t id = f->id();
    // insert() reports false for an id already seen, which catches a duplicate reply.
    EXPECT_TRUE(seen.insert(id).second) << "second reply to " << id;
    // Replies may come in any order, so the expected body is worked out from the id by the same i
    // % 3 rule that chose the request.
    switch (id % 3) {
      case 0:
        EXPECT_EQ(f->body, std::to_string(id));
        break;
      case 1:
        EXPECT_EQ(f->body, std::string(100000 + id, 'a'));
        break;
      default:
        EXPECT_TRUE(f->header.at("data").contains("version"));
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(agent.finish(), 0);
  // Together with the n distinct ids above, this rules out extra frames after the last expected
  // one.
  EXPECT_EQ(agent.rest_out(), "");
  EXPECT_EQ(agent.rest_err(), "");
}

TEST(AgentServe, EndOfInputDoesNotWaitForRunningWork) {
  TempDir dir;
  FramePipe agent;
  agent.request(1, "exec",
                {{"cwd", dir.str()},
                 {"program", "sh"},
                 {"args", {"-c", "while [ ! -e go ]; do sleep 0.02; done"}}});
  // Returns only because the agent exits without its worker.
  EXPECT_EQ(agent.finish(), 0);
  // The unfinished request gets no reply. finish() reads up to the end of the output, so it would
  // also hang if the running child held the agent's standard output open.
  EXPECT_EQ(agent.rest_out(), "");
  write_file(dir.path() / "go", "");  // lets the orphaned child end
}

TEST(AgentServe, BrokenPipesDoNotEndTheAgent) {
  // The agent ignores SIGPIPE; its children start with the default.
  FramePipe agent;
  // Returns the mask of ignored signals from the text of a /proc status file. The 7 skips
  // "SigIgn:", and stoull passes over the white space before the hexadecimal digits.
  auto ignored = [](const std::string& text) {
    auto at = text.find("SigIgn:");
    EXPECT_NE(at, std::string::npos);
    return std::stoull(text.substr(at + 7), nullptr, 16);
  };
  // Signal n is bit n - 1 of the mask, so SIGPIPE, 13, is bit 12 or 0x1000.
  const unsigned long long pipe_bit = 1ULL << (13 - 1);
  Frame f =
      agent.call(1, "exec", {{"cwd", "/"}, {"program", "cat"}, {"args", {"/proc/self/status"}}});
  // An ignored signal stays ignored across exec, so this holds only if the default is restored for
  // the child.
  EXPECT_EQ(ignored(f.body) & pipe_bit, 0u);
  // Read once the agent is serving, so its start-up is behind it.
  std::string status = read_file("/proc/" + std::to_string(agent.pid()) + "/status");
  EXPECT_NE(ignored(status) & pipe_bit, 0u);
  EXPECT_EQ(agent.finish(), 0);
}

}  // namespace
}  // namespace agent::testing
