// ctest-label: unit
#include "corvalent/hosts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_repo.hpp"

namespace corvalent::hosts {
void PrintTo(const SshHost& h, std::ostream* os) {
  *os << "{" << h.alias << ", " << h.hostname.value_or("<none>") << ", "
      << h.user.value_or("<none>") << ", "
      << (h.port ? std::to_string(*h.port) : std::string("<none>")) << "}";
}
}  // namespace corvalent::hosts

namespace {

namespace fs = std::filesystem;
using corvalent::hosts::SshHost;
using corvalent::testing::TempDir;
using corvalent::testing::write_file;

// An argument left out means the field must be unset. Passing "" expects a value that is present
// but empty, as a bare "User" line gives.
SshHost host(std::string alias, std::optional<std::string> hostname = {},
             std::optional<std::string> user = {}, std::optional<std::uint16_t> port = {}) {
  return SshHost{.alias = std::move(alias),
                 .hostname = std::move(hostname),
                 .user = std::move(user),
                 .port = port};
}

// Points HOME at a fresh temporary folder for one test and restores it after.
class HostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (const char* h = std::getenv("HOME")) saved_ = h;
    setenv("HOME", home_.str().c_str(), 1);
  }
  // HOME belongs to the whole process, so later tests would otherwise see this test's folder. A
  // variable that was unset is removed again, not set to an empty string.
  void TearDown() override {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  fs::path ssh() const { return home_.path() / ".ssh"; }
  void config(const std::string& text) { write_file(ssh() / "config", text); }

  TempDir home_;
  std::optional<std::string> saved_;
};

TEST_F(HostsTest, NothingWithoutHomeOrConfig) {
  EXPECT_TRUE(corvalent::hosts::list().empty());  // no ~/.ssh/config yet
  // From here on a config exists, so the empty lists below come from HOME and not from a missing
  // file.
  config("Host web\n");
  unsetenv("HOME");
  EXPECT_TRUE(corvalent::hosts::list().empty());
  setenv("HOME", "", 1);
  EXPECT_TRUE(corvalent::hosts::list().empty());
  fs::create_directories(ssh() / "config.d");
  // The file has to go first, since a folder cannot be created under a name in use.
  fs::remove(ssh() / "config");
  fs::create_directory(ssh() / "config");  // a folder where the file should be
  // HOME is valid again, which leaves the folder named config as the only reason for an empty
  // list.
  setenv("HOME", home_.str().c_str(), 1);
  EXPECT_TRUE(corvalent::hosts::list().empty());
}

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct ParseCase {
  const char* name;
  const char* config;
  std::vector<SshHost> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// Uses WithParamInterface because TestWithParam would bring in a second ::testing::Test base
// beside the one from HostsTest.
class HostsParse : public HostsTest, public ::testing::WithParamInterface<ParseCase> {};

// Hosts come out in the order their aliases first appear, one entry per alias, with each field
// taken from the first block that sets it. In FirstValuesWin the last block's port 23 reaches only
// db, as web already has 22.
TEST_P(HostsParse, Config) {
  config(GetParam().config);
  EXPECT_EQ(corvalent::hosts::list(), GetParam().expected);
}

// In BadPortsIgnored, host a skips 70000, -1, abc and the empty value, takes +22 as 22 and then
// ignores 23. Host c skips 0x16 and "1 2" and reads 022 as decimal 22, not octal 18. A # starts a
// comment only at the start of a line, so "#note" is an alias and "a#b" a host name. A block for a
// pattern gives its values to no listed host.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostsParse,
    ::testing::Values(
        ParseCase{"SeveralAliasesShareBlock",
                  "Host web db\n  User deploy\n",
                  {host("web", {}, "deploy"), host("db", {}, "deploy")}},
        ParseCase{"PatternsAreSkipped",
                  "Host *\n  User all\nHost !bastion db?\n  User x\nHost *.internal real\n"
                  "  Port 2200\n",
                  {host("real", {}, {}, 2200)}},
        ParseCase{"QuotedValues",
                  "Host web \"my box\"\n  HostName \"web server\"\n  User \"\n",
                  {host("web", "web server", "\""), host("my box", "web server", "\"")}},
        ParseCase{"BadPortsIgnored",
                  "Host a\n Port 70000\n Port -1\n Port abc\n Port\n Port +22\n Port 23\n"
                  "Host b\n Port 65535\nHost c\n Port 0x16\n Port 1 2\n Port 022\n",
                  {host("a", {}, {}, 22), host("b", {}, {}, 65535), host("c", {}, {}, 22)}},
        ParseCase{"KeywordCaseAndEquals",
                  "HOST=web\nhOsTnAmE=Web.Example\nUSER = Ann\nport= 2222\n",
                  {host("web", "Web.Example", "Ann", 2222)}},
        ParseCase{"FirstValuesWin",
                  "Host web\n  HostName one\nHost db\n  User d\nHost web\n  HostName two\n"
                  "  User w\n  Port 22\nHost web db\n  Port 23\n",
                  {host("web", "one", "w", 22), host("db", {}, "d", 23)}},
        ParseCase{"MatchBlockAppliesToNothing",
                  "Host web\nMatch host web\n  HostName m\n  User m\n  Port 1\n"
                  "Host web\n  User after\n",
                  {host("web", {}, "after")}},
        ParseCase{"CommentsBlanksAndUnknownKeywords",
                  "# Host hidden\n\n   \t\r\nHost web #note\n  IdentityFile ~/.ssh/k\n"
                  "  HostName a#b\r\n  User\n",
                  {host("web", "a#b", ""), host("#note", "a#b", "")}},
        ParseCase{"LinesBeforeAnyHost", "User nobody\nPort 22\nHost web\n", {host("web")}},
        ParseCase{"EmptyQuotedAliasIsNoHost", "Host \"\" web\n  User u\n", {host("web", {}, "u")}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Included files are read at the point of the Include line, and each keeps its own current hosts,
// so the including file's block goes on afterwards. An Include inside a Match block is still read.
TEST_F(HostsTest, IncludesInOrderWithOwnState) {
  // This path goes into the config unquoted, so it must contain no blanks.
  const std::string absolute = (home_.path() / "abs").string();
  config(
      "Host first\n"
      "Include config.d/*\n"
      "  HostName first.example\n"  // still the including file's current host
      "Match all\n"
      "  Include ~/extra/last " +
      absolute +
      "\n"
      "  User ignored\n"  // the Match block still applies to no host
      "Host first\n"
      "  User f\n");
  // Written before "a" but expected after it: matches are taken by name, not by creation.
  write_file(ssh() / "config.d" / "b", "Host b\n  User from-b\n");
  // An included file starts without current hosts.
  write_file(ssh() / "config.d" / "a", "User stray\nHost a\nInclude other\n");
  fs::create_directories(ssh() / "config.d" / "c-folder");
  write_file(ssh() / "config.d" / "other", "Host wrong-other\n");  // matched by * as well
  write_file(ssh() / "other", "Host other\n");
  write_file(home_.path() / "target", "Host linked\n");
  // A link to a regular file is read like the file, while the broken link below is skipped without
  // ending the list.
  fs::create_symlink(home_.path() / "target", ssh() / "config.d" / "d-link");
  fs::create_symlink(home_.path() / "missing", ssh() / "config.d" / "e-broken");
  write_file(home_.path() / "extra" / "last", "Host last\n  Port 7\n");
  write_file(absolute, "Host abs\n");

  // "other" comes before "b" because file a includes it, and that name resolves to the file in
  // .ssh, not the one in config.d. The latter is read last of the matches and gives "wrong-other".
  EXPECT_EQ(corvalent::hosts::list(),
            (std::vector<SshHost>{host("first", "first.example", "f"), host("a"), host("other"),
                                  host("b", {}, "from-b"), host("linked"), host("wrong-other"),
                                  host("last", {}, {}, 7), host("abs")}));
}

// Two files are named "two". The Include inside nested/one must pick the one in .ssh, not the one
// beside the including file.
TEST_F(HostsTest, RelativeIncludeResolvesAgainstSshFolder) {
  config("Include nested/one\n");
  write_file(ssh() / "nested" / "one", "Host one\nInclude two\n");
  write_file(ssh() / "nested" / "two", "Host beside-including-file\n");
  write_file(ssh() / "two", "Host in-ssh-folder\n");
  EXPECT_EQ(corvalent::hosts::list(), (std::vector<SshHost>{host("one"), host("in-ssh-folder")}));
}

TEST_F(HostsTest, IncludeDepthIsBounded) {
  // config (depth 0) includes f1, f1 includes f2, ... f9 sits nine levels down.
  config("Host h0\nInclude f1\n");
  for (int i = 1; i <= 9; ++i) {
    write_file(ssh() / ("f" + std::to_string(i)),
               "Host h" + std::to_string(i) + "\nInclude f" + std::to_string(i + 1) + "\n");
  }
  std::vector<SshHost> expected;
  // f8 at depth 8 is still read and f9 at depth 9 is not, which leaves h0 to h8.
  for (int i = 0; i <= 8; ++i) expected.push_back(host("h" + std::to_string(i)));
  EXPECT_EQ(corvalent::hosts::list(), expected);
}

// The next file to include exists at every level, so reading must stop for another reason than a
// missing file. Naming the alias again adds no second entry.
TEST_F(HostsTest, SelfIncludeEnds) {
  config("Host loop\nInclude config\n");
  EXPECT_EQ(corvalent::hosts::list(), std::vector<SshHost>{host("loop")});
}

TEST_F(HostsTest, UnreadableIncludesAreSkipped) {
  fs::create_directories(ssh());
  // Opening a pipe for reading waits for a writer, so code that opened it like a file would hang
  // here. mkfifo creates no parent folders, hence the line before.
  ASSERT_EQ(::mkfifo((ssh() / "pipe").c_str(), 0600), 0);
  write_file(ssh() / "latin1", "Host caf\xE9\n");  // not UTF-8
  // The Include line mixes a pipe, a missing file, a pattern in a missing folder, a file that is
  // not UTF-8 and a plain folder. Host web after it shows that parsing goes on.
  config("Include pipe missing nodir/* latin1 config.d\nHost web\n");
  fs::create_directories(ssh() / "config.d");
  EXPECT_EQ(corvalent::hosts::list(), std::vector<SshHost>{host("web")});
}

// A quote opens a quoted word only at the start of a word, and the closing quote ends that word
// even without a blank after it. Inside a word a quote is an ordinary character, and a missing
// closing quote takes the rest of the line.
TEST(HostsWords, Split) {
  using corvalent::hosts::split_words;
  using W = std::vector<std::string>;
  EXPECT_EQ(split_words("  a  b\tc  "), (W{"a", "b", "c"}));
  EXPECT_EQ(split_words("\"a b\" c"), (W{"a b", "c"}));
  EXPECT_EQ(split_words("\"a b\"c"), (W{"a b", "c"}));
  EXPECT_EQ(split_words("x \"unterminated y"), (W{"x", "unterminated y"}));
  EXPECT_EQ(split_words("a\"b c\"d"), (W{"a\"b", "c\"d"}));
  // An empty quoted word is kept here; the host list is what drops it as an alias.
  EXPECT_EQ(split_words("\"\" a"), (W{"", "a"}));
  EXPECT_EQ(split_words("   "), W{});
}

TEST(HostsExpand, MatchesRegularFilesSorted) {
  TempDir dir;
  write_file(dir.path() / "b.conf", "");
  write_file(dir.path() / "a.conf", "");
  write_file(dir.path() / ".hidden.conf", "");
  write_file(dir.path() / "a.txt", "");
  fs::create_directories(dir.path() / "d.conf");
  // Unlike in a shell, * also matches a leading dot. The dot sorts before letters, so the hidden
  // file comes first, and the folder d.conf is left out.
  EXPECT_EQ(corvalent::hosts::expand_include(dir.path(), "*.conf"),
            (std::vector<fs::path>{dir.path() / ".hidden.conf", dir.path() / "a.conf",
                                   dir.path() / "b.conf"}));
  EXPECT_EQ(corvalent::hosts::expand_include(dir.path(), "?.txt"),
            std::vector<fs::path>{dir.path() / "a.txt"});
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(corvalent::hosts::expand_include(dir.path() / "none", "*").empty());
}

}  // namespace
