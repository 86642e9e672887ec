// ctest-label: git
#include "corvalent/blame.hpp"

#include <gtest/gtest.h>

#include <map>

#include "corvalent/text.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::TestRepo;

// Tests blame on two levels. The parser tests feed hand-written porcelain text to blame::parse and
// compare the commits and lines that come out, with no repository involved. The git tests build
// throwaway repositories and hold blame::blame against git's own --line-porcelain output, which a
// separate small reader turns into plain records. The last tests cover an empty file, unknown
// revisions and paths, and arguments that look like options.
const std::string A(40, 'a');
// The first letter differs in case from the rest, so the expected short id "bBBBBBB" shows that
// the first seven characters are taken with their case unchanged.
const std::string B = "b" + std::string(39, 'B');

// After the id come the line number in the original file, the line number in the final file and,
// at the start of a group, the group's size: "1 1 2" opens a group of two lines.
std::string header(const std::string& oid, const std::string& rest) {
  return oid + " " + rest + "\n";
}

TEST(BlameParse, GroupsCommitsAndLines) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> oids;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> lines;  // line, commit
  };
  // A header with a missing or unreadable final number still yields its line, numbered 0. A tab
  // line with no open header is dropped, and a key of 39 characters does not open one.
  std::vector<Case> cases = {
      {"empty", "", {}, {}},
      {"one commit",
       header(A, "1 1 2") + "author X\n\tone\n" + header(A, "2 2") + "\ttwo\n",
       {A},
       {{1, 0}, {2, 0}}},
      {"interleaved",
       header(A, "1 1 1") + "\ta1\n" + header(B, "1 2 1") + "\tb\n" + header(A, "2 3 1") + "\ta2\n",
       {A, B},
       {{1, 0}, {2, 1}, {3, 0}}},
      {"tab line without header ignored", header(A, "1 1 1") + "\tone\n\tstray\n", {A}, {{1, 0}}},
      {"missing final number", header(A, "1") + "\tx\n", {A}, {{0, 0}}},
      {"final number not a number", header(A, "1 x7 1") + "\tx\n", {A}, {{0, 0}}},
      {"plus sign accepted", header(A, "1 +4 1") + "\tx\n", {A}, {{4, 0}}},
      {"short key is no header", std::string(39, 'a') + " 1 1 1\n\tx\n", {}, {}},
      {"CRLF output", header(A, "1 1 1") + "\tx\r\n", {A}, {{1, 0}}},
  };
  for (const auto& c : cases) {
    auto b = blame::parse(c.input, "f", std::nullopt);
    std::vector<std::string> oids;
    for (const auto& commit : b.commits) oids.push_back(commit.oid);
    EXPECT_EQ(oids, c.oids) << c.name;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> lines;
    for (const auto& l : b.lines) lines.emplace_back(l.line, l.commit);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// The second header for A brings no author fields, so the values from the first must survive it.
// The commit B leaves out its name and summary and has a bare "<<>>" as its address, which must
// come out empty.
TEST(BlameParse, CommitFieldsAreFilledOnceFromTheFirstHeader) {
  std::string in = header(A, "1 1 1") +
                   "author Ann Author\nauthor-mail <ann@example.com>\nauthor-time 1700000123\n"
                   "committer C\nsummary First line\nprevious " +
                   B + " f\nfilename f\n\tone\n" + header(A, "2 2 1") + "\ttwo\n" +
                   header(B, "1 3 1") + "author-mail <<>>\nauthor-time -5\n\tthree\r\n";
  auto b = blame::parse(in, "dir/f", std::string("main"));
  EXPECT_EQ(b.path, "dir/f");
  EXPECT_EQ(b.rev, std::optional<std::string>("main"));
  ASSERT_EQ(b.commits.size(), 2u);
  EXPECT_EQ(b.commits[0], (types::BlameCommit{A, "aaaaaaa", "Ann Author", "ann@example.com",
                                              1700000123, "First line"}));
  EXPECT_EQ(b.commits[1].short_oid, "bBBBBBB");
  EXPECT_EQ(b.commits[1].author_email, "");
  EXPECT_EQ(b.commits[1].time, -5);
  ASSERT_EQ(b.lines.size(), 3u);
  EXPECT_EQ(b.lines[2], (types::BlameLine{3, 1, "three"}));
}

// The whole value must be a number: "12a" is not cut down to 12, two signs are not accepted, and
// twenty nines do not fit in 64 bits. Each gives 0, and the commit itself is kept.
TEST(BlameParse, TimeThatIsNotANumberIsZero) {
  for (std::string t : {"", "+", "-", "12a", "+-3", "99999999999999999999"}) {
    auto b = blame::parse(header(A, "1 1 1") + "author-time " + t + "\n\tx\n", "f", std::nullopt);
    ASSERT_EQ(b.commits.size(), 1u);
    EXPECT_EQ(b.commits[0].time, 0) << t;
  }
}

// Per final line: the fields `git blame --line-porcelain` prints for it.
struct GitLine {
  std::string oid, author, mail, time, summary, text;
  std::uint32_t line = 0;
};

// The --line-porcelain form repeats the commit's fields for each line, so this reader needs no
// memory of earlier commits. That makes it simple enough to serve as the reference.
std::vector<GitLine> git_line_porcelain(TestRepo& r, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"blame", "--line-porcelain", "-w"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string out = r.git(args);
  std::vector<GitLine> lines;
  GitLine cur;
  for (auto l : text::lines(out)) {
    std::string_view s = l;
    // The tab line holds the content and closes a record. Clearing cur empties its oid, which is
    // how the next line is recognised as a header.
    if (s.starts_with("\t")) {
      cur.text = text::lossy_utf8(s.substr(1));
      lines.push_back(cur);
      cur = {};
      continue;
    }
    auto sp = s.find(' ');
    std::string key(s.substr(0, sp));
    std::string value(sp == std::string_view::npos ? "" : s.substr(sp + 1));
    if (cur.oid.empty()) {
      cur.oid = key;
      auto parts = text::split(value, ' ');
      // The value is what follows the id: for "3 5 1" the second part, 5, is the line's number in
      // the final file.
      cur.line = static_cast<std::uint32_t>(std::stoul(std::string(parts.at(1))));
    } else if (key == "author") {
      cur.author = value;
    } else if (key == "author-mail") {
      // Drops the angle brackets that git puts around the address.
      cur.mail = value.substr(1, value.size() - 2);
    } else if (key == "author-time") {
      cur.time = value;
    } else if (key == "summary") {
      cur.summary = value;
    }
  }
  return lines;
}

void expect_same_as_git(TestRepo& r, const std::string& path,
                        const std::optional<std::string>& rev) {
  repo::Repo repo{r.str(), r.str() + "/.git"};
  auto ours = blame::blame(repo, path, rev);
  ASSERT_TRUE(ours.has_value()) << ours.error().display();
  // The revision goes before "--" and the path after it, so git cannot take one for the other.
  // Without a revision, git blames the working tree.
  std::vector<std::string> extra;
  if (rev) extra.push_back(*rev);
  extra.push_back("--");
  extra.push_back(path);
  auto theirs = git_line_porcelain(r, extra);
  ASSERT_EQ(ours->lines.size(), theirs.size()) << path;
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const auto& l = ours->lines[i];
    const auto& g = theirs[i];
    // Checked before the index is used; a failure here leaves this helper, not the calling test.
    ASSERT_LT(l.commit, ours->commits.size());
    const auto& c = ours->commits[l.commit];
    EXPECT_EQ(l.line, g.line) << path << ":" << i;
    EXPECT_EQ(l.text, g.text) << path << ":" << i;
    EXPECT_EQ(c.oid, g.oid) << path << ":" << i;
    EXPECT_EQ(c.author_name, g.author) << path << ":" << i;
    EXPECT_EQ(c.author_email, g.mail) << path << ":" << i;
    // git stamps uncommitted lines with the time of the run, and two runs
    // may fall in different seconds.
    if (c.oid != std::string(40, '0')) {
      EXPECT_EQ(std::to_string(c.time), g.time) << path << ":" << i;
    }
    EXPECT_EQ(c.summary, g.summary) << path << ":" << i;
    // The size is taken before the insertion, so the first id gets 0 and the next new one 1, while
    // a repeated id keeps its number. That number has to equal the commit index in our result.
    seen.try_emplace(c.oid, seen.size());
    EXPECT_EQ(seen[c.oid], l.commit) << "commits are listed in order of first appearance";
  }
  // Equal sizes show that no commit is listed without a line of its own.
  EXPECT_EQ(seen.size(), ours->commits.size());
}

TEST(BlameGit, MatchesGitLinePorcelain) {
  // The files bring in a space and a quote in names, CRLF line ends, and a byte that is not valid
  // UTF-8.
  TestRepo r;
  r.commit("first", {{"src/a b.txt", "one\ntwo\nthree\nfour\n"},
                     {"q\"uote.txt", "x\ny\n"},
                     {"crlf.txt", "a\r\nb\r\nc\r\n"},
                     {"latin1.txt", "caf\xe9\nplain\n"}});
  r.git({"config", "user.name", "Zo\xc3\xab Second"});
  r.commit("second edits\n\nwith a body",
           {{"src/a b.txt", "one\nTWO\nthree\nfour\nfive\n"}, {"crlf.txt", "a\r\nB\r\nc\r\n"}});
  // A white-space-only change stays with the older commit under -w.
  r.commit("third",
           {{"src/a b.txt", "one\nTWO\n  three\nfour\nfive\n"}, {"q\"uote.txt", "x\nY\n"}});
  r.git({"mv", "crlf.txt", "crlf renamed.txt"});
  r.commit("rename", {{"crlf renamed.txt", "a\r\nB\r\nc\r\nd\r\n"}});
  r.write("src/a b.txt", "zero\none\nTWO\n  three\nfour\nfive\n");  // uncommitted

  for (std::string path : {"src/a b.txt", "q\"uote.txt", "crlf renamed.txt", "latin1.txt"}) {
    expect_same_as_git(r, path, std::nullopt);
    expect_same_as_git(r, path, std::string("HEAD"));
    // HEAD~1 is the commit before the rename, where "crlf renamed.txt" does not exist yet.
    if (!path.starts_with("crlf ")) expect_same_as_git(r, path, std::string("HEAD~1"));
  }

  repo::Repo repo{r.str(), r.str() + "/.git"};
  auto wt = blame::blame(repo, "src/a b.txt", std::nullopt);
  ASSERT_TRUE(wt.has_value());
  EXPECT_EQ(wt->rev, std::nullopt);
  // The first line, "zero", was written to the file but not committed.
  EXPECT_EQ(wt->commits[wt->lines[0].commit].oid, std::string(40, '0'));
  auto head = blame::blame(repo, "src/a b.txt", std::string("HEAD"));
  ASSERT_TRUE(head.has_value());
  // Index 2 is "  three", which the third commit only indented, so the line still belongs to the
  // first commit.
  EXPECT_EQ(head->commits[head->lines[2].commit].summary, "first")
      << "a white-space-only change is ignored";
}

// A file without lines is a success with empty lists, not an error.
TEST(BlameGit, EmptyFileHasNoLines) {
  TestRepo r;
  r.commit("empty", {{"empty.txt", ""}});
  repo::Repo repo{r.str(), r.str() + "/.git"};
  auto b = blame::blame(repo, "empty.txt", std::string("HEAD"));
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_TRUE(b->commits.empty());
  EXPECT_TRUE(b->lines.empty());
}

TEST(BlameGit, FailuresAndOptionLikeArguments) {
  TestRepo r;
  r.commit("first", {{"f.txt", "x\n"}});
  repo::Repo repo{r.str(), r.str() + "/.git"};

  auto missing_rev = blame::blame(repo, "f.txt", std::string("no-such-rev"));
  ASSERT_FALSE(missing_rev.has_value());
  EXPECT_TRUE(missing_rev.error().is<error::Git>());

  auto missing_path = blame::blame(repo, "nope.txt", std::string("HEAD"));
  ASSERT_FALSE(missing_path.has_value());
  EXPECT_TRUE(missing_path.error().is<error::Git>());

  // A revision that looks like an option gives Invalid, whereas an unknown one gives Git, so the
  // two cases stay apart for the caller.
  auto option_rev = blame::blame(repo, "f.txt", std::string("--output=/tmp/x"));
  ASSERT_FALSE(option_rev.has_value());
  EXPECT_TRUE(option_rev.error().is<error::Invalid>());

  // A path that looks like an option is still a path.
  r.commit("dash", {{"-w", "dash file\n"}});
  auto dash = blame::blame(repo, "-w", std::string("HEAD"));
  ASSERT_TRUE(dash.has_value()) << dash.error().display();
  ASSERT_EQ(dash->lines.size(), 1u);
  EXPECT_EQ(dash->lines[0].text, "dash file");
}

}  // namespace
}  // namespace corvalent
