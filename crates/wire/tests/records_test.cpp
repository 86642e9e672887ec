// ctest-label: unit
#include "vand_wire/records.hpp"

#include <gtest/gtest.h>

#include "through_wire.hpp"
#include "vand_wire/wire.hpp"

namespace vand_wire {
namespace {

using testing::through_wire;

// Equality alone is checked, so a field that both to_json and from_json forget comes back as its
// default and is noticed only where the value set here differs from that default.
TEST(Records, RoundTrip) {
  // A non-ASCII letter and a space have to survive the JSON text unchanged.
  PathParams path{.path = "~/src/ä pp", .recursive = true};
  EXPECT_EQ(through_wire(path), path);
  // The pair with an empty value must come back as a pair, not be dropped.
  GitParams git{.cwd = "/r",
                .args = {"-c", "core.quotepath=off", "log"},
                .env = {{"GIT_DIR", "/x"}, {"A", ""}}};
  EXPECT_EQ(through_wire(git), git);
  ExecParams exec{.program = "$SHELL", .args = {"-c", "echo hi"}, .cwd = "~"};
  EXPECT_EQ(through_wire(exec), exec);
  CountParams count{.paths = {"a", "b/c"}};
  EXPECT_EQ(through_wire(count), count);
  Hello hello{.version = "1.0.1",
              .os = "linux",
              .arch = "aarch64",
              .home = "",
              .git = "git version 2.39.2",
              .protocol = 1};
  EXPECT_EQ(through_wire(hello), hello);
  // An absent git has to come back as nullopt, not as an empty string.
  hello.git = std::nullopt;
  EXPECT_EQ(through_wire(hello), hello);
  Exit exit{.code = -1, .stderr_text = "No such file or directory (os error 2)"};
  EXPECT_EQ(through_wire(exit), exit);
  // Larger than 4294967295, so a length cut to 32 bits would not compare equal.
  Stat stat{.exists = true, .is_dir = false, .len = 5'000'000'000};
  EXPECT_EQ(through_wire(stat), stat);
  Changed changed{.path = "~/repo"};
  EXPECT_EQ(through_wire(changed), changed);
  Names names{"B", "_", "a"};
  EXPECT_EQ(through_wire(names), names);
  // nullopt and 0 are different answers and must stay apart on the wire.
  Counts counts{3, std::nullopt, 0};
  EXPECT_EQ(through_wire(counts), counts);
}

TEST(Records, LenientForms) {
  // The unknown key is skipped, and the missing recursive is read as false.
  auto p = from_json<PathParams>(Json::parse(R"({"path":"/a","other":[1]})"));
  // ASSERT ends the test here, because *p below may only be read when decoding succeeded.
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (PathParams{.path = "/a", .recursive = false}));

  // A record may also be an array of its fields by position; trailing optional ones can be left
  // off.
  p = from_json<PathParams>(Json::parse(R"(["/b"])"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (PathParams{.path = "/b", .recursive = false}));

  // Keys may come in any order, and env may be missing altogether, though an explicit null for it
  // is refused in the table below.
  auto g = from_json<GitParams>(Json::parse(R"({"args":["status"],"cwd":"~"})"));
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->env.empty());

  // Positions follow the wire order, which is not the order the struct declares its members in, so
  // reordering either one must leave the other alone.
  auto e = from_json<ExecParams>(Json::parse(R"(["/w","ls",["-a"]])"));  // cwd, program, args
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(*e, (ExecParams{.program = "ls", .args = {"-a"}, .cwd = "/w"}));

  auto h = from_json<Hello>(Json::parse(
      R"({"version":"1.0.1","protocol":1,"os":"macos","arch":"aarch64","home":"/Users/a"})"));
  ASSERT_TRUE(h) << h.error();
  EXPECT_FALSE(h->git);
}

TEST(Records, DecodingMessages) {
  struct Case {
    const char* json;
    // A plain function pointer is enough because the lambdas below capture nothing; it lets
    // records of different types share one table.
    std::string (*decode)(const Json&);
    std::string message;
  };
  // Success gives an empty string, so a row that decodes when it should fail is caught by the
  // comparison with its message.
  auto path = [](const Json& j) {
    auto r = from_json<PathParams>(j);
    return r ? std::string() : r.error();
  };
  auto git = [](const Json& j) {
    auto r = from_json<GitParams>(j);
    return r ? std::string() : r.error();
  };
  auto exec = [](const Json& j) {
    auto r = from_json<ExecParams>(j);
    return r ? std::string() : r.error();
  };
  auto count = [](const Json& j) {
    auto r = from_json<CountParams>(j);
    return r ? std::string() : r.error();
  };
  auto hello = [](const Json& j) {
    auto r = from_json<Hello>(j);
    return r ? std::string() : r.error();
  };
  auto exit = [](const Json& j) {
    auto r = from_json<Exit>(j);
    return r ? std::string() : r.error();
  };
  auto stat = [](const Json& j) {
    auto r = from_json<Stat>(j);
    return r ? std::string() : r.error();
  };
  auto names = [](const Json& j) {
    auto r = from_json<Names>(j);
    return r ? std::string() : r.error();
  };
  auto counts = [](const Json& j) {
    auto r = from_json<Counts>(j);
    return r ? std::string() : r.error();
  };
  // Where several fields are missing the first is named: {} as GitParams lacks cwd and args, and
  // cwd is reported. A short array states the length wanted, a long one only asks for fewer
  // elements. A whole number out of range is an invalid value, while 1.5 for a u64 is an invalid
  // type. The limits are tried one step outside: 4294967296 is 2^32, 2147483648 is 2^31. In the
  // last row null passes as a count, so the error is about "x".
  Case cases[] = {
      {"null", path, "invalid type: null, expected struct PathParams"},
      {R"("/a")", path, R"(invalid type: string "/a", expected struct PathParams)"},
      {"{}", path, "missing field `path`"},
      {R"({"path":1})", path, "invalid type: integer `1`, expected a string"},
      {R"({"path":"a","recursive":"yes"})", path,
       R"(invalid type: string "yes", expected a boolean)"},
      {"[]", path, "invalid length 0, expected struct PathParams with 2 elements"},
      {R"(["a",true,1])", path, "invalid length 3, expected fewer elements in array"},
      {"{}", git, "missing field `cwd`"},
      {R"({"cwd":"/"})", git, "missing field `args`"},
      {R"({"cwd":5,"args":[]})", git, "invalid type: integer `5`, expected a string"},
      {R"({"cwd":"/","args":[],"env":null})", git, "invalid type: null, expected a sequence"},
      {R"({"cwd":"/","args":["a",2]})", git, "invalid type: integer `2`, expected a string"},
      {R"({"cwd":"/","args":[],"env":["A"]})", git,
       R"(invalid type: string "A", expected a tuple of size 2)"},
      {R"({"cwd":"/","args":[],"env":[["A"]]})", git,
       "invalid length 1, expected a tuple of size 2"},
      {R"({"cwd":"/","args":[],"env":[["A","B","C"]]})", git,
       "invalid length 3, expected fewer elements in array"},
      {"[]", git, "invalid length 0, expected struct GitParams with 3 elements"},
      {"true", git, "invalid type: boolean `true`, expected struct GitParams"},
      {R"({"program":"x","args":[]})", exec, "missing field `cwd`"},
      {R"({"cwd":"/","args":[]})", exec, "missing field `program`"},
      {R"({"cwd":"/","program":"x"})", exec, "missing field `args`"},
      {R"(["/","x"])", exec, "invalid length 2, expected struct ExecParams with 3 elements"},
      {"[]", count, "invalid length 0, expected struct CountParams with 1 element"},
      {R"({"paths":{}})", count, "invalid type: map, expected a sequence"},
      {"{}", count, "missing field `paths`"},
      {R"({"version":"1","protocol":4294967296,"os":"","arch":"","home":""})", hello,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"code":2147483648,"stderr":""})", exit,
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"code":-2147483649,"stderr":""})", exit,
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"exists":true,"is_dir":false,"len":-1})", stat,
       "invalid value: integer `-1`, expected u64"},
      {R"({"exists":true,"is_dir":false,"len":1.5})", stat,
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"a":1})", names, "invalid type: map, expected a sequence"},
      {R"([1,null,"x"])", counts, R"(invalid type: string "x", expected u32)"},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so the JSON text tells which of them failed.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.decode(Json::parse(c.json)), c.message);
  }
}

}  // namespace
}  // namespace vand_wire
