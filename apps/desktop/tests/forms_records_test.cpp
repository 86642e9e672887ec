// ctest-label: unit
#include <gtest/gtest.h>

#include "corvalent/desktop/commands/forms.hpp"

namespace corvalent {
namespace {

using commands::Json;
using commands::to_json;

// Compares whole texts, so the order of members counts as much as their values. Absent optional
// values come out as null, while empty lists stay [] and unset flags stay false.
TEST(FormsRecords, AbsentValuesAreNullAndMembersKeepTheirOrder) {
  // Kind and side are not set, so "M" and "u" come from the defaults of Change. With no old path,
  // oldPaths is an empty object and not null.
  EXPECT_EQ(
      to_json(commands::StatusList{{status::Change{.path = "a", .old_path = std::nullopt}}}),
      R"({"paths":["a"],"kinds":"M","sides":"u","oldPaths":{},"pathRaws":{},"oldPathRaws":{},)"
      R"("additions":null,"deletions":null})");
  EXPECT_EQ(to_json(tags::Tag{.name = "v1", .oid = "o", .time = -5}),
            R"({"name":"v1","oid":"o","annotated":false,"message":null,"tagger":null,"time":-5})");
  EXPECT_EQ(to_json(blame::Blame{.path = "p"}),
            R"({"path":"p","rev":null,"commits":[],"lines":[]})");
  EXPECT_EQ(to_json(ops::OpResult{.status = ops::OpStatus::UpToDate}),
            R"({"status":"upToDate","state":null,"undo":null,"commits":null})");
  // `running` is left out and is written as false, in contrast to the message, which is absent and
  // so written as null.
  ops::OpState state{.kind = ops::OpKind::CherryPick,
                     .step = 2,
                     .total = 3,
                     .ours = "o",
                     .theirs = "t",
                     .stopped_at = "abc",
                     .reason = ops::StopReason::Conflicts,
                     .conflicts = {"x"},
                     .message = std::nullopt};
  EXPECT_EQ(
      to_json(state),
      R"({"kind":"cherryPick","step":2,"total":3,"ours":"o","theirs":"t","stoppedAt":"abc","reason":"conflicts","conflicts":["x"],"message":null,"running":false})");
  // Separates two cases that look alike: a missing base is null, while a side with no lines, as
  // theirs is here, is an empty array. Each line is held as its text and its line end, but only
  // the text is written: {"a", "\n"} becomes "a".
  ops::ConflictFile file{
      .path = "f",
      .kind = ops::ConflictKind::DeletedByThem,
      .ours_label = "HEAD",
      .theirs_label = "b",
      .segments = {ops::CommonSegment{{{"a", "\n"}}},
                   ops::ConflictRegion{
                       .index = 0, .ours = {{"o", "\n"}}, .base = std::nullopt, .theirs = {}}},
      .conflicts = 1};
  EXPECT_EQ(
      to_json(file),
      R"({"path":"f","kind":"deletedByThem","oursLabel":"HEAD","theirsLabel":"b","segments":[{"kind":"common","lines":["a"]},{"kind":"conflict","index":0,"ours":["o"],"base":null,"theirs":[]}],"conflicts":1})");
  EXPECT_EQ(
      to_json(branch::Branch{.name = "origin/x", .kind = branch::BranchKind::Remote, .oid = "o"}),
      R"({"name":"origin/x","kind":"remote","oid":"o","upstream":null,"ahead":0,"behind":0,"current":false})");
  EXPECT_EQ(to_json(hosts::SshHost{.alias = "a", .port = 2222}),
            R"({"alias":"a","hostname":null,"user":null,"port":2222})");
  // Text members that are not set come out as "" and not as null, and a time before 1970 keeps its
  // minus sign. The member short_oid is written under the name "short".
  EXPECT_EQ(
      to_json(log::LogPage{.total = 1,
                           .offset = 0,
                           .max_lanes = 1,
                           .rows = {log::LogRow{.oid = "o",
                                                .short_oid = "s",
                                                .time = -1,
                                                .refs = {{"main", types::RefKind::Head, true}},
                                                .segs = {{types::SegKind::JumpDown, 0, 1, 2}}}}}),
      R"({"total":1,"offset":0,"maxLanes":1,"rows":[{"oid":"o","short":"s","summary":"","authorName":"","authorEmail":"","time":-1,"parents":[],"refs":[{"name":"main","kind":"head","current":true}],"lane":0,"color":0,"segs":[{"kind":"jumpDown","from":0,"to":1,"color":2}]}]})");
  EXPECT_EQ(to_json(worktree::WorktreeSettings{.path_pattern = "p", .recipe = {.copy = {".env"}}}),
            R"({"pathPattern":"p","recipe":{"copy":[".env"],"symlink":[],"run":[]}})");
}

// Runs small JSON inputs through the argument readers and compares the exact error text, then
// looks at the values of a few inputs that read well.
TEST(FormsRecords, ArgumentRecordsReadAsTheirTablesSay) {
  struct Case {
    const char* what;
    const char* json;
    const char* reason;  // empty when it reads
  };
  // Gives nothing when the reader accepts the input and its error text otherwise. A misspelt
  // `what` gives "unknown case", which fails cases with an empty reason as well as those with a
  // reason.
  auto reason_of = [](const std::string& what, const Json& j) -> std::optional<std::string> {
    // A generic lambda, because each reader returns a result of a different type; only the test
    // for success and error() are needed here.
    auto pick = [](auto r) -> std::optional<std::string> {
      if (r) return std::nullopt;
      return r.error();
    };
    if (what == "todo") return pick(commands::read_todo_item(j));
    if (what == "filter") return pick(commands::read_log_filter(j));
    if (what == "take") return pick(commands::read_resolve_take(j));
    if (what == "choice") return pick(commands::read_resolution(j));
    if (what == "source") return pick(commands::read_worktree_source(j));
    if (what == "new") return pick(commands::read_new_worktree(j));
    if (what == "settings") return pick(commands::read_worktree_settings(j));
    return "unknown case";
  };
  const Case cases[] = {
      {"todo", R"(["pick","o","s","sum"])",
       "invalid length 4, expected struct TodoItem with 5 elements"},
      {"todo", R"(["pick","o","s","sum",null])", ""},
      {"todo", R"(["pick","o","s","sum",null,1])",
       "invalid length 6, expected fewer elements in array"},
      {"todo", R"({"action":"squash!","oid":"o","short":"s","summary":"x"})",
       "unknown variant `squash!`, expected one of `pick`, `reword`, `squash`, `fixup`, `drop`, "
       "`edit`"},
      {"filter", R"({"since":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"filter", R"({"since":-5})", ""},
      {"filter", R"(["text"])", ""},
      {"take", R"({"ours":null})", ""},
      {"take", R"({"ours":1})", "invalid type: integer `1`, expected unit variant"},
      {"take", R"({"ours":null,"theirs":null})",
       "invalid value: map, expected map with a single key"},
      {"take", R"(1)", "invalid type: integer `1`, expected string or map"},
      {"choice", R"("bothTheirsFirst")", ""},
      {"source", R"({"name":"n","kind":"newBranch"})", ""},
      {"source", R"({"kind":"branch","name":"n"})", "missing field `branch`"},
      {"source", R"({"kind":"pr","number":-1})", "invalid value: integer `-1`, expected u32"},
      {"source", R"({"kind":"pr","number":4294967295})", ""},
      {"source", R"({"kind":"tag"})",
       "unknown variant `tag`, expected one of `branch`, `newBranch`, `pr`"},
      {"source", R"({"branch":"b"})", "missing field `kind`"},
      {"source", R"(["branch","b"])",
       "invalid type: sequence, expected internally tagged enum WorktreeSource"},
      {"new", R"({"source":{"kind":"branch","branch":"b"},"runRecipe":true})", ""},
      {"new", R"({"source":{"kind":"branch","branch":"b"}})", "missing field `runRecipe`"},
      {"settings", R"({})", ""},
      {"settings", R"({"recipe":{"run":[1]}})", "invalid type: integer `1`, expected a string"},
      {"settings", R"(["p"])", ""},
  };
  for (const auto& c : cases) {
    auto got = reason_of(c.what, Json::parse(c.json));
    // Looks at the first character, since comparing the pointer with "" would compare addresses
    // and not text.
    if (*c.reason == '\0') {
      EXPECT_EQ(got, std::nullopt) << c.what << " " << c.json;
    } else {
      // Wrapping the reason in an optional makes an input that was wrongly accepted fail too, as
      // an empty optional never equals a filled one.
      EXPECT_EQ(got, std::optional<std::string>(c.reason)) << c.what << " " << c.json;
    }
  }
  auto source = commands::read_worktree_source(Json::parse(R"({"name":"n","kind":"newBranch"})"));
  // ASSERT, because the next line dereferences the result. There std::get would throw if `kind`
  // had picked another alternative.
  ASSERT_TRUE(source);
  const auto& nb = std::get<worktree::NewBranchSource>(*source);
  EXPECT_EQ(nb.name, "n");
  EXPECT_EQ(nb.start, std::nullopt);
  // An empty object reads as settings with an empty pattern, so the absent member is not an error.
  auto settings = commands::read_worktree_settings(Json::object());
  EXPECT_EQ(settings->path_pattern, "");
  // In array form the values go by position: the single element is the text, and the author after
  // it stays absent.
  auto filter = commands::read_log_filter(Json::parse(R"(["t"])"));
  EXPECT_EQ(filter->text, "t");
  EXPECT_EQ(filter->author, std::nullopt);
}

}  // namespace
}  // namespace corvalent
