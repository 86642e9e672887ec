// ctest-label: unit
#include "corvalent/ssh.hpp"

#include <gtest/gtest.h>

#include "corvalent/fsx.hpp"

namespace corvalent {
namespace {

TEST(SshSplit, Table) {
  struct Case {
    // A std::string is used for the one row whose bytes are not valid UTF-8; the other rows
    // convert from literals.
    std::string location;
    bool remote;
    const char* host;
    const char* path;
  };
  // A missing path means the root. "~" stands for the home only as a whole first part, so "/~a"
  // stays an ordinary name. An empty host or invalid UTF-8 makes the whole text count as not
  // remote.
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
    // Host and path are compared for remote rows only; the empty strings in the others are never
    // read.
    if (s) {
      EXPECT_EQ(s->host, c.host) << c.location;
      EXPECT_EQ(s->path, c.path) << c.location;
    }
  }
}

// A location parsed once gives what splitting its text gives, and so does
// each location made from it: a child, or a path its host printed.
TEST(Location, AgreesWithItsText) {
  const char* const bases[] = {"ssh://box/srv/app",
                               "ssh://box",
                               "ssh://box/",
                               "ssh://box/~",
                               "ssh://box/~a",
                               "ssh://ann@box/x",
                               "ssh://box/d\xc3\xa9j\xc3\xa0",
                               "ssh:///srv",
                               "/Users/ann/app",
                               "\xff/x"};
  const char* const suffixes[] = {"", "/.git", "/~", "/a/b", "/\xff"};
  const char* const printed[] = {"/home/ann/wt", "~/wt", "~", "/", "/srv/\xff"};
  // Splits the text afresh and compares the stored fields with it. A local location must have an
  // empty host and its whole text as its path.
  auto agrees = [](const Location& loc, std::string_view what) {
    auto split = ssh::split(loc.text);
    EXPECT_EQ(loc.remote(), split.has_value()) << what;
    EXPECT_EQ(loc.host, split ? split->host : "") << what;
    EXPECT_EQ(loc.path, split ? split->path : std::string_view(loc.text)) << what;
  };
  for (std::string_view base : bases) {
    Location loc = Location::parse(base);
    EXPECT_EQ(loc.text, base);
    agrees(loc, base);
    for (std::string_view suffix : suffixes) {
      Location child = loc.child(suffix);
      EXPECT_EQ(child.text, std::string(base) + std::string(suffix));
      agrees(child, child.text);
    }
    for (std::size_t n = 0; n <= loc.text.size(); ++n) {
      Location cut = loc.first(n);
      EXPECT_EQ(cut.text, loc.text.substr(0, n));
      agrees(cut, cut.text);
    }
    Location entry = loc.entry("x");
    std::string folder(base);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    EXPECT_EQ(entry.text, folder + "/x");
    agrees(entry, entry.text);
    for (std::string_view p : printed) {
      Location back = loc.rehost(p);
      // The member and the free function must build the same text, for local bases as well.
      EXPECT_EQ(back.text, ssh::rehost(base, p)) << base << " " << p;
      agrees(back, back.text);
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
  // The reference lends only its host; its own path is dropped. A local reference has no host to
  // lend, so the path comes back as it is, even "~/wt".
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
  // The byte 0xFF is not valid UTF-8, so it is replaced by U+FFFD, which is EF BF BD when encoded.
  EXPECT_EQ(fsx::host_str(std::string("/srv/\xff")), "/srv/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvalent
