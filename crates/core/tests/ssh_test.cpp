// ctest-label: unit
#include "corvalent/ssh.hpp"

#include <gtest/gtest.h>

#include "corvalent/fsx.hpp"

namespace corvalent {
namespace {

TEST(SshSplit, Table) {
  struct Case {
    std::string location;
    bool remote;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"ssh://box/srv/app", true, "box", "/srv/app"},
      {"ssh://box", true, "box", "/"},
      {"ssh://box/", true, "box", "/"},
      {"ssh://box/~", true, "box", "~"},
      {"ssh://box/~/a", true, "box", "~/a"},
      {"ssh://box/~a", true, "box", "/~a"},
      {"ssh://ann@box/x", true, "ann@box", "/x"},
      {"ssh:///srv", false, "", ""},
      {"ssh:/", false, "", ""},
      {"/Users/ann/app", false, "", ""},
      {std::string("ssh://box/\xff\xfe"), false, "", ""},
  };
  for (const auto& c : cases) {
    auto s = ssh::split(c.location);
    ASSERT_EQ(s.has_value(), c.remote) << c.location;
    if (s) {
      EXPECT_EQ(s->host, c.host) << c.location;
      EXPECT_EQ(s->path, c.path) << c.location;
    }
  }
}

TEST(SshParseTarget, Table) {
  struct Case {
    const char* input;
    const char* result;  // nullptr: none
  };
  const Case cases[] = {
      {"box:src/app", "ssh://box/~/src/app"},
      {"box:", "ssh://box/~"},
      {"box:~", "ssh://box/~"},
      {"box:~/app", "ssh://box/~/app"},
      {"box:/srv/app", "ssh://box/srv/app"},
      {"box:/", "ssh://box/"},
      {"  box:/srv/app \t", "ssh://box/srv/app"},
      {"box:~x", "ssh://box/~/~x"},
      {"ab:c:d", "ssh://ab/~/c:d"},
      {"ann@build-box.lan:x", "ssh://ann@build-box.lan/~/x"},
      {"x:app", nullptr},
      {":app", nullptr},
      {"app", nullptr},
      {"my box:app", nullptr},
      {"b\xc3\xa9te:app", nullptr},
      {"https://example.org/x", nullptr},
      {"ssh://box", "ssh://box"},
      {"ssh:///x", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ssh::parse_target(c.input);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << c.input;
      EXPECT_EQ(*r, c.result) << c.input;
    } else {
      EXPECT_FALSE(r.has_value()) << c.input << " gave " << r.value_or("");
    }
  }
}

TEST(SshRehost, Table) {
  struct Case {
    const char* reference;
    const char* path;
    const char* result;
  };
  const Case cases[] = {
      {"ssh://box/~/app", "/home/ann/wt", "ssh://box/home/ann/wt"},
      {"ssh://box/~/app", "~/wt", "ssh://box/~/wt"},
      {"ssh://box/~/app", "~", "ssh://box/~"},
      {"/Users/ann/app", "/Users/ann/wt", "/Users/ann/wt"},
      {"/Users/ann/app", "~/wt", "~/wt"},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh::rehost(c.reference, c.path), c.result);
}

TEST(HostStr, RemoteGivesHostPathLocalGivesText) {
  EXPECT_EQ(fsx::host_str("ssh://box/~/a"), "~/a");
  EXPECT_EQ(fsx::host_str("ssh://box"), "/");
  EXPECT_EQ(fsx::host_str("/srv/app"), "/srv/app");
  EXPECT_EQ(fsx::host_str(std::string("/srv/\xff")), "/srv/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvalent
