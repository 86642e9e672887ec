// ctest-label: git
#include <gtest/gtest.h>

#include <cstdlib>

#include "corvalent/rules.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using rules::IdentityProfile;
using rules::IdentitySource;
using testing::handle;
using testing::TestRepo;

// The repository's local value of a key, or "<unset>".
std::string local(TestRepo& r, const std::string& key) {
  auto out =
      testing::sh(r.path(), {"sh", "-c", "git config --local --get \"$0\" || echo '<unset>'", key});
  return testing::trimmed(out);
}

IdentityProfile work_identity() {
  return IdentityProfile{
      .id = "1", .label = "Work", .name = "Ada Work", .email = "ada@work.example"};
}

TEST(RulesCheck, ComparesTrimmedEmailWithoutCaseAndTrimmedNameExactly) {
  testing::isolate_git();
  struct Case {
    std::optional<std::string> git_name;
    std::optional<std::string> git_email;
    std::string name;
    std::string email;
    bool mismatch;
  };
  const Case cases[] = {
      {"Ada Work", "ada@work.example", "Ada Work", "ada@work.example", false},
      {"Ada Work", "ADA@Work.example", "Ada Work", "ada@work.example", false},
      {"Ada Work", "ada@work.example", "  Ada Work ", " ada@work.example  ", false},
      {"ada work", "ada@work.example", "Ada Work", "ada@work.example", true},
      {"Ada Work", "ada@home.example", "Ada Work", "ada@work.example", true},
      {std::nullopt, "ada@work.example", "Ada Work", "ada@work.example", true},
      {"Ada Work", std::nullopt, "Ada Work", "ada@work.example", true},
  };
  // Only the repository's own config counts, not the test's global one.
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  for (const auto& c : cases) {
    TestRepo r;
    if (c.git_name) r.git({"config", "user.name", *c.git_name});
    if (c.git_email) r.git({"config", "user.email", *c.git_email});
    IdentityProfile expected = work_identity();
    expected.name = c.name;
    expected.email = c.email;
    auto got = rules::check(handle(r), rules::Expected{expected, IdentitySource::Workspace});
    EXPECT_EQ(got.mismatch, c.mismatch) << c.name << " / " << c.email;
    EXPECT_EQ(got.current.name, c.git_name);
    ASSERT_TRUE(got.expected);
    EXPECT_EQ(*got.expected, expected);
    EXPECT_EQ(got.source, IdentitySource::Workspace);
  }
  unsetenv("GIT_CONFIG_GLOBAL");
  TestRepo r;
  r.git({"config", "user.name", "Someone"});
  auto none = rules::check(handle(r), std::nullopt);
  EXPECT_FALSE(none.mismatch);
  EXPECT_FALSE(none.expected);
  EXPECT_FALSE(none.source);
  EXPECT_EQ(none.current.name, "Someone");
}

TEST(RulesApply, WritesAndClearsTheLocalIdentity) {
  testing::isolate_git();
  TestRepo r;
  r.git({"config", "gpg.format", "x509"});
  IdentityProfile signing = work_identity();
  signing.name = "  Ada Work ";
  signing.signing_key = " ABC123 ";
  signing.ssh_key = "~/.ssh/id_work";
  ASSERT_TRUE(rules::apply(handle(r), signing));
  const char* home = std::getenv("HOME");
  EXPECT_EQ(local(r, "user.name"), "Ada Work");
  EXPECT_EQ(local(r, "user.email"), "ada@work.example");
  EXPECT_EQ(local(r, "user.signingkey"), "ABC123");
  EXPECT_EQ(local(r, "commit.gpgsign"), "true");
  // No signing format leaves the existing one as it is.
  EXPECT_EQ(local(r, "gpg.format"), "x509");
  EXPECT_EQ(local(r, "core.sshCommand"),
            std::string("ssh -i '") + home + "/.ssh/id_work' -o IdentitiesOnly=yes");

  signing.signing_format = "ssh";
  signing.ssh_key = "/keys/it's'key";
  ASSERT_TRUE(rules::apply(handle(r), signing));
  EXPECT_EQ(local(r, "gpg.format"), "ssh");
  EXPECT_EQ(local(r, "core.sshCommand"), "ssh -i '/keys/itskey' -o IdentitiesOnly=yes");

  // Without a signing key and an SSH key their values are unset.
  IdentityProfile plain = work_identity();
  plain.signing_key = "   ";
  ASSERT_TRUE(rules::apply(handle(r), plain));
  for (const char* key : {"user.signingkey", "commit.gpgsign", "gpg.format", "core.sshCommand"}) {
    EXPECT_EQ(local(r, key), "<unset>") << key;
  }
  // Unsetting keys that are not set does not fail.
  ASSERT_TRUE(rules::apply(handle(r), plain));
}

TEST(RulesApply, ReturnsTheFirstFailingSetStep) {
  testing::isolate_git();
  TestRepo r;
  auto repo = handle(r);
  repo = repo::Repo((r.path() / "missing").string(), repo.git_dir);
  auto got = rules::apply(repo, work_identity());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().code(), "invalid");
}

TEST(RulesRepoFacts, ListsFetchUrlsAndKeepsTags) {
  testing::isolate_git();
  TestRepo r;
  r.git({"remote", "add", "origin", "https://HOST/team/app.git"});
  r.git({"remote", "add", "mirror", "git@HOST:team/app.git"});
  auto facts = rules::RepoFacts::of(handle(r), {"work"});
  EXPECT_EQ(facts.path, handle(r).path);
  EXPECT_EQ(facts.urls,
            (std::vector<std::string>{"git@HOST:team/app.git", "https://HOST/team/app.git"}));
  EXPECT_EQ(facts.tags, std::vector<std::string>{"work"});
}

}  // namespace
}  // namespace corvalent
