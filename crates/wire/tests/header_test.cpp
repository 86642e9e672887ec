// ctest-label: unit
#include <gtest/gtest.h>

#include "vand_wire/records.hpp"
#include "vand_wire/wire.hpp"

namespace vand_wire {
namespace {

// The arrays sit inside the header object, so the text is levels + 1 deep: nested_data(2) gives
// {"id":1,"data":[[]]}.
std::string nested_data(int levels) {
  return R"({"id":1,"data":)" + std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']') + "}";
}

// Whole strings are compared, so a field written as null where it should be left out would fail
// the test too.
TEST(HeaderEncode, KeysInOrderWithOmissions) {
  Header reply;
  reply.id = 7;
  reply.data = to_json(Exit{.code = 128, .stderr_text = "fatal: x\n"});
  EXPECT_EQ(encode_header(reply), R"({"id":7,"data":{"code":128,"stderr":"fatal: x\n"}})");

  Header failed;
  failed.id = 3;
  failed.error = "unknown method fs.nope";
  EXPECT_EQ(encode_header(failed), R"({"id":3,"error":"unknown method fs.nope"})");

  Header bare;
  bare.id = 12;
  EXPECT_EQ(encode_header(bare), R"({"id":12})");
}

TEST(HeaderEncode, ObjectsInsideDataHaveSortedKeys) {
  Header h;
  h.id = 1;
  h.data = to_json(Hello{.version = "1.0.1",
                         .os = "linux",
                         .arch = "x86_64",
                         .home = "/home/ann",
                         .git = std::nullopt,
                         .protocol = 1});
  // The null git stays, because only data as a whole is dropped when null; members inside it are
  // written as they are.
  EXPECT_EQ(encode_header(h),
            R"({"id":1,"data":{"arch":"x86_64","git":null,"home":"/home/ann","os":"linux",)"
            R"("protocol":1,"version":"1.0.1"}})");

  // Byte order puts B (0x42) before _ (0x5f) before a (0x61). The object inside the array is
  // sorted as well, while array elements keep their places.
  h.data = Json::parse(R"({"b":{"z":1,"a":[{"y":1,"x":2}]},"a":"é","_":0,"B":0})");
  EXPECT_EQ(encode_header(h),
            R"({"id":1,"data":{"B":0,"_":0,"a":"é","b":{"a":[{"x":2,"y":1}],"z":1}}})");
}

// Each bad sequence becomes U+FFFD, the bytes ef bf bd. Method, data and error are written by
// separate steps of encode_header, so each gets a bad byte, and the \xc3 in data is a lead byte
// with nothing after it.
TEST(HeaderEncode, InvalidUtf8IsReplaced) {
  Header h;
  h.id = 1;
  h.method = std::string("bad\xff");
  h.data = Json{{"path", std::string("a\xc3")}};
  h.error = std::string("\xfe");
  EXPECT_EQ(encode_header(h),
            "{\"id\":1,\"method\":\"bad\xef\xbf\xbd\",\"data\":{\"path\":\"a\xef\xbf\xbd\"},"
            "\"error\":\"\xef\xbf\xbd\"}");
}

TEST(HeaderParse, Accepted) {
  // Whitespace around the object, an unknown key and an id that comes last are all accepted.
  auto h = parse_header(" \n{\"method\":\"hello\",\"extra\":{\"k\":[1,2]},\"id\":5}\t\r\n");
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->id, 5u);
  EXPECT_EQ(h->method, "hello");
  EXPECT_TRUE(h->data.is_null());
  EXPECT_FALSE(h->error);

  // The id is the largest 64-bit unsigned value, which would not survive a trip through a signed
  // integer.
  h = parse_header(
      R"({"id":18446744073709551615,"method":null,"error":null,"data":{"path":"a","path":"b"}})");
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->id, 18446744073709551615u);
  EXPECT_FALSE(h->method);
  EXPECT_FALSE(h->error);
  EXPECT_EQ(h->data, Json({{"path", "b"}}));  // a key repeated inside data keeps its last value

  h = parse_header(R"({"id":2,"x":1,"x":2,"error":"boom"})");  // unknown keys are not checked
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->error, "boom");

  // Positional form with three of the four places filled; error stays unset.
  h = parse_header(R"([4,"fs.stat",{"path":"/"}])");
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->id, 4u);
  EXPECT_EQ(h->method, "fs.stat");
  EXPECT_EQ(h->data, Json({{"path", "/"}}));

  // The deepest text accepted. One more array, as in the refused cases below, makes 129 levels and
  // hits the recursion limit.
  h = parse_header(nested_data(127));  // 128 levels with the header object
  ASSERT_TRUE(h) << h.error().message();
}

TEST(HeaderParse, Refused) {
  using K = Error::Kind;
  // An empty text marks refusals worded by the JSON library, whose phrasing is not pinned here.
  // The inputs at the end that break off, blank ones included, must give UnexpectedEof; the rest
  // are InvalidData, even trailing text after a complete header.
  struct Case {
    std::string input;
    K kind;
    std::string text;  // empty: any text
  } cases[] = {
      {R"({"method":"hello"})", K::InvalidData, "missing field `id`"},
      {R"({"id":1,"id":2})", K::InvalidData, "duplicate field `id`"},
      {R"({"id":1,"method":"a","method":"b"})", K::InvalidData, "duplicate field `method`"},
      {R"({"id":1,"data":1,"data":null})", K::InvalidData, "duplicate field `data`"},
      {R"({"id":1,"error":"a","error":"b"})", K::InvalidData, "duplicate field `error`"},
      {nested_data(128), K::InvalidData, "recursion limit exceeded"},
      {R"({"id":1}x)", K::InvalidData, ""},
      {R"({"id":1} {})", K::InvalidData, ""},
      {R"({"id":"1"})", K::InvalidData, R"(invalid type: string "1", expected u64)"},
      {R"({"id":-1})", K::InvalidData, "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5})", K::InvalidData, "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1,"method":7})", K::InvalidData, "invalid type: integer `7`, expected a string"},
      {"5", K::InvalidData, "invalid type: integer `5`, expected struct Header"},
      {"[]", K::InvalidData, "invalid length 0, expected struct Header with 4 elements"},
      {"{\"id\":1,\"method\":\"\xff\"}", K::InvalidData, ""},
      {"", K::UnexpectedEof, ""},
      {"   ", K::UnexpectedEof, ""},
      {R"({"id":1)", K::UnexpectedEof, ""},
      {R"({"id":1,"method":"hel)", K::UnexpectedEof, ""},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters so the deeply nested input does not flood the failure output.
    SCOPED_TRACE(c.input.substr(0, 60));
    auto h = parse_header(c.input);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(h.error().message(), c.text);
    }
    // Holds for the cases without a fixed text too: a refusal must say something.
    EXPECT_FALSE(h.error().message().empty());
  }
}

}  // namespace
}  // namespace vand_wire
