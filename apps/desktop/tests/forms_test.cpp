// ctest-label: unit
#include "corvalent/desktop/commands/forms.hpp"

#include <gtest/gtest.h>

#include "corvalent/desktop/json_string.hpp"

namespace corvalent {
namespace {

using commands::Json;
using commands::to_json;
using rules::IdentityProfile;
using rules::RuleKind;
using rules::Workspace;

// Pins down the JSON layer that page and program exchange: to_json writes records as text,
// read_workspace and read_identity turn parsed JSON back into records or refuse with a reason, and
// parse_strict guards raw text before it is read. Output is compared as exact text, so member
// order and null spelling are part of the contract. The readers take a record as an object or as a
// positional array, and the refusal texts are checked word for word. The tests share no state and
// work from literal tables.
TEST(FormsWrite, StringsAreEscapedAndInvalidBytesReplaced) {
  struct Case {
    std::string text;
    const char* json;
  };
  // The control-byte text is built with an explicit length of 3 so its final NUL is part of the
  // input; a plain literal would stop there. The \xff text is split in two because a hex escape
  // would swallow the following "b" as another digit. DEL and valid multi-byte characters pass
  // through unchanged.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f \xC3\xA9 \xE2\x82\xAC", "\"\x7f \xC3\xA9 \xE2\x82\xAC\""},
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"/", R"("/")"},
  };
  // The events and replies written by hand escape their texts the same way.
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.text), c.json) << c.json;
    EXPECT_EQ(desktop::json_string(c.text), c.json) << c.json;
  }
}

TEST(FormsWrite, RecordsCarryEveryMemberInOrder) {
  IdentityProfile full{.id = "1",
                       .label = "L",
                       .name = "N",
                       .email = "e@x",
                       .signing_key = "K",
                       .signing_format = "ssh",
                       .ssh_key = "~/.ssh/k"};
  EXPECT_EQ(
      to_json(full),
      R"({"id":"1","label":"L","name":"N","email":"e@x","signingKey":"K","signingFormat":"ssh","sshKey":"~/.ssh/k"})");
  // The empty accent must come out as "", not null: an empty string and an absent optional are
  // written differently.
  Workspace w{.id = "w",
              .name = "W",
              .accent = "",
              .identity_id = "1",
              .rules = {{RuleKind::Folder, "~/a"},
                        {RuleKind::Remote, "h/t"},
                        {RuleKind::Host, "h"},
                        {RuleKind::Tag, "t"}},
              .repos = {"/r", "ssh://h/~/r"}};
  EXPECT_EQ(
      to_json(w),
      R"({"id":"w","name":"W","accent":"","identityId":"1","rules":[{"kind":"folder","pattern":"~/a"},{"kind":"remote","pattern":"h/t"},{"kind":"host","pattern":"h"},{"kind":"tag","pattern":"t"}],"repos":["/r","ssh://h/~/r"]})");
  // A check with nothing expected still writes each member, with null for the absent ones, so a
  // reader finds the same keys in both forms of the record.
  rules::IdentityCheck none{
      .current = {.name = "N", .email = std::nullopt, .signing_key = std::nullopt}};
  EXPECT_EQ(
      to_json(none),
      R"({"current":{"name":"N","email":null,"signingKey":null},"expected":null,"source":null,"mismatch":false})");
  rules::IdentityCheck some{
      .current = {}, .expected = full, .source = rules::IdentitySource::Repo, .mismatch = true};
  EXPECT_EQ(to_json(some),
            R"({"current":{"name":null,"email":null,"signingKey":null},"expected":)" +
                to_json(full) + R"(,"source":"repo","mismatch":true})");
}

TEST(FormsRead, WorkspacesAndIdentitiesReadBackWhatIsWritten) {
  // signing_format is left unset so the round trip also covers an optional that is written as null
  // and must read back as nullopt, not as an empty string.
  IdentityProfile full{.id = "1",
                       .label = "L",
                       .name = "N",
                       .email = "e@x",
                       .signing_key = "K",
                       .signing_format = std::nullopt,
                       .ssh_key = "k"};
  EXPECT_EQ(commands::read_identity(Json::parse(to_json(full))), full);
  Workspace w{.id = "w",
              .name = "W",
              .accent = "a",
              .identity_id = std::nullopt,
              .rules = {{RuleKind::Tag, "t"}},
              .repos = {"/r"}};
  EXPECT_EQ(commands::read_workspace(Json::parse(to_json(w))), w);
}

TEST(FormsRead, RefusalsNameWhatWasWrong) {
  struct Case {
    const char* json;
    const char* reason;  // empty when it reads
  };
  // Each workspace member may be missing, so {} reads, but name given as null is refused. In array
  // form a short list is fine, while seven elements are one more than the six members. Rules are
  // stricter: both members are needed in either form. A kind may also be an object with one
  // variant name as its key, and then its value must be null.
  const Case workspaces[] = {
      {"{}", ""},
      {R"({"identityId":null,"other":[1,2]})", ""},
      {R"(["w","W"])", ""},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"rules":[{"kind":"folder"}]})", "missing field `pattern`"},
      {R"({"rules":[{"kind":"Folder","pattern":"p"}]})",
       "unknown variant `Folder`, expected one of `folder`, `remote`, `host`, `tag`"},
      {R"({"rules":[{"kind":{"tag":null},"pattern":"p"}]})", ""},
      {R"({"rules":[{"kind":{"tag":1},"pattern":"p"}]})",
       "invalid type: integer `1`, expected unit variant"},
      {R"({"rules":[["tag"]]})", "invalid length 1, expected struct WorkspaceRule with 2 elements"},
      {R"({"rules":[["tag","p","x"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"repos":"r"})", "invalid type: string \"r\", expected a sequence"},
      {R"("w")", "invalid type: string \"w\", expected struct Workspace"},
      {R"(["a","b","c",null,[],[],7])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : workspaces) {
    auto r = commands::read_workspace(Json::parse(c.json));
    if (*c.reason == '\0') {
      EXPECT_TRUE(r) << c.json << ": " << (r ? "" : r.error());
    } else {
      // ASSERT rather than EXPECT: error() may not be called on a result that holds a value, so
      // the test has to stop here if the text was accepted.
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.reason) << c.json;
    }
  }
  // Identities need id, label, name and email. The first case leaves out signingFormat and sshKey
  // and still reads, so those may be absent from an object. An array gets no such leniency: four
  // elements are refused, and seven are needed even when the last three are null.
  const Case identities[] = {
      {R"({"id":"1","label":"L","name":"N","email":"e","signingKey":null})", ""},
      {R"({"id":"1","name":"N","email":"e"})", "missing field `label`"},
      {R"({"id":1,"label":"L","name":"N","email":"e"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["1","L","N","e"])", "invalid length 4, expected struct IdentityProfile with 7 elements"},
      {R"(["1","L","N","e",null,null,null])", ""},
      {"true", "invalid type: boolean `true`, expected struct IdentityProfile"},
  };
  for (const auto& c : identities) {
    auto r = commands::read_identity(Json::parse(c.json));
    if (*c.reason == '\0') {
      EXPECT_TRUE(r) << c.json << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.reason) << c.json;
    }
  }
}

// Blank space around the value is allowed, but a second value or stray text after it is not.
// Duplicate keys are judged per object: "a" may appear in an outer and an inner object, but not
// twice in the same one, at any depth tried here. Nesting is accepted at 128 levels and refused at
// 129, which bounds how deep a parse can go.
TEST(FormsParseStrict, AcceptsOneValueOnly) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {" [1,2] \n", true},
      {R"({"a":1,"a":1})", false},
      {R"({"o":{"a":1,"b":{"a":2}}})", true},
      {R"({"o":{"a":1,"a":2}})", false},
      {R"({"a":1} x)", false},
      {R"({"a":1}{})", false},
      {"", false},
      {std::string(128, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::parse_strict(c.text).has_value(), c.ok) << c.text;
  // The two texts list their members in opposite order and must still be equal, so the strict
  // parser has to build the same value as the ordinary one.
  EXPECT_EQ(*commands::parse_strict(R"({"b":[1,"x",null],"a":true})"),
            Json::parse(R"({"a":true,"b":[1,"x",null]})"));
}

}  // namespace
}  // namespace corvalent
