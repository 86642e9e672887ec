// Launch arguments, page addresses and window labels.

#include "corvalent/desktop/launch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "corvalent/repo.hpp"
#include "test_repo.hpp"

namespace corvalent::launch {
namespace {

// Follows command-line arguments from raw bytes to opened windows. text_arguments drops what is
// not UTF-8, launch_paths turns the rest into folders or ssh addresses through the rules of
// launch_path, open_each tries them, and not_opened_notice words the failures for the user. The
// later tests cover how a folder travels in a page address and back, the window label derived from
// it, and file URLs, which take a path of their own. Folders are made in temporary directories
// because the results depend on what exists on disk.
TEST(Launch, LaunchPathTellsFoldersRemotesAndTheRest) {
  testing::TempDir dir;
  const std::string root = dir.str();
  // This name can be read as a folder or as path "b" on host "a". Having it on disk lets the table
  // show that the disk is asked first.
  std::filesystem::create_directories(dir.path() / "a:b");
  std::filesystem::create_directories(dir.path() / "sub");
  std::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "link");
  { std::ofstream(dir.path() / "file") << "x"; }
  struct Case {
    std::string arg, cwd;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {root, "", root},                    // absolute folder
      {"sub", root, root + "/sub"},        // relative to the working folder
      {"sub", root + "/", root + "/sub"},  // no doubled slash
      {"", root, root},                    // empty argument: the working folder
      {"link", root, root + "/link"},      // links are followed
      {"a:b", root, root + "/a:b"},        // a local folder beats host:path
      {"-psn_0_1", root, std::nullopt},    // options are skipped
      {"--automation", root, std::nullopt},
      {"file", root, std::nullopt},  // a file names nothing
      {root + "/missing", "", std::nullopt},
      {"box:code/site", root, "ssh://box/~/code/site"},
      {"ssh://box/srv/x", root, "ssh://box/srv/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_path(c.arg, c.cwd), c.want) << "arg '" << c.arg << "' in '" << c.cwd << "'";
  }
}

TEST(Launch, LaunchPathsSkipsTheProgramAndKeepsOrder) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "x");
  EXPECT_TRUE(launch_paths({"/usr/bin/corvalent-desktop"}, dir.str()).empty());
  // The program's own path is never a candidate, even when it is a folder.
  EXPECT_EQ(launch_paths({dir.str(), "x", "-v", "nothing-here", "box:r"}, dir.str()),
            (std::vector<std::string>{dir.str() + "/x", "ssh://box/~/r"}));
}

// The first entry is treated apart: it is the program's path, so its bad bytes are replaced and it
// keeps its place. Dropping it would shift the list, and launch_paths would then skip a real
// argument as if it were the program. Later entries with bad bytes are removed, including a lone
// "\xc3" that begins a character without ending it. An empty argument is valid text and stays.
TEST(Launch, ArgumentsThatAreNotTextAreDropped) {
  EXPECT_EQ(text_arguments({"/opt/b\xffin/prog", "a", "caf\xe9", "\xc3\xa9t\xc3\xa9", "", "\xc3"}),
            (std::vector<std::string>{"/opt/b\xef\xbf\xbdin/prog", "a", "\xc3\xa9t\xc3\xa9", ""}));
  // A Latin-1 name next to the folder its replaced spelling names: the
  // argument opens neither.
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "caf\xe9");
  std::filesystem::create_directories(dir.path() / "caf\xef\xbf\xbd");
  EXPECT_TRUE(launch_paths(text_arguments({"prog", "caf\xe9"}), dir.str()).empty());
  // Only the argument that was really typed with the replacement character opens that folder. The
  // damaged one beside it adds no second entry.
  EXPECT_EQ(launch_paths(text_arguments({"prog", "caf\xe9", "caf\xef\xbf\xbd"}), dir.str()),
            (std::vector<std::string>{dir.str() + "/caf\xef\xbf\xbd"}));
}

// Two stages can reject an argument. unusable_arguments reports those that name no folder, and
// open_each reports folders that launch_paths accepted but the callback refused. Each failure must
// turn up in exactly one of the two lists, or the final count would be wrong.
TEST(Launch, ManyFoldersAllOpenAndThoseThatCannotAreCountedOnce) {
  // Fifty repositories with a plain folder, a bare repository, a missing
  // path and a file among them, handed over in one launch.
  testing::TempDir dir;
  const std::string root = dir.str();
  std::vector<std::unique_ptr<testing::TestRepo>> repos;
  std::vector<std::string> argv{"/usr/bin/corvalent-desktop", "--flag"};
  std::vector<std::string> wanted;
  for (int i = 0; i < 50; ++i) {
    repos.push_back(std::make_unique<testing::TestRepo>());
    argv.push_back(repos.back()->str());
    wanted.push_back(repos.back()->str());
    // Bare names are resolved against root. They are spread among the repositories so that a
    // failure in the middle would show if it stopped or reordered the later ones.
    if (i == 10) argv.push_back("plain");
    if (i == 20) argv.push_back("missing");
    if (i == 30) argv.push_back("file");
    if (i == 40) argv.push_back("file:///elsewhere");  // a document, handled apart
  }
  testing::TestRepo bare(true);
  argv.push_back(bare.str());
  // The folder and the file have to exist before the calls below, which look at the disk.
  // "missing" is deliberately never created.
  std::filesystem::create_directories(dir.path() / "plain");
  { std::ofstream(dir.path() / "file") << "x"; }

  std::vector<std::string> opened;
  auto skipped = unusable_arguments(argv, root);
  // The callback's error is what open_each records as the reason, and the return value of the
  // callback alone decides whether a folder counts as refused.
  auto refused = open_each(launch_paths(argv, root), [&](const std::string& c) -> Result<void> {
    auto repo = repo::open(c);
    if (!repo) return std::unexpected(repo.error());
    opened.push_back(repo->path);
    return {};
  });
  // All fifty repositories open in the order given, although refusals fall between and after them.
  EXPECT_EQ(opened, wanted);
  // Neither the flag nor the file URL is listed: options and documents are not failed folders.
  EXPECT_EQ(skipped, (std::vector<NotOpened>{
                         {root + "/missing", root + "/missing doesn't exist."},
                         {root + "/file", root + "/file is not a folder."},
                     }));
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].folder, root + "/plain");
  EXPECT_EQ(refused[0].reason, Error::not_a_repo(root + "/plain").message());
  EXPECT_EQ(refused[1].folder, bare.str());
  EXPECT_EQ(refused[1].reason, Error::bare_repo(bare.str()).message());

  // The unusable ones go first, so the notice spells out missing, file and plain, and the bare
  // repository is the fourth, counted as "1 more".
  skipped.insert(skipped.end(), refused.begin(), refused.end());
  EXPECT_EQ(not_opened_notice(skipped),
            "4 folders weren't opened: " + root + "/missing doesn't exist. " + root +
                "/file is not a folder. " + Error::not_a_repo(root + "/plain").message() +
                " And 1 more.");
}

TEST(Launch, TheNoticeCountsWhatWasNotOpened) {
  struct Case {
    std::vector<NotOpened> skipped;
    std::string want;
  };
  // At most three reasons are spelled out. Three entries get no tail, five give "And 2 more.", and
  // an empty list gives an empty text, so a caller can test for that. One entry switches to the
  // singular wording.
  const Case cases[] = {
      {{}, ""},
      {{{"/a", "/a doesn't exist."}}, "1 folder wasn't opened: /a doesn't exist."},
      {{{"/a", "A."}, {"/b", "B."}, {"/c", "C."}}, "3 folders weren't opened: A. B. C."},
      {{{"/a", "A."}, {"/b", "B."}, {"/c", "C."}, {"/d", "D."}, {"/e", "E."}},
       "5 folders weren't opened: A. B. C. And 2 more."},
  };
  for (const auto& c : cases) EXPECT_EQ(not_opened_notice(c.skipped), c.want) << c.want;
}

// Works byte by byte with uppercase hex, so the two UTF-8 bytes of "ü" become two escapes. The
// slash is kept as well, which leaves paths readable in the address. "%" itself must be escaped,
// or a folder named "b%c" could not be read back.
TEST(Launch, EncodeQueryKeepsOnlyUnreservedBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a+b&c d", "a%2Bb%26c%20d"},
      {"~/x_y-z.txt", "~/x_y-z.txt"},
      {"", ""},
      {"/Users/me/My Repo", "/Users/me/My%20Repo"},
      {"ü", "%C3%BC"},
      {"/tmp/a#b%c=d?", "/tmp/a%23b%25c%3Dd%3F"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_query(c.in), c.out) << c.in;
}

TEST(Launch, PageAddressesCarryTheEncodedRepository) {
  EXPECT_EQ(page_url(""), "corvalent://localhost/index.html");
  EXPECT_EQ(page_url(repo_query("/tmp/a b")), "corvalent://localhost/index.html?repo=/tmp/a%20b");
  // A development build's windows load from the dev server's origin.
  EXPECT_EQ(origin_of(corvalent::config::kDevServer), "http://localhost:1420");
  // The second argument replaces the default origin. origin_of drops the trailing slash, without
  // which the address would have two before index.html.
  EXPECT_EQ(page_url("?repo=/r", origin_of("http://localhost:1420/")),
            "http://localhost:1420/index.html?repo=/r");
  // The main window's navigation replaces any query and fragment, and
  // encodes what the page would otherwise misread ("+" as a blank).
  struct Case {
    std::string url, folder, want;
  };
  // The folder's own "#" and "&" must be escaped, or they would end the query or start another
  // parameter. The old query and fragment are cut before the new query is added.
  const Case cases[] = {
      {"corvalent://localhost/index.html", "/tmp/a+b",
       "corvalent://localhost/index.html?repo=/tmp/a%2Bb"},
      {"corvalent://localhost/index.html?repo=/old#x", "/tmp/a#b",
       "corvalent://localhost/index.html?repo=/tmp/a%23b"},
      {"corvalent://localhost/index.html#frag", "/tmp/x&y=1%",
       "corvalent://localhost/index.html?repo=/tmp/x%26y%3D1%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_repo_query(c.url, c.folder), c.want) << c.folder;
}

TEST(Launch, QueryRepoReadsTheFolderBackAsThePageDoes) {
  for (std::string folder :
       {"/tmp/a b", "/tmp/a+b", "/tmp/x&y=1%", "/t/caf\xc3\xa9", "ssh://h/r"}) {
    // The "+" case holds only because repo_query writes it as %2B; the reader turns a bare "+"
    // into a blank.
    EXPECT_EQ(query_repo(repo_query(folder)), folder);
  }
  struct Case {
    std::string query;
    std::optional<std::string> want;
  };
  // A missing and an empty repo both count as none. The leading "?" is optional, a fragment is cut
  // off, and a broken escape stays as written: "/a+b%2" gives "/a b%2".
  const Case cases[] = {
      {"", std::nullopt},         {"?repo=", std::nullopt},
      {"?other=1", std::nullopt}, {"?x=1&repo=/a+b%2", "/a b%2"},
      {"repo=/r#frag", "/r"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_repo(c.query), c.want) << c.query;
}

// The 64-bit hash of an empty text is its starting value, cbf29ce484222325, and the low 32 bits of
// that give 84222325. Labels depend on the folder's text alone, so the same folder gets the same
// label in a later run.
TEST(Launch, RepoLabelIsTheLowHalfOfFnv1a) {
  EXPECT_EQ(repo_label("/Users/me/code/site"), "repo-fcecf98f");
  // The offset basis of the empty text, without leading zeros otherwise.
  EXPECT_EQ(repo_label(""), "repo-84222325");
  EXPECT_NE(repo_label("/a"), repo_label("/b"));
}

TEST(Launch, DocumentUrlsAreTheFileUrlArguments) {
  testing::TempDir dir;
  // The first entry is a file URL too, but it stands for the program and is skipped. The scheme is
  // matched without regard to case. A URL naming another host is still listed here; file_url_path
  // is where such a host is turned away.
  const std::vector<std::string> argv = {"file:///prog",       "file:///tmp/a%20b", dir.str(),
                                         "FILE://localhost/x", "http://host/y",     "file://h/w"};
  EXPECT_EQ(document_urls(argv),
            (std::vector<std::string>{"file:///tmp/a%20b", "FILE://localhost/x", "file://h/w"}));
  // They are not launch paths (nor remote targets).
  EXPECT_EQ(launch_paths(argv, dir.str()), (std::vector<std::string>{dir.str()}));
}

TEST(Launch, FileUrlsBecomeLocalPaths) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
  };
  // Escapes are decoded, and one that is cut short, as in "/a%2", is kept as typed. The host must
  // be empty or localhost, since another machine's path means nothing on this one.
  const Case cases[] = {
      {"file:///tmp/my%20repo", "/tmp/my repo"},
      {"file://localhost/srv/x", "/srv/x"},
      {"file:///a%2", "/a%2"},
      {"file://otherhost/srv/x", std::nullopt},
      {"file://", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_path(c.url), c.path) << c.url;
}

}  // namespace
}  // namespace corvalent::launch
