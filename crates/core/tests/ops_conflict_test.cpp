// ctest-label: git
#include <gtest/gtest.h>

#include <filesystem>

#include "corvalent/ops.hpp"
#include "test_repo.hpp"

namespace corvalent::ops {
namespace {

namespace fs = std::filesystem;
using testing::TestRepo;
using Lines = std::vector<std::string>;

ConflictSegment common(Lines lines, std::string end = "\n") {
  ConflictSegment s;
  s.lines_end.assign(lines.size(), end);
  s.lines = std::move(lines);
  return s;
}

ConflictSegment region(std::uint32_t index, Lines ours, std::optional<Lines> base, Lines theirs) {
  ConflictSegment s;
  s.kind = ConflictSegment::Kind::Conflict;
  s.index = index;
  s.ours_end.assign(ours.size(), "\n");
  s.theirs_end.assign(theirs.size(), "\n");
  if (base) s.base_end.assign(base->size(), "\n");
  s.ours = std::move(ours);
  s.base = std::move(base);
  s.theirs = std::move(theirs);
  return s;
}

TEST(ParseMarkers, CutsCommonRunsAndRegions) {
  struct Case {
    const char* name;
    std::string text;
    bool has_base;
    std::vector<ConflictSegment> want;
  };
  std::vector<Case> cases = {
      {"two regions with base",
       "top\n<<<<<<< ours\no1\n||||||| base\nb1\n=======\nt1\n>>>>>>> theirs\nmid\n"
       "<<<<<<< ours\no2\n||||||| base\n=======\nt2\nt2b\n>>>>>>> theirs\nend\n",
       true,
       {common({"top"}), region(0, {"o1"}, Lines{"b1"}, {"t1"}), common({"mid"}),
        region(1, {"o2"}, Lines{}, {"t2", "t2b"}), common({"end"})}},
      {"no base stage: base lines are dropped",
       "<<<<<<< ours\no\n||||||| base\nb\n=======\nt\n>>>>>>> theirs\n",
       false,
       {region(0, {"o"}, std::nullopt, {"t"})}},
      {"a separator followed by text is not a separator",
       "<<<<<<<\n======= not\n=======\nt\n>>>>>>>\n",
       false,
       {region(0, {"======= not"}, std::nullopt, {"t"})}},
      {"an unclosed region is dropped", "a\n<<<<<<< ours\no\n=======\nt\n", false, {common({"a"})}},
      {"marker lookalikes stay common",
       "<<<<<<<x\n>>>>>>> y\n",
       false,
       {common({"<<<<<<<x", ">>>>>>> y"})}},
      {"empty text", "", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_markers(c.text, c.has_base), c.want) << c.name;
}

TEST(ParseMarkers, KeepsLineEndings) {
  auto segs =
      parse_markers("a\r\n<<<<<<< ours\r\no\r\n=======\r\nt\n>>>>>>> theirs\r\nlast", false);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].lines, Lines{"a"});
  EXPECT_EQ(segs[0].lines_end, Lines{"\r\n"});
  EXPECT_EQ(segs[1].ours, Lines{"o"});
  EXPECT_EQ(segs[1].ours_end, Lines{"\r\n"});
  EXPECT_EQ(segs[1].theirs_end, Lines{"\n"});
  EXPECT_EQ(segs[2].lines, Lines{"last"});
  EXPECT_EQ(segs[2].lines_end, Lines{""});

  MergedFile m{segs, false};
  EXPECT_EQ(resolved_text(m, {Resolution::Both}), "a\r\no\r\nt\nlast");
  EXPECT_EQ(resolved_text(m, {Resolution::BothTheirsFirst}), "a\r\nt\no\r\nlast");
}

class ConflictTest : public ::testing::Test {
 protected:
  TestRepo r;
  repo::Repo repo{r.str(), r.str() + "/.git"};

  // Commits base on main, ours on main and theirs on feature, then merges
  // feature into main, which stops on conflicts.
  void conflict(const std::vector<std::pair<std::string, std::string>>& base,
                const std::vector<std::pair<std::string, std::string>>& ours,
                const std::vector<std::pair<std::string, std::string>>& theirs,
                const std::vector<std::string>& remove_ours = {},
                const std::vector<std::string>& remove_theirs = {}) {
    r.commit("base", base);
    r.git({"checkout", "-q", "-b", "feature"});
    for (const auto& p : remove_theirs) r.git({"rm", "-q", p});
    r.commit("theirs", theirs);
    r.git({"checkout", "-q", "main"});
    for (const auto& p : remove_ours) r.git({"rm", "-q", p});
    r.commit("ours", ours);
    auto res = merge(repo, "feature", false);
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ(res->status, OpStatus::Stopped);
  }
  std::string index_blob(const std::string& path) { return r.git({"show", ":" + path}); }
};

TEST_F(ConflictTest, TwoRegionsShownAndResolvedRegionByRegion) {
  conflict({{"f.txt", "1\n2\n3\n4\n5\n"}}, {{"f.txt", "1\n2 ours\n3\n4 ours\n5\n"}},
           {{"f.txt", "1\n2 theirs\n3\n4 theirs\n5\n"}});
  auto f = conflict_file(repo, "f.txt");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->kind, ConflictKind::BothModified);
  EXPECT_EQ(f->ours_label, "main");
  EXPECT_EQ(f->theirs_label, "feature");
  EXPECT_EQ(f->conflicts, 2u);
  std::vector<ConflictSegment> want = {
      common({"1"}), region(0, {"2 ours"}, Lines{"2"}, {"2 theirs"}), common({"3"}),
      region(1, {"4 ours"}, Lines{"4"}, {"4 theirs"}), common({"5"})};
  EXPECT_EQ(f->segments, want);

  auto stale = resolve(repo, "f.txt", {Resolution::Theirs});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "The file changed since you opened it. Open it again.");
  EXPECT_EQ(r.read("f.txt").find("<<<<<<<") != std::string::npos, true);

  ASSERT_TRUE(resolve(repo, "f.txt", {Resolution::Theirs, Resolution::Both}));
  EXPECT_EQ(r.read("f.txt"), "1\n2 theirs\n3\n4 ours\n4 theirs\n5\n");
  EXPECT_EQ(index_blob("f.txt"), "1\n2 theirs\n3\n4 ours\n4 theirs\n5\n");
  EXPECT_TRUE(conflicts(repo).empty());

  auto gone = conflict_file(repo, "f.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "f.txt isn't conflicted.");
}

TEST_F(ConflictTest, ChoicesTable) {
  conflict({{"f.txt", "x\nmid\n"}}, {{"f.txt", "o\nmid\n"}}, {{"f.txt", "t\nmid\n"}});
  struct Case {
    Resolution choice;
    std::string text;
  };
  for (const auto& c :
       {Case{Resolution::Ours, "o\nmid\n"}, Case{Resolution::Theirs, "t\nmid\n"},
        Case{Resolution::Both, "o\nt\nmid\n"}, Case{Resolution::BothTheirsFirst, "t\no\nmid\n"},
        Case{Resolution::Base, "x\nmid\n"}}) {
    // Resolving stages the file; put the conflict back for the next choice.
    ASSERT_TRUE(resolve(repo, "f.txt", {c.choice})) << page_value(c.choice);
    EXPECT_EQ(r.read("f.txt"), c.text) << page_value(c.choice);
    r.git({"checkout", "-q", "-m", "--", "f.txt"});
  }
}

TEST_F(ConflictTest, CrlfFileKeepsItsLineEndings) {
  conflict({{"w.txt", "one\r\ntwo\r\nthree\r\n"}}, {{"w.txt", "one\r\ntwo ours\r\nthree\r\n"}},
           {{"w.txt", "one\r\ntwo theirs\r\nthree\r\n"}});
  auto f = conflict_file(repo, "w.txt");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->conflicts, 1u);
  EXPECT_EQ(f->segments[1].ours, Lines{"two ours"});  // no carriage return shown
  ASSERT_TRUE(resolve(repo, "w.txt", {Resolution::Both}));
  EXPECT_EQ(r.read("w.txt"), "one\r\ntwo ours\r\ntwo theirs\r\nthree\r\n");
}

TEST_F(ConflictTest, BothAddedHasNoBase) {
  conflict({{"keep.txt", "k\n"}}, {{"new.txt", "ours\n"}}, {{"new.txt", "theirs\n"}});
  auto f = conflict_file(repo, "new.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, ConflictKind::BothAdded);
  ASSERT_EQ(f->conflicts, 1u);
  for (const auto& s : f->segments) {
    if (s.kind == ConflictSegment::Kind::Conflict) {
      EXPECT_FALSE(s.base);
    }
  }
  ASSERT_TRUE(resolve(repo, "new.txt", {Resolution::Base}));
  EXPECT_EQ(r.read("new.txt"), "");
}

TEST_F(ConflictTest, DeletedSidesAndWholeFileChoices) {
  conflict({{"kept.txt", "k\n"}, {"both.txt", "b\n"}},
           {{"kept.txt", "k ours\n"}, {"both.txt", "b ours\n"}}, {{"both.txt", "b theirs\n"}}, {},
           {"kept.txt"});
  auto kept = conflict_file(repo, "kept.txt");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->kind, ConflictKind::DeletedByThem);
  EXPECT_TRUE(kept->segments.empty());
  EXPECT_EQ(kept->conflicts, 0u);

  // Their side deleted the file: keeping theirs removes it.
  ASSERT_TRUE(resolve_file(repo, "kept.txt", ResolveTake::Theirs));
  EXPECT_FALSE(fs::exists(r.path() / "kept.txt"));
  ASSERT_TRUE(resolve_file(repo, "both.txt", ResolveTake::Theirs));
  EXPECT_EQ(r.read("both.txt"), "b theirs\n");
  EXPECT_TRUE(conflicts(repo).empty());
  EXPECT_EQ(resolve_file(repo, "both.txt", ResolveTake::Ours).error().message(),
            "both.txt isn't conflicted.");
}

TEST_F(ConflictTest, DeletedByUs) {
  conflict({{"d.txt", "d\n"}, {"o.txt", "o\n"}}, {{"o.txt", "o2\n"}}, {{"d.txt", "d theirs\n"}},
           {"d.txt"});
  auto f = conflict_file(repo, "d.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, ConflictKind::DeletedByUs);
  EXPECT_TRUE(f->segments.empty());
  ASSERT_TRUE(resolve_file(repo, "d.txt", ResolveTake::Ours));
  EXPECT_FALSE(fs::exists(r.path() / "d.txt"));
  EXPECT_TRUE(conflicts(repo).empty());
}

TEST_F(ConflictTest, BinaryWithinTheFirst8000Bytes) {
  std::string early = std::string("a\0b\n", 4);
  std::string late = std::string(8000, 'x') + std::string("\0\n", 2);
  conflict({{"bin", "base\n"}, {"late", "base\n"}},
           {{"bin", early + "ours"}, {"late", late + "o\n"}},
           {{"bin", early + "theirs"}, {"late", late + "t\n"}});
  auto bin = conflict_file(repo, "bin");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->kind, ConflictKind::Binary);
  EXPECT_TRUE(bin->segments.empty());
  auto refused = resolve(repo, "bin", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "This file is binary. Keep one side of it instead.");

  auto lt = conflict_file(repo, "late");
  ASSERT_TRUE(lt);
  EXPECT_EQ(lt->kind, ConflictKind::BothModified);
}

TEST_F(ConflictTest, MarkResolvedChecksMarkersAndHandlesDeletion) {
  conflict({{"m.txt", "m\n"}, {"z.txt", "z\n"}}, {{"m.txt", "m ours\n"}, {"z.txt", "z ours\n"}},
           {{"m.txt", "m theirs\n"}, {"z.txt", "z theirs\n"}});
  auto refused = mark_resolved(repo, "m.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "m.txt still has conflict markers. Remove them, then mark it resolved.");

  r.write("m.txt", "<<<<<<< only an opening line\n=======\n");
  ASSERT_TRUE(mark_resolved(repo, "m.txt"));
  EXPECT_EQ(index_blob("m.txt"), "<<<<<<< only an opening line\n=======\n");

  fs::remove(r.path() / "z.txt");
  ASSERT_TRUE(mark_resolved(repo, "z.txt"));
  EXPECT_TRUE(conflicts(repo).empty());
  EXPECT_EQ(r.git({"ls-files", "--", "z.txt"}), "");
}

TEST_F(ConflictTest, LiteralPathsAndLabelsWithoutOperation) {
  conflict({{"a*.txt", "1\n"}, {"ab.txt", "1\n"}}, {{"a*.txt", "2\n"}, {"ab.txt", "2\n"}},
           {{"a*.txt", "3\n"}, {"ab.txt", "3\n"}});
  auto stages = unmerged_stages(repo.path, "a*.txt");
  ASSERT_TRUE(stages);
  ASSERT_TRUE(resolve_file(repo, "a*.txt", ResolveTake::Ours));
  // The pattern-looking name touched only its own file.
  EXPECT_EQ(conflicts(repo), Lines{"ab.txt"});

  // Without an operation the sides have plain labels.
  fs::remove(r.path() / ".git/MERGE_HEAD");
  auto f = conflict_file(repo, "ab.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ours_label, "Ours");
  EXPECT_EQ(f->theirs_label, "Theirs");
}

}  // namespace
}  // namespace corvalent::ops
