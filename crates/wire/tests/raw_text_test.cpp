// ctest-label: unit
#include "vand_wire/raw_text.hpp"

#include <gtest/gtest.h>

#include "through_wire.hpp"
#include "vand_wire/json_text.hpp"
#include "vand_wire/records.hpp"
#include "vand_wire/wire.hpp"

namespace vand_wire {
namespace {

TEST(RawText, Base64BothWays) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Lengths of one to four bytes go through each kind of padding. For "f", 0x66 is 01100110: the
  // first six bits, 25, give Z, and the remaining 10 filled up with zeros, 32, gives g, then two =
  // signs complete the group.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\xff\xfe\x00\n", 4), "//4ACg=="},
      {"bad\xff\xfename.txt", "YmFk//5uYW1lLnR4dA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_raw(c.bytes), c.text);
    EXPECT_EQ(decode_raw(c.text), c.bytes);
  }
  // Padding is required and may stand only at the very end, so "Zg" and "Zg==Zg==" both fail;
  // characters outside the alphabet, the space included, are not skipped.
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Z=g=", "Zm 9"}) {
    EXPECT_EQ(decode_raw(bad), std::nullopt) << bad;
  }
}

TEST(RawText, Utf8Check) {
  // Overlong means more bytes than the character needs: c0 af would spell a plain slash.
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"caf\xe9", false},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xff\xfe", false},
  };
  for (const auto& [s, valid] : cases) EXPECT_EQ(is_utf8(s), valid) << s;
}

using testing::through_wire;

TEST(RawText, ArgumentsAndPathsKeepTheirBytesOverTheWire) {
  const std::string bad = "bad\xff\xfe\nname.txt";
  // Only the third argument has bytes that are not UTF-8; its neighbours show that entries stay in
  // their places.
  GitParams git{.cwd = "/r", .args = {"add", "--", ":(literal)" + bad, "ok"}, .env = {}};
  EXPECT_EQ(through_wire(git), git);
  ExecParams exec{.program = "ls", .args = {bad}, .cwd = "~"};
  EXPECT_EQ(through_wire(exec), exec);
  CountParams count{.paths = {"/r/a", "/r/" + bad}};
  EXPECT_EQ(through_wire(count), count);

  // Texts a reader without the companion understands; the companion only
  // when some entry needs it.
  auto j = to_json(git);
  // The readable text loses the two bad bytes, one U+FFFD for each, which is why the companion is
  // needed.
  EXPECT_EQ(detail::dump_compact(j["args"][2]),
            "\":(literal)bad\xef\xbf\xbd\xef\xbf\xbd\\nname.txt\"");
  // The companion is as long as args, with null where the text already says everything, so entries
  // match by index.
  EXPECT_EQ(j["argsRaw"], Json::parse(R"([null, null, "OihsaXRlcmFsKWJhZP/+Cm5hbWUudHh0", null])"));
  EXPECT_FALSE(to_json(GitParams{.cwd = "/r", .args = {"status"}, .env = {}}).contains("argsRaw"));
}

// In turn: a companion of the wrong length, an entry that is not base64, an entry that is not a
// string, and a companion that is not an array.
TEST(RawText, MalformedCompanionsAreRefused) {
  for (const char* json : {R"({"cwd":"/r","args":["a"],"argsRaw":[]})",
                           R"({"cwd":"/r","args":["a"],"argsRaw":["%%%="]})",
                           R"({"cwd":"/r","args":["a"],"argsRaw":[1]})",
                           R"({"cwd":"/r","args":["a"],"argsRaw":"YQ=="})"}) {
    EXPECT_FALSE(from_json<GitParams>(Json::parse(json))) << json;
  }
  // A null companion counts as none, and the plain texts are used.
  auto plain = from_json<GitParams>(Json::parse(R"({"cwd":"/r","args":["a"],"argsRaw":null})"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->args, std::vector<std::string>{"a"});
  // Where both are given the companion wins: "YQ==" decodes to "a", which replaces the "x".
  auto count = from_json<CountParams>(Json::parse(R"({"paths":["x"],"pathsRaw":["YQ=="]})"));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(count->paths, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace vand_wire
