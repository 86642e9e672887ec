// ctest-label: unit
#include "corvalent/rules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvalent {
namespace {

using rules::RuleKind;

TEST(RulesNormalizeUrl, ReducesEveryUrlFormToHostAndPath) {
  struct Case {
    const char* url;
    const char* normalized;
  };
  const Case cases[] = {
      {"https://HOST/team/app.git", "HOST/team/app"},
      {"git@HOST:team/app.git", "HOST/team/app"},
      {"ssh://git@HOST:2222/team/app.git/", "HOST/team/app"},
      // Without "://" a number after the host is part of the path.
      {"git@HOST:2222/team/app", "HOST/2222/team/app"},
      {"https://user:secret@HOST/team/app", "HOST/team/app"},
      {"https://HOST/team/app.git.git//", "HOST/team/app"},
      // An empty second segment counts as a port.
      {"ssh://HOST:/team/app", "HOST/team/app"},
      // Two segments keep the number.
      {"https://HOST:8080/app", "HOST/app"},
      {"https://HOST:8080", "HOST/8080"},
      {"HOST/team", "HOST/team"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rules::normalize_url(c.url), c.normalized) << c.url;
}

TEST(RulesExpandHome, ExpandsOnlyATildeSlashPrefix) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/me", 1);
  EXPECT_EQ(rules::expand_home("~/work"), "/home/me/work");
  EXPECT_EQ(rules::expand_home("~/"), "/home/me/");
  EXPECT_EQ(rules::expand_home("~"), "~");
  EXPECT_EQ(rules::expand_home("~name/dir"), "~name/dir");
  EXPECT_EQ(rules::expand_home("/abs/~/x"), "/abs/~/x");
  unsetenv("HOME");
  EXPECT_EQ(rules::expand_home("~/work"), "/work");
  setenv("HOME", saved.c_str(), 1);
}

TEST(RulesRuleMatches, Table) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/me", 1);
  const rules::RepoFacts app{.path = "/home/me/work/app",
                             .urls = {"https://HOST/team/app.git", "git@other:x/y.git"},
                             .tags = {"work", "client"}};
  const rules::RepoFacts work{.path = "/home/me/work", .urls = {}, .tags = {}};
  const rules::RepoFacts sub{.path = "/home/me/work/app/sub", .urls = {}, .tags = {}};
  const rules::RepoFacts scp{.path = "/srv/a", .urls = {"git@HOST:team/app.git"}, .tags = {}};
  const rules::RepoFacts remote{.path = "ssh://me@devbox/srv/app", .urls = {}, .tags = {}};
  const rules::RepoFacts upper{.path = "/srv/b", .urls = {"https://host/team/app"}, .tags = {}};
  struct Case {
    RuleKind kind;
    const char* pattern;
    const rules::RepoFacts& facts;
    bool expected;
  };
  const Case cases[] = {
      // Folder: the folder itself and everything below it.
      {RuleKind::Folder, "~/work", app, true},
      {RuleKind::Folder, "~/work", work, true},
      {RuleKind::Folder, "~/work/", work, true},
      {RuleKind::Folder, "~/work/*", app, true},
      {RuleKind::Folder, "~/work/*", sub, true},
      {RuleKind::Folder, "~/work/*", work, false},
      {RuleKind::Folder, "  ~/work  ", app, true},
      {RuleKind::Folder, "   ", work, false},
      {RuleKind::Folder, "", work, false},
      {RuleKind::Folder, "/home/me/wor", app, false},
      // Remote: both sides normalised, case kept.
      {RuleKind::Remote, "HOST/team", app, true},
      {RuleKind::Remote, "HOST/team", scp, true},
      {RuleKind::Remote, "https://HOST/team/app.git", scp, true},
      {RuleKind::Remote, "HOST/team", upper, false},
      {RuleKind::Remote, "other/x", app, true},
      {RuleKind::Remote, "HOST/tea", app, false},
      {RuleKind::Remote, "HOST/team", remote, false},
      // Host: each URL's host, then the location's own host.
      {RuleKind::Host, "HOST", app, true},
      {RuleKind::Host, "oth*", app, true},
      {RuleKind::Host, "dev*", remote, true},
      {RuleKind::Host, "me@devbox", remote, false},
      {RuleKind::Host, "devbox", app, false},
      // Tag: equal ignoring ASCII case, no glob.
      {RuleKind::Tag, "Work", app, true},
      {RuleKind::Tag, "CLIENT", app, true},
      {RuleKind::Tag, "w*", app, false},
      {RuleKind::Tag, "wor", app, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules::rule_matches(c.kind, c.pattern, c.facts), c.expected)
        << static_cast<int>(c.kind) << " '" << c.pattern << "' on " << c.facts.path;
  }
  setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace corvalent
