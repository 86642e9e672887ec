// ctest-label: git
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "calls.hpp"
#include "corvalent/desktop/folder_watch.hpp"
#include "corvalent/log.hpp"
#include "corvalent/rules.hpp"
#include "corvalent/text.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using testing::call;
using testing::MemoryHandle;
using testing::TempDir;
using testing::TestDb;
using testing::TestRepo;

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::isolate_git();
    state_ = db_.state();
    app_ = std::make_shared<MemoryHandle>();
    app_->set_state(state_);
  }
  void TearDown() override { app_->set_state(nullptr); }

  Json ok(const std::string& name, Json args) {
    auto out = call(app_, name, std::move(args));
    EXPECT_TRUE(out.ok) << name << ": " << out.json;
    return out.value;
  }
  Json error(const std::string& name, Json args) {
    auto out = call(app_, name, std::move(args));
    EXPECT_FALSE(out.ok) << name << ": " << out.json;
    return out.value;
  }

  TestDb db_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<MemoryHandle> app_;
};

Json error_record(const std::string& code, const std::string& message) {
  return Json{{"code", code}, {"message", message}};
}

TEST_F(History, OpenRepoRecordsAndWatchesTheRoot) {
  TempDir dir;
  testing::write_file(dir.path() / "file", "x");
  for (const std::string& path : {(dir.path() / "file").string(), dir.str() + "/missing"}) {
    EXPECT_EQ(error("open_repo", Json{{"path", path}}),
              error_record("invalid", path + " is not a folder."));
  }
  EXPECT_EQ(
      error("open_repo", Json{{"path", dir.str()}}),
      error_record(
          "notARepo",
          dir.str() + " is not inside a Git repository. Open the folder that contains .git."));
  EXPECT_TRUE(ok("recent_repos", Json::object()).empty());
  EXPECT_EQ(state_->watchers().size(), 0u);

  TestRepo r;
  r.commit("one", {{"sub/a.txt", "a\n"}});
  auto opened = call(app_, "open_repo", Json{{"path", r.str() + "/sub"}});
  ASSERT_TRUE(opened.ok) << opened.json;
  EXPECT_TRUE(opened.json.starts_with("{\"path\":\"" + r.str() + "\",\"name\":\"" +
                                      r.path().filename().string() +
                                      "\",\"head\":{\"branch\":\"main\",\"oid\":\""))
      << opened.json;
  auto info = opened.value;
  EXPECT_EQ(info["path"], r.str());
  EXPECT_EQ(info["name"], r.path().filename().string());
  EXPECT_EQ(info["head"]["branch"], "main");
  auto recent = ok("recent_repos", Json::object());
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["path"], r.str());
  EXPECT_EQ(recent[0]["name"], r.path().filename().string());
  EXPECT_TRUE(state_->watchers().contains(r.str()));
  EXPECT_FALSE(state_->watchers().contains(r.str() + "/sub"));

  // repo_info asks for the watch of the text as sent before resolving it.
  const std::string plain = dir.str();
  EXPECT_EQ(error("repo_info", Json{{"repo", plain}})["code"], "notARepo");
  EXPECT_TRUE(state_->watchers().contains(plain));
  EXPECT_EQ(ok("repo_info", Json{{"repo", r.str()}})["path"], r.str());
}

// A "git" first on PATH that writes each run's arguments, one run a line,
// until it goes.
class RecordedGit {
 public:
  RecordedGit() : log_(bin_.str() + "/log"), path_(std::getenv("PATH")) {
    const std::string real = testing::git_on_path();
    EXPECT_FALSE(real.empty());
    const std::string wrapper =
        bin_.file("git", "#!/bin/sh\necho \"$*\" >> " + log_ + "\nexec " + real + " \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    ::setenv("PATH", (bin_.str() + ":" + path_).c_str(), 1);
  }
  ~RecordedGit() { ::setenv("PATH", path_.c_str(), 1); }
  RecordedGit(const RecordedGit&) = delete;
  RecordedGit& operator=(const RecordedGit&) = delete;

  std::vector<std::string> runs() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The runs of `command` (the options git is given before it aside),
  // whole or followed by more arguments.
  std::size_t count(std::string_view command) const {
    std::size_t n = 0;
    for (const auto& line : runs()) {
      auto at = line.find(command);
      n += at != std::string::npos && (at == 0 || line[at - 1] == ' ') &&
           (at + command.size() == line.size() || line[at + command.size()] == ' ');
    }
    return n;
  }

 private:
  TempDir bin_;
  std::string log_;
  std::string path_;
};

// An open resolves the repository once: the commands after it (by the path
// the open reported, as the page sends them) take the state's resolution,
// the worktree list's own row included.
TEST_F(History, AnOpenResolvesTheRepositoryOnce) {
  TestRepo r;
  r.commit("one", {{"sub/a.txt", "a\n"}});
  RecordedGit git;
  auto info = ok("open_repo", Json{{"path", r.str() + "/sub"}});
  const std::string repo = info["path"];
  EXPECT_EQ(ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 10}})["total"], 1);
  EXPECT_EQ(ok("worktrees", Json{{"repo", repo}, {"detail", true}}).size(), 1u);
  (void)ok("status", Json{{"repo", repo}});
  EXPECT_GT(git.runs().size(), 0u);
  EXPECT_EQ(git.count("rev-parse --show-toplevel"), 1u);
}

// An open of a work tree's top reads HEAD and the remotes while git resolves
// it: a git that holds the resolution until both have started lets it go.
TEST_F(History, AnOpenOfATopReadsItsFactsWhileItResolves) {
  TestRepo r;
  r.commit("one", {{"a.txt", "a\n"}});
  r.git({"remote", "add", "origin", "/srv/one.git"});
  TempDir bin;
  const std::string d = bin.str();
  const std::string wrapper =
      bin.file("git",
               "#!/bin/sh\ncase \"$*\" in\n"
               "  *'rev-parse --show-toplevel'*) i=0\n"
               "    while [ ! -e " +
                   d + "/status ] || [ ! -e " + d +
                   "/remote ]; do\n"
                   "      i=$((i + 1)); [ $i -gt 6000 ] && break; sleep 0.01; done\n"
                   "    if [ -e " +
                   d + "/status ] && [ -e " + d + "/remote ]; then echo beside > " + d +
                   "/seen; else echo alone > " + d +
                   "/seen; fi ;;\n"
                   "  *'status --porcelain=v2 --branch -z --untracked-files=no'*) touch " +
                   d +
                   "/status ;;\n"
                   "  *'remote -v'*) touch " +
                   d +
                   "/remote ;;\n"
                   "esac\nexec " +
                   testing::git_on_path() + " \"$@\"\n");
  ::chmod(wrapper.c_str(), 0755);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (d + ":" + path).c_str(), 1);
  auto info = ok("open_repo", Json{{"path", r.str()}});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(testing::read_file(bin.path() / "seen"), "beside\n");
  EXPECT_EQ(info["path"], r.str());
  EXPECT_EQ(info["head"]["branch"], "main");
  EXPECT_EQ(info["remotes"], Json::array({"origin"}));
  EXPECT_TRUE(state_->watchers().contains(r.str()));
}

// A `.git` that is no git directory doesn't make its folder a top: what was
// read there is dropped, the folder isn't watched, and the open reports the
// repository around it, or none.
TEST_F(History, AnOpenOfAFolderWithAnEmptyGitFolderReportsWhatGitResolves) {
  TestRepo r;
  r.commit("one", {{"sub/a.txt", "a\n"}});
  fs::create_directories(r.path() / "sub" / ".git");
  auto info = ok("open_repo", Json{{"path", r.str() + "/sub"}});
  EXPECT_EQ(info["path"], r.str());
  EXPECT_EQ(info["head"]["branch"], "main");
  EXPECT_TRUE(state_->watchers().contains(r.str()));
  EXPECT_FALSE(state_->watchers().contains(r.str() + "/sub"));
  EXPECT_EQ(ok("repo_info", Json{{"repo", r.str()}})["path"], r.str());

  TempDir plain;
  fs::create_directories(plain.path() / ".git");
  EXPECT_EQ(error("open_repo", Json{{"path", plain.str()}})["code"], "notARepo");
  EXPECT_FALSE(state_->watchers().contains(plain.str()));
}

// The reads of an open and its first refresh as the page sends them: the
// whole status once (the detailed worktree list leaves the open worktree's
// to the page), and HEAD and its branch taken from the ref listing that
// marks them while HEAD is on a branch. The labels and the signature still
// follow HEAD: a branch switch or a detached HEAD at the same commit is a
// new signature.
TEST_F(History, AnOpenReadsTheStatusOnceAndHeadFromTheListings) {
  struct Case {
    const char* name;
    std::vector<std::string> checkout;  // after the commits; none: on main
    std::size_t head_reads;             // rev-parse HEAD and symbolic-ref HEAD
    const char* current;                // the label marked current at HEAD
  };
  for (const Case& k :
       {Case{"on main", {}, 0, "main"}, Case{"on a new branch", {"-b", "dev"}, 0, "dev"},
        // HEAD on no branch: the history's ref listing reads it apart (the
        // commit detail takes its labels from the history).
        Case{"detached", {"--detach"}, 2, "HEAD"}}) {
    SCOPED_TRACE(k.name);
    TestRepo r;
    r.commit("one", {{"a.txt", "a\n"}});
    const std::string oid = r.commit("two", {{"a.txt", "b\n"}});
    const auto before = log::signature(testing::handle(r));
    if (!k.checkout.empty()) {
      std::vector<std::string> args{"checkout", "-q"};
      args.insert(args.end(), k.checkout.begin(), k.checkout.end());
      r.git(args);
    }
    ASSERT_TRUE(before);
    if (!k.checkout.empty()) {
      EXPECT_NE(*log::signature(testing::handle(r)), *before);
    }
    r.write("new.txt", "x\n");

    RecordedGit git;
    auto info = ok("open_repo", Json{{"path", r.str()}});
    const std::string repo = info["path"];
    auto page = ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 10}});
    ASSERT_EQ(page["rows"].size(), 2u);
    (void)ok("commit_detail", Json{{"repo", repo}, {"oid", oid}});
    (void)ok("status", Json{{"repo", repo}});
    (void)ok("status_counts", Json{{"repo", repo}});
    auto list = ok("worktrees", Json{{"repo", repo}, {"detail", true}, {"ownStatus", false}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["changes"], 0);

    EXPECT_EQ(git.count("status --porcelain=v2 --branch -z --untracked-files=all"), 1u);
    EXPECT_EQ(git.count("rev-parse -q --verify HEAD") + git.count("symbolic-ref -q HEAD"),
              k.head_reads);
    const auto& refs = page["rows"][0]["refs"];
    ASSERT_FALSE(refs.empty());
    EXPECT_EQ(refs[0]["name"], k.current);
    EXPECT_EQ(refs[0]["current"], true);
  }
  // With its own status the list counts the open worktree's changes itself.
  TestRepo r;
  r.commit("one", {{"a.txt", "a\n"}});
  r.write("new.txt", "x\n");
  auto list = ok("worktrees", Json{{"repo", r.str()}, {"detail", true}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["changes"], 1);
}

// The remotes of an open and of a refresh: one `git remote -v` gives the
// summary's names, the workspace match's URLs and the identity check's; a
// change event or a command that may have changed the repository lists them
// again, and shows a remote changed outside. (A command that starts a watch
// comes last in a round or first: its first walk ends with an event, which
// drops a listing begun before the watch.)
TEST_F(History, AnOpenAndARefreshListTheRemotesOnce) {
  TestRepo r;
  r.commit("one", {{"sub/a.txt", "a\n"}});
  r.git({"remote", "add", "origin", "ssh://work.example/team/one.git"});
  auto work = state_->store().save_workspace_within(
      rules::Workspace{.name = "Work", .rules = {{rules::RuleKind::Host, "work.example"}}});
  ASSERT_TRUE(work);
  const std::string repo = r.str();

  // The open (which starts the watch before it lists), then the window's
  // workspace match and the page's identity check.
  RecordedGit git;
  auto info = ok("open_repo", Json{{"path", r.str() + "/sub"}});
  EXPECT_EQ(info["path"], repo);
  EXPECT_EQ(info["remotes"], Json::array({"origin"}));
  EXPECT_EQ(ok("workspace_for", Json{{"repo", r.str() + "/sub"}})["id"], work->id);
  (void)ok("identity_check", Json{{"repo", repo}});
  EXPECT_EQ(git.count("remote -v"), 1u);
  EXPECT_EQ(git.count("remote"), 1u);  // that one: no plain `git remote`
  state_->watchers().remove(repo);

  // A refresh: the watcher's event for the repository, then the page's reads
  // (the repository's summary, which starts the watch again, first).
  r.git({"remote", "add", "backup", "/srv/backup"});
  state_->changed(repo);
  EXPECT_EQ(ok("repo_info", Json{{"repo", repo}})["remotes"], Json::array({"backup", "origin"}));
  (void)ok("identity_check", Json{{"repo", repo}});
  EXPECT_EQ(git.count("remote -v"), 2u);
  state_->watchers().remove(repo);

  // A command that may have changed the repository drops the listing too.
  r.git({"remote", "remove", "origin"});
  (void)ok("create_branch", Json{{"repo", repo}, {"name", "topic"}, {"checkout", false}});
  EXPECT_EQ(ok("repo_info", Json{{"repo", repo}})["remotes"], Json::array({"backup"}));
  EXPECT_EQ(ok("workspace_for", Json{{"repo", repo}}), nullptr);
  EXPECT_EQ(git.count("remote -v"), 3u);
}

// The reads of an open and of a refresh that show refs (the history's
// labels, the branches, the tags, the worktree list) share one listing of
// every ref. A ref changed outside shows at the reads after the watcher's
// event, and one the program changes at the reads after its command.
TEST_F(History, AnOpenAndARefreshListTheRefsOnce) {
  TestRepo r;
  const std::string one = r.commit("one", {{"a.txt", "a\n"}});
  const std::string repo = r.str();
  // What the reads show: the first row's labels, the branches, the tags.
  auto shown = [&] {
    std::string out;
    auto page = ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 10}});
    for (const auto& l : page["rows"][0]["refs"]) out += l["name"].get<std::string>() + " ";
    out += "|";
    for (const auto& b : ok("branches", Json{{"repo", repo}})) {
      out += " " + b["name"].get<std::string>();
    }
    out += " |";
    for (const auto& t : ok("tags", Json{{"repo", repo}}))
      out += " " + t["name"].get<std::string>();
    EXPECT_EQ(ok("worktrees", Json{{"repo", repo}, {"detail", false}}).size(), 1u);
    return out;
  };
  {
    RecordedGit git;
    (void)ok("open_repo", Json{{"path", repo}});
    EXPECT_EQ(shown(), "main | main |");
    EXPECT_EQ(git.count("for-each-ref"), 1u);
  }
  auto seen = [&](const char* name) {
    const testing::Event e{name, "\"" + repo + "\""};
    return testing::wait_until(name, [&] {
      const auto events = app_->events();
      return std::find(events.begin(), events.end(), e) != events.end();
    });
  };
  // The watch's walk ends first.
  ASSERT_TRUE(seen("repo-changed"));

  struct Step {
    const char* name;
    std::vector<std::string> git;
    const char* shown;
  };
  for (const Step& step : {
           Step{"a branch", {"branch", "side"}, "main side | main side |"},
           Step{"a tag", {"tag", "v1"}, "main side v1 | main side | v1"},
           Step{"a remote-tracking ref",
                {"update-ref", "refs/remotes/origin/main", one},
                "main side origin/main v1 | main side origin/main | v1"},
           Step{"a deleted branch",
                {"update-ref", "-d", "refs/heads/side"},
                "main origin/main v1 | main origin/main | v1"},
       }) {
    SCOPED_TRACE(step.name);
    app_->clear();
    r.git(step.git);
    ASSERT_TRUE(seen("refs-changed"));
    EXPECT_EQ(shown(), step.shown);
  }
  state_->watchers().remove(repo);

  // As the watcher's event does, a change event lists them once again.
  r.git({"tag", "v2"});
  state_->changed(repo);
  {
    RecordedGit git;
    EXPECT_EQ(shown(), "main origin/main v1 v2 | main origin/main | v1 v2");
    EXPECT_EQ(git.count("for-each-ref"), 1u);
  }
  // A command that may have changed the refs drops the listing.
  (void)ok("create_branch", Json{{"repo", repo}, {"name", "topic"}, {"checkout", false}});
  {
    RecordedGit git;
    EXPECT_EQ(shown(), "main topic origin/main v1 v2 | main topic origin/main | v1 v2");
    EXPECT_EQ(git.count("for-each-ref"), 1u);
  }
  // A branch's distance from its upstream is a walk of the history per
  // branch: the history never waits for it, only the branches read it.
  r.git({"branch", "-q", "--set-upstream-to=main", "topic"});
  r.commit("two", {{"a.txt", "b\n"}});
  state_->changed(repo);
  {
    RecordedGit git;
    auto counted = [&] {
      std::size_t n = 0;
      for (const auto& run : git.runs()) n += run.find("upstream:track") != std::string::npos;
      return n;
    };
    auto page = ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 10}});
    EXPECT_EQ(page["total"], 2);
    EXPECT_EQ(counted(), 0u);
    for (const auto& b : ok("branches", Json{{"repo", repo}})) {
      if (b["name"] == "topic") {
        EXPECT_EQ(b["behind"], 1);
      }
    }
    EXPECT_EQ(counted(), 1u);
    EXPECT_EQ(git.count("for-each-ref"), 2u);
  }
}

// A commit's detail takes its labels from the loaded history while that is
// fresh, listing no refs of its own; after a change event the refs are read
// again and a branch made outside shows.
TEST_F(History, ACommitsDetailTakesItsLabelsFromAFreshHistory) {
  TestRepo r;
  const std::string oid = r.commit("one", {{"a.txt", "a\n"}});
  const std::string repo = r.str();
  (void)ok("open_repo", Json{{"path", repo}});
  ASSERT_EQ(ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 10}})["total"], 1);
  auto names = [](const Json& detail) {
    std::vector<std::string> out;
    for (const auto& l : detail["refs"]) out.push_back(l["name"]);
    return out;
  };
  {
    RecordedGit git;
    auto detail = ok("commit_detail", Json{{"repo", repo}, {"oid", oid}});
    EXPECT_EQ(names(detail), std::vector<std::string>{"main"});
    EXPECT_EQ(detail["refs"][0]["current"], true);
    EXPECT_EQ(git.count("for-each-ref"), 0u);
  }
  r.git({"branch", "side"});
  state_->changed(repo);
  RecordedGit git;
  EXPECT_EQ(names(ok("commit_detail", Json{{"repo", repo}, {"oid", oid}})),
            (std::vector<std::string>{"main", "side"}));
  EXPECT_EQ(git.count("for-each-ref"), 1u);
}

// What the watcher tells of a change made outside decides what the page
// reads again. A work-tree file or the index is a change of the work tree,
// whose reads (the status and its counts) list no ref and read no remote or
// configuration; a commit or a remote added is a change of the repository,
// after which the history, HEAD and the remotes read show it.
TEST_F(History, AChangeOutsideTellsWhatItCanHaveChanged) {
  TestRepo r;
  r.commit("one", {{"a.txt", "a\n"}});
  const std::string repo = r.str();
  (void)ok("open_repo", Json{{"path", repo}});
  ASSERT_EQ(ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 10}})["total"], 1);
  const testing::Event repo_changed{"repo-changed", "\"" + repo + "\""};
  auto tree_changed = [&](bool index) {
    return testing::Event{"work-tree-changed", "{\"location\":\"" + repo + "\",\"index\":" +
                                                   (index ? "true" : "false") + "}"};
  };
  auto seen = [&](const testing::Event& e) {
    return testing::wait_until(e.name + " " + e.payload, [&] {
      const auto events = app_->events();
      return std::find(events.begin(), events.end(), e) != events.end();
    });
  };
  // The watch's walk ends first.
  ASSERT_TRUE(seen(repo_changed));

  struct Step {
    const char* name;
    std::function<void()> change;
    bool index;
  };
  for (const Step& step : {Step{"a file written", [&] { r.write("b.txt", "b\n"); }, false},
                           Step{"a file added",
                                [&] {
                                  r.git({"add", "b.txt"});
                                },
                                true}}) {
    SCOPED_TRACE(step.name);
    app_->clear();
    step.change();
    ASSERT_TRUE(seen(tree_changed(step.index)));
    RecordedGit git;
    auto status = ok("status", Json{{"repo", repo}});
    EXPECT_EQ(status["paths"], Json::array({"b.txt"}));
    EXPECT_EQ(status["sides"], step.index ? "s" : "u");
    (void)ok("status_counts", Json{{"repo", repo}});
    for (const auto& run : git.runs()) {
      for (const char* read : {" for-each-ref", " remote", " config", " symbolic-ref", " stash",
                               " worktree", " log "}) {
        EXPECT_EQ(run.find(read), std::string::npos) << run;
      }
    }
  }

  // A commit moves refs and HEAD, never the configuration: the refresh for
  // it reads the history, HEAD, the refs and the status, and neither the
  // identity nor the remotes.
  const testing::Event refs_changed{"refs-changed", "\"" + repo + "\""};
  app_->clear();
  r.git({"commit", "-q", "-m", "two"});
  const std::string two = r.head();
  ASSERT_TRUE(seen(refs_changed));
  {
    RecordedGit git;
    auto page = ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 10}});
    EXPECT_EQ(page["total"], 2);
    EXPECT_EQ(page["rows"][0]["oid"], two);
    EXPECT_EQ(ok("repo_head", Json{{"repo", repo}})["oid"], two);
    EXPECT_EQ(ok("branches", Json{{"repo", repo}})[0]["oid"], two);
    EXPECT_TRUE(ok("status", Json{{"repo", repo}})["paths"].empty());
    for (const auto& run : git.runs()) {
      EXPECT_EQ(run.find(" remote"), std::string::npos) << run;
      EXPECT_EQ(run.find("user\\."), std::string::npos) << run;
    }
  }
  auto events = app_->events();
  EXPECT_EQ(std::find(events.begin(), events.end(), repo_changed), events.end());

  // A change of the configuration reaches everything: the identity and the
  // remotes are read again.
  struct Config {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> check;
  };
  for (const Config& step :
       {Config{"a name set",
               {"config", "user.name", "Someone Else"},
               [&] {
                 EXPECT_EQ(ok("identity_check", Json{{"repo", repo}})["current"]["name"],
                           "Someone Else");
               }},
        Config{
            "a remote added", {"remote", "add", "origin", "/srv/origin"}, [&] {
              EXPECT_EQ(ok("repo_info", Json{{"repo", repo}})["remotes"], Json::array({"origin"}));
            }}}) {
    SCOPED_TRACE(step.name);
    app_->clear();
    r.git(step.args);
    ASSERT_TRUE(seen(repo_changed));
    step.check();
  }
}

// An open that starts the repository's watch lists the remotes once: the
// watch's first event, at the end of its walk, drops no listing begun after
// the git folder was watched, which saw a remote added while the walk went
// on. A listing begun before the watch is dropped by that event: a remote
// added before the watch was in place shows after it.
TEST_F(History, AWatchsFirstEventKeepsTheListingMadeAfterItStarted) {
  TestRepo r;
  r.commit("one");
  r.git({"remote", "add", "origin", "/srv/one"});
  const std::string repo = r.str();
  std::mutex mu;
  std::condition_variable cv;
  bool added = false, released = false;
  watch::set_walk_hook([&](const std::string&) {
    r.git({"remote", "add", "backup", "/srv/backup"});
    std::unique_lock lock(mu);
    added = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  struct Unhook {
    ~Unhook() { watch::set_walk_hook(nullptr); }
  } unhook;
  auto release = [&] {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  };

  RecordedGit git;
  state_->watchers().watch(app_, repo);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::scaled(testing::kWaitLimit), [&] { return added; }));
  }
  const Json both = Json::array({"backup", "origin"});
  EXPECT_EQ(ok("open_repo", Json{{"path", repo}})["remotes"], both);
  release();
  ASSERT_TRUE(app_->wait_for(1));
  EXPECT_EQ(app_->events().front().name, "repo-changed");
  EXPECT_EQ(ok("repo_info", Json{{"repo", repo}})["remotes"], both);
  (void)ok("identity_check", Json{{"repo", repo}});
  EXPECT_EQ(git.count("remote -v"), 1u);
  state_->watchers().remove(repo);
  watch::set_walk_hook(nullptr);
  app_->clear();

  // Listed before the watch: the remote added then shows once it has walked.
  TestRepo other;
  other.commit("one");
  other.git({"remote", "add", "origin", "/srv/one"});
  EXPECT_EQ(ok("workspace_for", Json{{"repo", other.str()}}), nullptr);
  other.git({"remote", "add", "backup", "/srv/backup"});
  state_->watchers().watch(app_, other.str());
  ASSERT_TRUE(app_->wait_for(1));
  EXPECT_EQ(ok("repo_info", Json{{"repo", other.str()}})["remotes"], both);
  state_->watchers().remove(other.str());
}

TEST_F(History, LogPagesRowsAndSearch) {
  TestRepo r;
  // 2100 commits, made in one go.
  std::string stream;
  for (int i = 1; i <= 2100; ++i) {
    std::string msg = "commit " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\ncommitter C <c@x> " + std::to_string(1700000000 + i) +
              " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg;
    if (i == 7) stream += "M 644 inline f.txt\ndata 2\nx\n";
    stream += "\n";
  }
  r.git({"fast-import", "--quiet"}, stream);
  r.git({"reset", "-q", "--hard"});
  const Json repo = r.str();

  auto page = ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 5000}});
  EXPECT_EQ(page["total"], 2100);
  EXPECT_EQ(page["offset"], 0);
  EXPECT_EQ(page["rows"].size(), 2000u);
  EXPECT_EQ(page["rows"][0]["summary"], "commit 2100");
  auto none = ok("log_page", Json{{"repo", repo}, {"offset", 5}, {"limit", 0}});
  EXPECT_EQ(none["rows"], Json::array());
  EXPECT_EQ(none["total"], 2100);
  auto past = ok("log_page", Json{{"repo", repo}, {"offset", 9999}, {"limit", 10}});
  EXPECT_EQ(past["rows"], Json::array());
  EXPECT_EQ(past["offset"], 2100);
  auto huge = ok("log_page", Json{{"repo", repo}, {"offset", UINT64_MAX}, {"limit", UINT64_MAX}});
  EXPECT_EQ(huge["offset"], 2100);

  EXPECT_EQ(ok("log_row_of", Json{{"repo", repo}, {"rev", "HEAD~3"}}), 3);
  EXPECT_EQ(ok("log_row_of", Json{{"repo", repo}, {"rev", "nothing"}}), nullptr);

  auto all =
      ok("log_search", Json{{"repo", repo}, {"filter", Json{{"text", "  "}, {"author", nullptr}}}});
  EXPECT_EQ(all.size(), 2100u);
  EXPECT_EQ(all[2099], 2099);
  EXPECT_EQ(ok("log_search", Json{{"repo", repo}, {"filter", Json::array({"commit 2099"})}}),
            Json::array({1}));

  auto history = ok("file_history", Json{{"repo", repo}, {"path", "f.txt"}, {"limit", 0}});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["summary"], "commit 7");
  EXPECT_EQ(history[0]["kind"], "added");
}

// Alive and not a zombie (a killed grandchild may wait for a reaper).
bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) != "Z";
}

// A newer search of a window stops the git of the one it replaces, and only
// that window's. A "git" first on PATH holds a search for "hold…": it notes
// its own process and a child it waits on, so that the test sees the whole
// run go; every other run goes to the real git.
TEST_F(History, ANewerSearchOfAWindowStopsTheOlderOnesGit) {
  const std::string real = testing::git_on_path();
  ASSERT_FALSE(real.empty());
  TempDir bin;
  const std::string wrapper = bin.file(
      "git",
      "#!/bin/sh\nfor a in \"$@\"; do\n  case \"$a\" in --grep=hold*)\n    sleep 600 &\n"
      "    echo \"$$ $!\" > " +
          bin.str() + "/held-$$.tmp\n    mv " + bin.str() + "/held-$$.tmp " + bin.str() +
          "/held-${a#--grep=}\n    wait\n    exit 1;;\n  esac\ndone\nexec " + real + " \"$@\"\n");
  ::chmod(wrapper.c_str(), 0755);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.str() + ":" + path).c_str(), 1);

  TestRepo r;
  r.commit("Fix a memory leak", {{"a.txt", "a\n"}});
  r.commit("Other work", {{"b.txt", "b\n"}});
  const Json repo = r.str();
  EXPECT_EQ(ok("log_page", Json{{"repo", repo}, {"offset", 0}, {"limit", 10}})["total"], 2);

  auto start = [&](const std::string& window, const std::string& text) {
    auto reply = std::make_shared<testing::MemoryReply>();
    commands::Request req{.name = "log_search",
                          .args = Json{{"repo", repo}, {"filter", Json{{"text", text}}}},
                          .window = window,
                          .app = app_,
                          .reply = reply};
    EXPECT_TRUE(commands::invoke_handler(req));
    return reply;
  };
  // The two processes of a held search, once it runs.
  auto held = [&](const std::string& text) {
    const auto file = bin.path() / ("held-" + text);
    EXPECT_TRUE(testing::wait_until("the held search's git", [&] { return fs::exists(file); }));
    std::istringstream in(testing::read_file(file));
    pid_t shell = 0, child = 0;
    in >> shell >> child;
    return std::pair{shell, child};
  };
  auto gone = [&](std::pair<pid_t, pid_t> run) {
    return testing::wait_until("the held git gone", [&] {
      return !process_alive(run.first) && !process_alive(run.second);
    });
  };

  const auto kReplyLimit =
      std::chrono::duration_cast<std::chrono::seconds>(testing::scaled(testing::kWaitLimit));
  auto first = start("main", "hold-main");
  auto elsewhere = start("other", "hold-other");
  const auto first_run = held("hold-main");
  const auto elsewhere_run = held("hold-other");

  auto second = start("main", "memory leak");
  auto replaced = first->wait(kReplyLimit);
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(replaced->first);
  EXPECT_EQ(Json::parse(replaced->second),
            error_record("invalid", "A newer search replaced this one."));
  EXPECT_TRUE(gone(first_run));
  auto found = second->wait(kReplyLimit);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->first) << found->second;
  EXPECT_EQ(Json::parse(found->second), Json::array({1}));
  EXPECT_EQ(first->times(), 1);

  // The other window's search went on meanwhile, until its own next one.
  EXPECT_FALSE(elsewhere->settled());
  EXPECT_TRUE(process_alive(elsewhere_run.first));
  EXPECT_TRUE(process_alive(elsewhere_run.second));
  auto next = start("other", "work");
  auto ended = elsewhere->wait(kReplyLimit);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->first);
  EXPECT_TRUE(gone(elsewhere_run));
  auto answered = next->wait(kReplyLimit);
  ASSERT_TRUE(answered);
  EXPECT_EQ(Json::parse(answered->second), Json::array({0}));

  // Ending a window's search (its find bar closed) stops that search's git,
  // and no other window's.
  auto closing = start("other", "hold-closing");
  const auto closing_run = held("hold-closing");
  auto end_search = [&](const std::string& window) {
    auto reply = std::make_shared<testing::MemoryReply>();
    commands::Request req{.name = "log_search_end",
                          .args = Json::object(),
                          .window = window,
                          .app = app_,
                          .reply = reply};
    EXPECT_TRUE(commands::invoke_handler(req));
    auto r = reply->wait(kReplyLimit);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first) << r->second;
  };
  end_search("main");
  EXPECT_FALSE(closing->settled());
  EXPECT_TRUE(process_alive(closing_run.first));
  end_search("other");
  auto stopped = closing->wait(kReplyLimit);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->first);
  EXPECT_TRUE(gone(closing_run));
  ::setenv("PATH", path.c_str(), 1);
}

// Whether a commit is already in a revision's history, as the commit menu
// asks before offering to merge or pick it.
TEST_F(History, IsAncestorTellsWhatARevisionAlreadyHolds) {
  TestRepo r;
  const std::string first = r.commit("first", {{"a.txt", "a\n"}});
  const std::string second = r.commit("second", {{"a.txt", "b\n"}});
  r.git({"switch", "-q", "-c", "side", first});
  const std::string side = r.commit("side", {{"s.txt", "s\n"}});
  r.git({"switch", "-q", "main"});
  const Json repo = r.str();
  const struct {
    std::string oid, rev;
    bool want;
  } cases[] = {
      {first, "HEAD", true}, {second, "HEAD", true},  {side, "HEAD", false},
      {first, "side", true}, {second, "side", false}, {side, "side", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("is_ancestor", Json{{"repo", repo}, {"oid", c.oid}, {"rev", c.rev}}), c.want)
        << c.oid << " in " << c.rev;
  }
  EXPECT_EQ(error("is_ancestor", Json{{"repo", repo}, {"oid", "-side"}, {"rev", "HEAD"}})["code"],
            "invalid");
  // An unknown commit is git's failure, not a plain no.
  const Json unknown = {{"repo", repo}, {"oid", std::string(40, 'e')}, {"rev", "HEAD"}};
  EXPECT_EQ(error("is_ancestor", unknown),
            error_record("git", "Not a valid commit name " + std::string(40, 'e')));
}

TEST_F(History, BlameAndCommitReads) {
  TestRepo r;
  auto first = r.commit("one", {{"a.txt", "1\n2\n"}, {"b.txt", "b\n"}});
  auto second = r.commit("two", {{"a.txt", "1\n2\n3\n"}});
  r.write("a.txt", "changed\n");
  const Json repo = r.str();

  // git stamps uncommitted lines with the time of the run, and two runs may
  // fall in different seconds: those times are left out of the comparison.
  auto untimed = [](Json blame) {
    for (auto& c : blame["commits"]) {
      if (c["oid"] == std::string(40, '0')) c.erase("time");
    }
    return blame;
  };
  auto work = ok("blame", Json{{"repo", repo}, {"path", "a.txt"}});
  EXPECT_EQ(untimed(work),
            untimed(ok("blame", Json{{"repo", repo}, {"path", "a.txt"}, {"rev", nullptr}})));
  EXPECT_EQ(work["rev"], nullptr);
  auto at = ok("blame", Json{{"repo", repo}, {"path", "a.txt"}, {"rev", "HEAD"}});
  EXPECT_EQ(at["rev"], "HEAD");
  ASSERT_EQ(at["lines"].size(), 3u);
  EXPECT_EQ(at["commits"][at["lines"][2]["commit"].get<std::size_t>()]["oid"], second);

  auto detail = ok("commit_detail", Json{{"repo", repo}, {"oid", second}});
  EXPECT_EQ(detail["oid"], second);
  EXPECT_EQ(detail["parents"], Json::array({first}));
  EXPECT_EQ(detail["signature"], nullptr);
  ASSERT_EQ(detail["files"].size(), 1u);
  EXPECT_EQ(detail["files"][0]["path"], "a.txt");
  EXPECT_EQ(error("commit_detail", Json{{"repo", repo}, {"oid", "0000000"}})["code"], "git");

  auto untouched =
      call(app_, "commit_file_diff", Json{{"repo", repo}, {"oid", second}, {"path", "b.txt"}});
  EXPECT_EQ(
      untouched.json,
      R"({"path":"b.txt","oldPath":null,"kind":"modified","binary":false,"additions":0,"deletions":0,"hunks":[],"truncated":false})");
  auto changed = ok("commit_file_diff", Json{{"repo", repo}, {"oid", second}, {"path", "a.txt"}});
  EXPECT_EQ(changed["additions"], 1);
  EXPECT_EQ(changed["hunks"][0]["lines"].back()["kind"], "add");

  // A repository that does not resolve ends the call before the body.
  EXPECT_EQ(error("blame", Json{{"repo", r.str() + "/nothing"}, {"path", "a.txt"}})["code"],
            "invalid");
}

}  // namespace
}  // namespace corvalent
