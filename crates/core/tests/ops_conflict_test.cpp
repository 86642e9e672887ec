// ctest-label: git
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../src/ops_private.hpp"
#include "corvalent/git.hpp"
#include "corvalent/ops.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using ops::CommonSegment;
using ops::ConflictKind;
using ops::ConflictRegion;
using ops::Resolution;
using ops::ResolveTake;
using testing::handle;
using testing::TestRepo;
namespace fs = std::filesystem;

// Runs a git command that must fail, as a merge does when it stops on a conflict. Setting
// GIT_EDITOR to true makes any editor git opens exit at once, so a test cannot hang waiting for
// input.
void git_stops(const TestRepo& r, const git::Args& args) {
  auto out = git::output(r.str(), args, {.env = {{"GIT_EDITOR", "true"}}});
  // In a void helper a failed ASSERT returns only from the helper, so the calling test or
  // constructor carries on after it.
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->code, 0) << out->stderr_bytes;
}

// Drops each line's ending, so comparisons made through this helper say nothing about "\n" against
// "\r\n". Tests that care about endings compare whole file contents or an ops::Line.
std::vector<std::string> texts(const ops::Lines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Lists the index entries that still hold conflict stages. An empty result means every conflict is
// resolved in the index, and comparing two results shows whether a call touched those stages.
std::string unmerged(TestRepo& r) {
  return r.git({"ls-files", "-u"});
}

// main and feature change `path` (and nothing else) from one base, then
// feature is merged into main and stops.
struct Conflicted {
  // An empty string stands for "no file": an empty base leaves the path out of the base commit,
  // and an empty side deletes it there. A side can only be empty when the base is not, because git
  // rm needs a tracked path.
  TestRepo r;
  Conflicted(const std::string& path, const std::string& base, const std::string& mine,
             const std::string& theirs) {
    if (!base.empty()) r.commit("base", {{path, base}});
    // Committed whatever the base is, so both branches share an ancestor even when the path is
    // first added on each side. It also leaves a tracked file that never conflicts.
    r.commit("root", {{"other.txt", "x\n"}});
    r.git({"checkout", "-q", "-b", "feature"});
    if (theirs.empty()) {
      r.git({"rm", "-q", path});
      r.commit("feature deletes");
    } else {
      r.commit("feature", {{path, theirs}});
    }
    // Merging while on main fixes the sides for every test: ours is main, theirs is feature.
    r.git({"checkout", "-q", "main"});
    if (mine.empty()) {
      r.git({"rm", "-q", path});
      r.commit("main deletes");
    } else {
      r.commit("main", {{path, mine}});
    }
    git_stops(r, {"merge", "feature"});
  }
};

const std::string kBase = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
const std::string kMine = "1\n2 main\n3\n4\n5\n6\n7\n8 main\n9\n";
const std::string kTheirs = "1\n2 feature\n3\n4\n5\n6\n7\n8 feature\n9\n";

TEST(OpsConflict, BothModifiedTwoRegions) {
  Conflicted c("f.txt", kBase, kMine, kTheirs);
  auto f = ops::conflict_file(handle(c.r), "f.txt");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->path, "f.txt");
  EXPECT_EQ(f->kind, ConflictKind::BothModified);
  EXPECT_EQ(f->ours_label, "main");
  EXPECT_EQ(f->theirs_label, "feature");
  EXPECT_EQ(f->conflicts, 2u);
  ASSERT_EQ(f->segments.size(), 5u);
  EXPECT_EQ(texts(std::get<CommonSegment>(f->segments[0]).lines), (std::vector<std::string>{"1"}));
  const auto& r0 = std::get<ConflictRegion>(f->segments[1]);
  EXPECT_EQ(r0.index, 0u);
  EXPECT_EQ(texts(r0.ours), (std::vector<std::string>{"2 main"}));
  ASSERT_TRUE(r0.base);
  EXPECT_EQ(texts(*r0.base), (std::vector<std::string>{"2"}));
  EXPECT_EQ(texts(r0.theirs), (std::vector<std::string>{"2 feature"}));
  EXPECT_EQ(texts(std::get<CommonSegment>(f->segments[2]).lines),
            (std::vector<std::string>{"3", "4", "5", "6", "7"}));
  EXPECT_EQ(std::get<ConflictRegion>(f->segments[3]).index, 1u);
  EXPECT_EQ(texts(std::get<CommonSegment>(f->segments[4]).lines), (std::vector<std::string>{"9"}));
}

TEST(OpsConflict, ResolveRegionByRegion) {
  struct Case {
    std::vector<Resolution> choices;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{Resolution::Theirs, Resolution::Both},
       "1\n2 feature\n3\n4\n5\n6\n7\n8 main\n8 feature\n9\n"},
      {{Resolution::BothTheirsFirst, Resolution::Base},
       "1\n2 feature\n2 main\n3\n4\n5\n6\n7\n8\n9\n"},
      {{Resolution::Ours, Resolution::Ours}, kMine},
  };
  for (const auto& k : cases) {
    // Each case needs a new repository, since a successful resolve clears the conflict.
    Conflicted c("f.txt", kBase, kMine, kTheirs);
    ASSERT_TRUE(ops::resolve(handle(c.r), "f.txt", k.choices));
    EXPECT_EQ(c.r.read("f.txt"), k.expected);
    EXPECT_EQ(unmerged(c.r), "");
    // The ":f.txt" form reads the index, which shows that the resolved text was staged as well as
    // written to the work tree.
    EXPECT_EQ(c.r.git({"show", ":f.txt"}), k.expected);
  }
}

TEST(OpsConflict, ResolveRefusesAChangedRegionCount) {
  Conflicted c("f.txt", kBase, kMine, kTheirs);
  std::string before = c.r.read("f.txt");
  // One choice for two regions means the caller saw another version of the file. The call must
  // refuse before it writes or stages, so both the text and the conflict stages have to survive.
  auto res = ops::resolve(handle(c.r), "f.txt", {Resolution::Ours});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "The file changed since you opened it. Open it again.");
  EXPECT_EQ(c.r.read("f.txt"), before);
  EXPECT_NE(unmerged(c.r), "");
}

TEST(OpsConflict, CrlfFileKeepsItsLineEndings) {
  auto crlf = [](std::string s) {
    std::string out;
    for (char ch : s) {
      if (ch == '\n') out += '\r';
      out += ch;
    }
    return out;
  };
  Conflicted c("w.txt", crlf(kBase), crlf(kMine), crlf(kTheirs));
  auto f = ops::conflict_file(handle(c.r), "w.txt");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->conflicts, 2u);
  // The page sees the text without the carriage return.
  EXPECT_EQ(texts(std::get<ConflictRegion>(f->segments[1]).ours),
            (std::vector<std::string>{"2 main"}));
  // The choices are made on text without carriage returns, yet the written file must have "\r\n"
  // on every line, including those taken from either side of a region.
  ASSERT_TRUE(ops::resolve(handle(c.r), "w.txt", {Resolution::Theirs, Resolution::Both}));
  EXPECT_EQ(c.r.read("w.txt"), crlf("1\n2 feature\n3\n4\n5\n6\n7\n8 main\n8 feature\n9\n"));
}

TEST(OpsConflict, BothAddedHasNoBase) {
  Conflicted c("new.txt", "", "mine\n", "theirs\n");
  auto f = ops::conflict_file(handle(c.r), "new.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, ConflictKind::BothAdded);
  ASSERT_EQ(f->conflicts, 1u);
  for (const auto& seg : f->segments) {
    if (auto* region = std::get_if<ConflictRegion>(&seg)) {
      EXPECT_EQ(region->base, std::nullopt);
    }
  }
  // With no base text, choosing Base contributes nothing. The whole file is one region here, so
  // the result reads back empty.
  ASSERT_TRUE(ops::resolve(handle(c.r), "new.txt", {Resolution::Base}));
  EXPECT_EQ(c.r.read("new.txt"), "");
}

TEST(OpsConflict, DeletedOnOneSide) {
  {
    Conflicted c("f.txt", kBase, "", kTheirs);
    auto f = ops::conflict_file(handle(c.r), "f.txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, ConflictKind::DeletedByUs);
    EXPECT_TRUE(f->segments.empty());
    // With one side deleted there is no text to choose between region by region, so the conflict
    // is settled through resolve_file instead.
    EXPECT_EQ(f->conflicts, 0u);
    // Our side deleted it: keeping ours deletes it.
    ASSERT_TRUE(ops::resolve_file(handle(c.r), "f.txt", ResolveTake::Ours));
    EXPECT_FALSE(std::filesystem::exists(c.r.path() / "f.txt"));
    EXPECT_EQ(unmerged(c.r), "");
  }
  {
    Conflicted c("f.txt", kBase, kMine, "");
    auto f = ops::conflict_file(handle(c.r), "f.txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, ConflictKind::DeletedByThem);
    ASSERT_TRUE(ops::resolve_file(handle(c.r), "f.txt", ResolveTake::Ours));
    EXPECT_EQ(c.r.read("f.txt"), kMine);
    EXPECT_EQ(unmerged(c.r), "");
  }
}

TEST(OpsConflict, ResolveWholeFile) {
  for (auto take : {ResolveTake::Ours, ResolveTake::Theirs, ResolveTake::Delete}) {
    SCOPED_TRACE(std::string(ops::to_string(take)));
    Conflicted c("f.txt", kBase, kMine, kTheirs);
    ASSERT_TRUE(ops::resolve_file(handle(c.r), "f.txt", take));
    EXPECT_EQ(unmerged(c.r), "");
    if (take == ResolveTake::Delete) {
      EXPECT_FALSE(std::filesystem::exists(c.r.path() / "f.txt"));
    } else {
      EXPECT_EQ(c.r.read("f.txt"), take == ResolveTake::Ours ? kMine : kTheirs);
    }
  }
}

TEST(OpsConflict, BinarySidesOnlyWithinTheProbe) {
  // The zero byte is added as a one-character string because a plain literal would be cut off at
  // it. It sits at offset 2 in this text and at offset 8000 in the next, so only the first is
  // found by the probe.
  std::string early = "a\n" + std::string(1, '\0') + "b\n";
  std::string late = std::string(8000, 'x') + '\0' + "\n";
  {
    Conflicted c("bin", "base\n", early, "theirs\n");
    auto f = ops::conflict_file(handle(c.r), "bin");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, ConflictKind::Binary);
    EXPECT_TRUE(f->segments.empty());
    // An empty choice list matches the zero regions of a binary file, so a check on the count
    // alone would let this through. The refusal has to come from the kind.
    auto res = ops::resolve(handle(c.r), "bin", {});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), "This file is binary. Keep one side of it instead.");
  }
  {
    Conflicted c("late", "base\n", late, "theirs\n");
    auto f = ops::conflict_file(handle(c.r), "late");
    ASSERT_TRUE(f);
    EXPECT_NE(f->kind, ConflictKind::Binary);
  }
}

// A resolved text written through a symbolic link would land outside the
// work tree: links are kept whole, one side or the other.
TEST(OpsConflict, SymbolicLinksAreKeptWhole) {
  TestRepo r;
  testing::TempDir outside;
  std::string target = outside.str() + "/target";
  r.write("other.txt", "x\n");
  // The three commits point the link at three different names under a folder outside the
  // repository, so both sides change it and the merge must stop.
  fs::create_symlink(target + "-base", r.path() / "link");
  r.commit("base");
  r.git({"checkout", "-q", "-b", "feature"});
  fs::remove(r.path() / "link");
  fs::create_symlink(target + "-feature", r.path() / "link");
  r.commit("feature");
  r.git({"checkout", "-q", "main"});
  fs::remove(r.path() / "link");
  fs::create_symlink(target, r.path() / "link");
  r.commit("main");
  git_stops(r, {"merge", "feature"});
  auto f = ops::conflict_file(handle(r), "link");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->kind, ConflictKind::Binary);
  EXPECT_FALSE(ops::resolve(handle(r), "link", {}));
  // The link on main points to this path, which was never created. If resolve had written through
  // the link, the file would now exist.
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(ops::resolve_file(handle(r), "link", ResolveTake::Theirs));
  EXPECT_EQ(fs::read_symlink(r.path() / "link"), target + "-feature");
  EXPECT_EQ(unmerged(r), "");
}

TEST(OpsConflict, PathsThatAreNotConflicted) {
  Conflicted c("dir/f.txt", kBase, kMine, kTheirs);
  // A tracked file without a conflict, an unknown name, the folder holding the conflict, and a
  // pattern that would match it. Paths must be taken literally, or the last two would reach
  // dir/f.txt.
  for (std::string path : {"other.txt", "missing.txt", "dir", "dir/*"}) {
    auto f = ops::conflict_file(handle(c.r), path);
    ASSERT_FALSE(f) << path;
    EXPECT_EQ(f.error().message(), path + " isn't conflicted.");
    EXPECT_FALSE(ops::resolve(handle(c.r), path, {}));
    // Delete makes a loose match visible: it would remove dir/f.txt, which is checked after the
    // loop.
    EXPECT_FALSE(ops::resolve_file(handle(c.r), path, ResolveTake::Delete));
  }
  EXPECT_TRUE(std::filesystem::exists(c.r.path() / "dir/f.txt"));
}

// A work tree whose folder (or file) on the way to a conflicted file was
// replaced by a link to a folder outside: every resolution refuses, and the
// file outside is neither written nor deleted.
TEST(OpsConflict, ResolutionsNeverReachThroughALink) {
  using Call = std::function<Result<void>(const repo::Repo&)>;
  const std::pair<const char*, Call> calls[] = {
      {"resolve",
       [](const repo::Repo& h) {
         // Two choices fit the two regions, so a wrong count cannot be the reason for the refusal.
         return ops::resolve(h, "dir/c.txt", {Resolution::Ours, Resolution::Ours});
       }},
      {"take ours",
       [](const repo::Repo& h) { return ops::resolve_file(h, "dir/c.txt", ResolveTake::Ours); }},
      {"take theirs",
       [](const repo::Repo& h) { return ops::resolve_file(h, "dir/c.txt", ResolveTake::Theirs); }},
      {"delete",
       [](const repo::Repo& h) { return ops::resolve_file(h, "dir/c.txt", ResolveTake::Delete); }},
      {"mark resolved", [](const repo::Repo& h) { return ops::mark_resolved(h, "dir/c.txt"); }},
  };
  for (bool folder_link : {true, false}) {
    Conflicted c("dir/c.txt", kBase, kMine, kTheirs);
    testing::TempDir outside;
    // The outside file has the same name as the conflicted one, so dir/c.txt leads to it through
    // either kind of link.
    std::string kept = outside.file("c.txt", "outside\n");
    if (folder_link) {
      fs::remove_all(c.r.path() / "dir");
      fs::create_directory_symlink(outside.path(), c.r.path() / "dir");
    } else {
      fs::remove(c.r.path() / "dir/c.txt");
      fs::create_symlink(kept, c.r.path() / "dir/c.txt");
    }
    const std::string before = unmerged(c.r);
    // With the folder link every call must refuse and leave the index as it was, so one repository
    // serves them all. With the file link the first success ends the loop, because the conflict it
    // relied on is then gone.
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(std::string(name) + (folder_link ? " via folder" : " via file"));
      auto res = call(handle(c.r));
      // A link at the end is git's to replace when it takes a side; it never
      // writes through it.
      if (!folder_link && res) break;
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().message(), "dir/c.txt goes through a link, so it was left alone.");
      EXPECT_EQ(unmerged(c.r), before);
    }
    ASSERT_TRUE(fs::exists(kept));
    std::ifstream in(kept);
    // Comparing the contents catches an overwrite, which the check for existence alone would miss.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside\n");
  }
}

// An empty name, or one naming the work tree itself, would make git take
// every file; it is refused before git runs.
TEST(OpsConflict, NamesOfNoFileAreRefused) {
  Conflicted c("f.txt", kBase, kMine, kTheirs);
  // Text without markers rules out a refusal over leftover markers. Writing it stages nothing, so
  // the file is still unmerged.
  c.r.write("f.txt", "resolved\n");
  const std::string before = unmerged(c.r);
  // "d/.." names the work tree once normalized, although no folder d was made, so comparing with
  // "." alone is not enough.
  for (std::string path : {"", ".", "./", "d/.."}) {
    SCOPED_TRACE("'" + path + "'");
    // All three calls run while the list is built, before the first result is checked.
    for (auto res : {ops::mark_resolved(handle(c.r), path),
                     ops::resolve_file(handle(c.r), path, ResolveTake::Delete),
                     ops::resolve(handle(c.r), path, {})}) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().message(), "No file was named.");
    }
    EXPECT_EQ(unmerged(c.r), before);
  }
  EXPECT_TRUE(fs::exists(c.r.path() / "f.txt"));
}

TEST(OpsConflict, LabelsWithoutAnOperation) {
  Conflicted c("f.txt", kBase, kMine, kTheirs);
  // The index stays unmerged, but without MERGE_HEAD no merge is in progress to take branch names
  // from, so the labels fall back to general words.
  std::filesystem::remove(c.r.path() / ".git/MERGE_HEAD");
  auto f = ops::conflict_file(handle(c.r), "f.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ours_label, "Ours");
  EXPECT_EQ(f->theirs_label, "Theirs");
}

TEST(OpsConflict, MarkResolved) {
  Conflicted c("f.txt", kBase, kMine, kTheirs);
  // The merge left its markers in the file, so marking it resolved must fail and keep the conflict
  // stages.
  auto res = ops::mark_resolved(handle(c.r), "f.txt");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            "f.txt still has conflict markers. Remove them, then mark it resolved.");
  EXPECT_NE(unmerged(c.r), "");

  // Two of the three kinds of marker lines are content, not markers.
  c.r.write("f.txt", "<<<<<<< not\n=======\nkept\n");
  ASSERT_TRUE(ops::mark_resolved(handle(c.r), "f.txt"));
  EXPECT_EQ(unmerged(c.r), "");
  EXPECT_EQ(c.r.git({"show", ":f.txt"}), "<<<<<<< not\n=======\nkept\n");
}

// A conflicted file replaced by a link to an endless device is not scanned
// for markers; marking it resolved stages the link as it is.
TEST(OpsConflict, MarkResolvedALinkToADevice) {
  Conflicted c("f.txt", kBase, kMine, kTheirs);
  fs::remove(c.r.path() / "f.txt");
  fs::create_symlink("/dev/zero", c.r.path() / "f.txt");
  // Reading /dev/zero never reaches an end, so a scan that followed the link would not return.
  ASSERT_TRUE(ops::mark_resolved(handle(c.r), "f.txt"));
  EXPECT_EQ(unmerged(c.r), "");
  // The staged entry starts with its mode, and 120000 is git's mode for a symbolic link: the link
  // itself was staged, not what it points to.
  EXPECT_EQ(c.r.git({"ls-files", "-s", "--", "f.txt"}).substr(0, 6), "120000");
}

TEST(OpsConflict, MarkResolvedADeletedFile) {
  Conflicted c("f.txt", kBase, kMine, kTheirs);
  std::filesystem::remove(c.r.path() / "f.txt");
  // A missing file has no markers to look for, so marking it resolved stages the deletion and the
  // path leaves the index.
  ASSERT_TRUE(ops::mark_resolved(handle(c.r), "f.txt"));
  EXPECT_EQ(c.r.git({"ls-files", "--", "f.txt"}), "");
}

TEST(OpsMarkers, StateMachine) {
  std::string text =
      "a\r\n"
      "<<<<<<< ours\n"
      "o1\n"
      "=======x\n"
      "||||||| base\n"
      "b1\n"
      "=======\n"
      "t1\n"
      ">>>>>>> theirs\n"
      "<<<<<<<\n"
      "=======\n"
      ">>>>>>>\n"
      "z\n"
      "<<<<<<< never closed\n"
      "o\n";
  auto segs = ops::parse_markers(text, true);
  // The common "a", two closed regions and the common "z". The block that is never closed adds no
  // segment, and its lines do not join "z" either.
  ASSERT_EQ(segs.size(), 4u);
  const auto& head = std::get<CommonSegment>(segs[0]).lines;
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0], (ops::Line{"a", "\r\n"}));
  const auto& r0 = std::get<ConflictRegion>(segs[1]);
  // "=======x" stays in ours as content, because a separator line may not run on into other text.
  EXPECT_EQ(texts(r0.ours), (std::vector<std::string>{"o1", "=======x"}));
  EXPECT_EQ(texts(*r0.base), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(texts(r0.theirs), (std::vector<std::string>{"t1"}));
  const auto& r1 = std::get<ConflictRegion>(segs[2]);
  EXPECT_EQ(r1.index, 1u);
  EXPECT_TRUE(r1.ours.empty());
  // The second block has no base section, yet its base is present and empty. That differs from no
  // base at all, which is what the false argument below gives.
  EXPECT_TRUE(r1.base->empty());
  EXPECT_EQ(texts(std::get<CommonSegment>(segs[3]).lines), (std::vector<std::string>{"z"}));

  // The flag decides, not the text: the base section in the first block is dropped when the caller
  // says there is no base.
  auto no_base = ops::parse_markers(text, false);
  EXPECT_EQ(std::get<ConflictRegion>(no_base[1]).base, std::nullopt);
}

TEST(OpsMarkers, ResolvedTextFinalNewlineFollowsTheMergedText) {
  std::string text = "a\n<<<<<<< o\nx\n||||||| b\n=======\ny\n>>>>>>> t\nend";
  ops::MergedFile merged{ops::parse_markers(text, true), false};
  EXPECT_EQ(ops::resolved_text(merged, {Resolution::Both}), "a\nx\ny\nend");
  // The segments are the same as before, so the newline now added after "end" comes from the flag
  // alone.
  merged.ends_with_newline = true;
  EXPECT_EQ(ops::resolved_text(merged, {Resolution::Theirs}), "a\ny\nend\n");
  // With no lines there is nothing to end, so the result is empty rather than a lone newline.
  EXPECT_EQ(ops::resolved_text(ops::MergedFile{{}, true}, {}), "");
}

}  // namespace
}  // namespace corvalent
