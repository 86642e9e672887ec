// ctest-label: git
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "calls.hpp"
#include "corvalent/stage.hpp"
#include "corvalent/text.hpp"
#include "raw_db.hpp"
#include "repo_commands.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::TempDir;

// The rows of a status list (its columns side by side), one object each as
// the page makes them: "pathRaw" and "oldPathRaw" only where they are sent.
Json status_rows(const Json& list) {
  static const std::map<char, std::string> kinds = {
      {'M', "modified"},  {'A', "added"},      {'D', "deleted"},   {'R', "renamed"},
      {'?', "untracked"}, {'U', "conflicted"}, {'T', "typechange"}};
  Json rows = Json::array();
  const std::string k = list["kinds"];
  const std::string s = list["sides"];
  for (std::size_t i = 0; i < list["paths"].size(); ++i) {
    const std::string at = std::to_string(i);
    Json row{{"path", list["paths"][i]},
             {"oldPath", list["oldPaths"].value(at, Json(nullptr))},
             {"kind", kinds.at(k.at(i))},
             {"side", s.at(i) == 's' ? "staged" : "unstaged"},
             {"additions", list["additions"].is_null() ? Json(nullptr) : list["additions"][i]},
             {"deletions", list["deletions"].is_null() ? Json(nullptr) : list["deletions"][i]}};
    if (list["pathRaws"].contains(at)) row["pathRaw"] = list["pathRaws"][at];
    if (list["oldPathRaws"].contains(at)) row["oldPathRaw"] = list["oldPathRaws"][at];
    rows.push_back(std::move(row));
  }
  return rows;
}

class WorkingTree : public testing::RepoCommands {
 protected:
  void SetUp() override {
    RepoCommands::SetUp();
    r_.commit("one", {{"a.txt", lines(1, 30)}});
  }

  static std::string lines(int from, int to, const std::string& prefix = "line ") {
    std::string s;
    for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\n";
    return s;
  }

  std::string staged() { return r_.git({"diff", "--cached"}); }
};

TEST_F(WorkingTree, StatusDiffAndStagingByFile) {
  r_.write("a.txt", lines(1, 29) + "changed\n");
  r_.write("new.txt", "n\n");
  // The list comes without its line counts; the counts come in a call of their own.
  auto status = run("status", Json::object());
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.json,
            R"({"paths":["a.txt","new.txt"],"kinds":"M?","sides":"uu","oldPaths":{},"pathRaws":{},)"
            R"("oldPathRaws":{},"additions":null,"deletions":null})");
  auto counted = run("status_counts", Json::object());
  ASSERT_TRUE(counted.ok);
  EXPECT_EQ(counted.json,
            R"({"paths":["a.txt","new.txt"],"kinds":"M?","sides":"uu","oldPaths":{},"pathRaws":{},)"
            R"("oldPathRaws":{},"additions":[1,1],"deletions":[1,0]})");

  auto untracked = ok("file_diff", Json{{"path", "new.txt"}, {"side", "unstaged"}});
  EXPECT_EQ(untracked["kind"], "untracked");
  auto not_listed = ok("file_diff", Json{{"path", "a.txt"}, {"side", Json{{"staged", nullptr}}}});
  EXPECT_EQ(not_listed["kind"], "modified");
  EXPECT_EQ(not_listed["hunks"], Json::array());

  EXPECT_EQ(ok("stage_files", Json{{"paths", Json::array()}}), nullptr);
  EXPECT_EQ(staged(), "");
  EXPECT_EQ(ok("stage_files", Json{{"paths", Json::array({"a.txt", "new.txt"})}}), nullptr);
  EXPECT_EQ(status_rows(ok("status", Json::object())).size(), 2u);
  EXPECT_EQ(status_rows(ok("status", Json::object()))[0]["side"], "staged");
  EXPECT_EQ(ok("unstage_files", Json{{"paths", Json::array({"new.txt"})}}), nullptr);
  EXPECT_EQ(r_.git({"diff", "--cached", "--name-only"}), "a.txt\n");
}

TEST_F(WorkingTree, CountsAreOfTheRowsTheLastListGave) {
  r_.write("a.txt", lines(1, 29) + "changed\n");
  auto listed = status_rows(ok("status", Json::object()));
  ASSERT_EQ(listed.size(), 1u);
  // Changed after the list: the counts that follow it are of its rows, read
  // afresh; a file it did not have comes with the next list.
  r_.write("a.txt", lines(1, 28) + "changed\nagain\n");
  r_.write("later.txt", "l\n");
  auto counted = status_rows(ok("status_counts", Json::object()));
  ASSERT_EQ(counted.size(), 1u) << counted;
  EXPECT_EQ(counted[0]["path"], "a.txt");
  EXPECT_EQ(counted[0]["additions"], 2);
  EXPECT_EQ(counted[0]["deletions"], 2);
  // With no list before it, the counts call reads the status itself.
  auto again = status_rows(ok("status_counts", Json::object()));
  ASSERT_EQ(again.size(), 2u) << again;
  EXPECT_EQ(again[1]["path"], "later.txt");
  EXPECT_EQ(again[1]["additions"], 1);
}

TEST_F(WorkingTree, HunksAreStagedByIndexAndAnExpectedHeaderMustStillMatch) {
  // Two hunks far apart.
  r_.write("a.txt", "first\n" + lines(2, 29) + "last\n");
  auto diff = ok("file_diff", Json{{"path", "a.txt"}, {"side", "unstaged"}});
  ASSERT_EQ(diff["hunks"].size(), 2u);
  const std::string second = diff["hunks"][1]["header"];

  EXPECT_EQ(
      error("stage_hunk", Json{{"path", "a.txt"}, {"hunk", 5}}),
      (Json{{"code", "invalid"}, {"message", "That change has moved. Refresh and try again."}}));

  // The file changes after the page showed it: the hunk at index 1 is now
  // another one, and staging it is refused.
  r_.write("a.txt", "first\nline 2\nextra\n" + lines(3, 29) + "last\n");
  EXPECT_EQ(
      error("stage_hunk", Json{{"path", "a.txt"}, {"hunk", 1}, {"expect", second}})["message"],
      "That change has moved. Refresh and try again.");
  EXPECT_EQ(staged(), "");

  r_.write("a.txt", "first\n" + lines(2, 29) + "last\n");
  EXPECT_EQ(ok("stage_hunk", Json{{"path", "a.txt"}, {"hunk", 1}, {"expect", second}}), nullptr);
  EXPECT_NE(staged().find("+last"), std::string::npos);
  EXPECT_EQ(staged().find("+first"), std::string::npos);
  // Without `expect` the index alone decides.
  EXPECT_EQ(ok("stage_hunk", Json{{"path", "a.txt"}, {"hunk", 0}}), nullptr);
  EXPECT_NE(staged().find("+first"), std::string::npos);

  auto on_index = ok("file_diff", Json{{"path", "a.txt"}, {"side", "staged"}});
  ASSERT_EQ(on_index["hunks"].size(), 2u);
  EXPECT_EQ(error("unstage_hunk", Json{{"path", "a.txt"},
                                       {"hunk", 0},
                                       {"expect", on_index["hunks"][1]["header"]}})["message"],
            "That change has moved. Refresh and try again.");
  EXPECT_EQ(ok("unstage_hunk",
               Json{{"path", "a.txt"}, {"hunk", 0}, {"expect", on_index["hunks"][0]["header"]}}),
            nullptr);
  EXPECT_EQ(staged().find("+first"), std::string::npos);
  EXPECT_NE(staged().find("+last"), std::string::npos);
}

TEST_F(WorkingTree, CommitGuardsTheExpectedIdentity) {
  r_.git({"config", "user.name", "Ada"});
  r_.git({"config", "user.email", "ada@home.example"});
  const auto& store = state_->store();
  auto work =
      store.save_identity({.label = "Work", .name = "Ada Work", .email = "ada@work.example"});
  ASSERT_TRUE(work);
  ASSERT_TRUE(store.set_repo_identity(r_.str(), work->id));

  r_.write("a.txt", "x\n");
  r_.git({"add", "a.txt"});
  const Json refused = {
      {"code", "identityMismatch"},
      {"message",
       "This repo expects Work (Ada Work <ada@work.example>), but git would commit as Ada "
       "<ada@home.example>."}};
  const std::string head = r_.head();
  for (const Json& force : {Json(false), Json(nullptr)}) {
    EXPECT_EQ(error("commit", Json{{"message", "m"}, {"amend", false}, {"force", force}}), refused);
  }
  EXPECT_EQ(error("commit", Json{{"message", "m"}, {"amend", false}}), refused);
  EXPECT_EQ(r_.head(), head);

  auto oid = ok("commit", Json{{"message", "forced"}, {"amend", false}, {"force", true}});
  EXPECT_EQ(oid, r_.head());
  EXPECT_NE(r_.head(), head);

  // Without user.name and user.email the refusal says so.
  r_.git({"config", "--unset", "user.name"});
  r_.git({"config", "--unset", "user.email"});
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  EXPECT_EQ(error("commit", Json{{"message", "m"}, {"amend", true}})["message"],
            "This repo expects Work (Ada Work <ada@work.example>), but git would commit as no name "
            "<no email>.");
  unsetenv("GIT_CONFIG_GLOBAL");

  // With no expected identity nothing is refused, and Git's identity is not
  // read: the trace of the commit's git runs has no look-up of it, which
  // that of a guarded commit has.
  TempDir trace;
  auto traced = [&](const Json& args) {
    const auto file = trace.path() / "trace";
    std::filesystem::remove(file);
    setenv("GIT_TRACE", file.c_str(), 1);
    const bool ok = run("commit", args).ok;
    unsetenv("GIT_TRACE");
    const std::string text = testing::read_file(file);
    const bool read = text.find("config --get user.") != std::string::npos ||
                      text.find("(name|email|signingkey)") != std::string::npos;
    return std::pair{ok, read};
  };
  EXPECT_EQ(traced(Json{{"message", "m"}, {"amend", true}}), std::pair(false, true));
  ASSERT_TRUE(store.set_repo_identity(r_.str(), std::nullopt));
  r_.git({"config", "user.name", "Someone"});
  EXPECT_EQ(traced(Json{{"message", ""}, {"amend", true}}), std::pair(true, false));
  EXPECT_EQ(r_.git({"log", "-1", "--format=%s"}), "forced\n");
}

TEST_F(WorkingTree, ACommitDropsTheCachedHistoryOnlyWhenItSucceeds) {
  auto rows = [&] { return ok("log_page", Json{{"offset", 0}, {"limit", 10}})["rows"].size(); };
  EXPECT_EQ(rows(), 1u);
  r_.write("a.txt", "x\n");
  r_.git({"add", "a.txt"});
  EXPECT_TRUE(ok("commit", Json{{"message", "two"}, {"amend", false}}).is_string());
  EXPECT_EQ(rows(), 2u);

  // A commit made outside stays unseen when the command fails...
  r_.commit("outside", {{"b.txt", "b\n"}});
  auto failed = error("commit", Json{{"message", "nothing"}, {"amend", false}});
  EXPECT_EQ(failed["code"], "nothingToCommit");
  EXPECT_EQ(rows(), 2u);
  EXPECT_EQ(error("commit", Json{{"message", "  "}, {"amend", false}})["message"],
            "Write a commit message first.");
  EXPECT_EQ(rows(), 2u);
  // ...and shows once a commit succeeded.
  r_.write("a.txt", "y\n");
  r_.git({"add", "a.txt"});
  EXPECT_TRUE(ok("commit", Json{{"message", "four"}, {"amend", false}}).is_string());
  EXPECT_EQ(rows(), 4u);
}

// An argument longer than the system lets git start with is refused before
// git runs, never taken for a missing git; a commit message of that size goes
// on git's standard input and is committed.
// An earlier run of the program recorded a commit as started and ended
// before git did; git made it. The first open of the repository records its
// Undo entry, and Undo takes it back.
TEST_F(WorkingTree, TheFirstOpenRecordsTheUndoOfACommitGitFinishedAfterTheProgramEnded) {
  const std::string before = testing::trimmed(r_.git({"rev-parse", "HEAD"}));
  std::filesystem::create_directories(r_.path() / ".git/corvalent");
  testing::write_file(r_.path() / ".git/corvalent/pending-commit.json",
                      stage::pending_commit_json({"Commit", before, "main"}));
  r_.write("a.txt", lines(1, 30) + "more\n");
  r_.git({"commit", "-qam", "Made while nobody watched"});

  auto entries = ok("undo_list");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["label"], "Commit");
  EXPECT_EQ(ok("undo", Json{{"id", entries[0]["id"]}}), nullptr);
  EXPECT_EQ(testing::trimmed(r_.git({"rev-parse", "HEAD"})), before);
  EXPECT_EQ(r_.git({"diff", "--cached", "--name-only"}), "a.txt\n");
  EXPECT_EQ(ok("undo_list"), Json::array());
}

TEST_F(WorkingTree, OverlongArgumentsAreRefusedBeforeGitRuns) {
  const std::string big(1000000, 'p');
  r_.write("a.txt", "changed\n");
  struct Case {
    const char* command;
    Json args;
    const char* message;
  };
  const Case cases[] = {
      {"stage_files", Json{{"paths", Json::array({big})}}, "That name is too long."},
      {"unstage_files", Json{{"paths", Json::array({"a.txt", big})}}, "That name is too long."},
      {"file_diff", Json{{"path", big}, {"side", "unstaged"}}, "That name is too long."},
      {"stage_hunk", Json{{"path", big}, {"hunk", 0}}, "That name is too long."},
      {"stage_files", Json{{"paths", Json(std::vector<std::string>(2000, std::string(1000, 'q')))}},
       "That list of names is too long."},
      {"stash_push", Json{{"message", big}}, "That message is too long."},
      {"commit", Json{{"message", std::string(2u << 20, 'm')}, {"amend", false}},
       "That message is too long."},
      {"create_tag",
       Json{{"name", "v1"}, {"target", "HEAD"}, {"message", std::string(2u << 20, 'm')}},
       "That message is too long."},
      {"op_continue", Json{{"message", std::string(2u << 20, 'm')}}, "That message is too long."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command);
    auto e = error(k.command, k.args);
    EXPECT_EQ(e["message"], k.message) << e.dump().substr(0, 300);
  }
  auto branch = error(
      "add_worktree",
      Json{{"opts", Json{{"source", Json{{"kind", "newBranch"}, {"name", big}, {"start", "HEAD"}}},
                         {"path", nullptr},
                         {"runRecipe", false}}}});
  EXPECT_EQ(branch["message"], "That name is too long.") << branch.dump().substr(0, 300);
  auto located = call(app_, "status", Json{{"repo", "/" + big}});
  EXPECT_FALSE(located.ok);
  EXPECT_EQ(located.value["message"], "That name is too long.");
  EXPECT_EQ(staged(), "");

  ok("stage_files", Json{{"paths", Json::array({"a.txt"})}});
  ok("commit", Json{{"message", big}, {"amend", false}});
  EXPECT_EQ(r_.git({"log", "-1", "--format=%B"}), big + "\n\n");
}

// A burst of calls on one repository starts git at most repo_run_limit()
// times at once, and every call still gets its reply. A "git" first on PATH
// notes how many of its runs are alive, then runs the real git.
TEST_F(WorkingTree, ABurstOfCallsRunsABoundedNumberOfGits) {
  const std::string real = testing::git_on_path();
  ASSERT_FALSE(real.empty());
  TempDir bin;
  std::filesystem::create_directory(bin.path() / "alive");
  const std::string log = bin.str() + "/log";
  const std::string wrapper =
      bin.file("git",
               "#!/bin/sh\n"
               ": > " +
                   bin.str() +
                   "/alive/$$\n"
                   "ls " +
                   bin.str() + "/alive | wc -l >> " + log + "\n" + real + " \"$@\"\nrc=$?\nrm -f " +
                   bin.str() + "/alive/$$\nexit $rc\n");
  ::chmod(wrapper.c_str(), 0755);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.str() + ":" + path).c_str(), 1);

  constexpr int kCalls = 300;
  std::vector<std::shared_ptr<testing::MemoryReply>> replies;
  for (int i = 0; i < kCalls; ++i) {
    auto reply = std::make_shared<testing::MemoryReply>();
    commands::Request req{.name = "status",
                          .args = Json{{"repo", r_.str()}},
                          .window = "main",
                          .app = app_,
                          .reply = reply};
    ASSERT_TRUE(commands::invoke_handler(req));
    replies.push_back(reply);
  }
  int resolved = 0;
  for (auto& reply : replies) {
    auto r = reply->wait(std::chrono::seconds(300));
    ASSERT_TRUE(r);
    resolved += r->first ? 1 : 0;
  }
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(resolved, kCalls);
  std::ifstream in(log);
  std::size_t most = 0, runs = 0;
  for (std::size_t n; in >> n;) {
    most = std::max(most, n);
    ++runs;
  }
  EXPECT_GE(runs, static_cast<std::size_t>(kCalls));
  EXPECT_LE(most, commands::repo_run_limit());
}

}  // namespace
}  // namespace corvalent

namespace corvalent {
namespace {

using commands::Json;

// Names whose bytes are not UTF-8 reach the page as text with U+FFFD plus
// their bytes, and come back by those bytes in every command that names them.
class RawNames : public testing::RepoCommands {
 protected:
  inline static const std::string kBad = "bad\xff\xfename.txt";
  inline static const std::string kBadText = "bad\xef\xbf\xbd\xef\xbf\xbdname.txt";
  inline static const std::string kBadRaw = "YmFk//5uYW1lLnR4dA==";

  // The rows of `status` with the page's own arguments for them.
  struct Rows {
    Json paths = Json::array();
    Json raws = Json::array();
  };
  Rows unstaged() {
    Rows out;
    for (const auto& row : status_rows(ok("status"))) {
      if (row["side"] != "unstaged") continue;
      out.paths.push_back(row["path"]);
      out.raws.push_back(row.contains("pathRaw") ? row["pathRaw"] : Json(nullptr));
    }
    return out;
  }
};

TEST_F(RawNames, StatusGivesTheBytesAndEveryCommandTakesThemBack) {
  const std::string& bad = kBad;
  r_.commit("base", {{bad, "one\ntwo\n"}, {"-dash.txt", "one\n"}});
  r_.write(bad, "one\nTWO\n");
  r_.write("new\nline.txt", "x\n");

  auto rows = status_rows(ok("status"));
  ASSERT_EQ(rows.size(), 2u) << rows;
  EXPECT_EQ(rows[0]["path"], kBadText);
  EXPECT_EQ(rows[0]["pathRaw"], kBadRaw);
  EXPECT_EQ(status_rows(ok("status_counts"))[0]["additions"], 1);
  EXPECT_EQ(rows[1]["path"], "new\nline.txt");
  EXPECT_FALSE(rows[1].contains("pathRaw"));  // a UTF-8 name has no second form

  auto diff = ok("file_diff", Json{{"path", kBadText}, {"pathRaw", kBadRaw}, {"side", "unstaged"}});
  ASSERT_EQ(diff["hunks"].size(), 1u) << diff;
  EXPECT_EQ(diff["path"], kBadText);
  EXPECT_EQ(ok("blame", Json{{"path", kBadText}, {"pathRaw", kBadRaw}})["lines"].size(), 2u);
  EXPECT_EQ(
      ok("file_history", Json{{"path", kBadText}, {"pathRaw", kBadRaw}, {"limit", 10}}).size(), 1u);

  // The display text alone names no file.
  EXPECT_FALSE(run("stage_files", Json{{"paths", Json::array({kBadText})}}).ok);

  // Stage all: every row, whatever its name.
  auto all = unstaged();
  EXPECT_EQ(ok("stage_files", Json{{"paths", all.paths}, {"pathsRaw", all.raws}}), nullptr);
  EXPECT_EQ(r_.git({"diff", "--cached", "--name-only", "-z"}),
            bad + std::string("\0new\nline.txt\0", 14));
  EXPECT_EQ(unstaged().paths, Json::array());

  EXPECT_EQ(ok("unstage_files", Json{{"paths", Json::array({kBadText, "new\nline.txt"})},
                                     {"pathsRaw", Json::array({kBadRaw, nullptr})}}),
            nullptr);
  EXPECT_EQ(r_.git({"diff", "--cached", "--name-only"}), "");

  // One hunk of it, by its bytes.
  r_.write(bad, "ONE\ntwo\n" + std::string(20, '\n') + "end\n");
  r_.git({"add", "--", bad});
  r_.write(bad, "ONE\ntwo\n" + std::string(20, '\n') + "END\n");
  ok("stage_hunk", Json{{"path", kBadText}, {"pathRaw", kBadRaw}, {"hunk", 0}});
  EXPECT_EQ(r_.git({"diff", "--name-only"}), "");
}

TEST_F(RawNames, HistoryRecordsGiveTheBytesTheirCommandsTakeBack) {
  const std::string to = "moved\xfe.txt";
  const std::string toRaw = "bW92ZWT+LnR4dA==";
  r_.commit("base", {{kBad, "one\ntwo\nthree\nfour\n"}});
  r_.commit("edit", {{kBad, "one\nTWO\nthree\nfour\n"}});
  r_.git({"mv", "--", kBad, to});
  const std::string moved = r_.commit("move", {});
  const std::string edit = r_.git({"rev-parse", "HEAD~1"}).substr(0, 40);

  // The commit's file list: the renamed file with both names' bytes.
  auto detail = ok("commit_detail", Json{{"oid", moved}});
  ASSERT_EQ(detail["files"].size(), 1u) << detail;
  const Json& file = detail["files"][0];
  EXPECT_EQ(file["pathRaw"], toRaw);
  EXPECT_EQ(file["oldPathRaw"], kBadRaw);
  EXPECT_EQ(file["oldPath"], kBadText);

  // A file of a commit, its history and its blame, each by the bytes the
  // record before it gave.
  auto history =
      ok("file_history", Json{{"path", file["path"]}, {"pathRaw", file["pathRaw"]}, {"limit", 10}});
  ASSERT_EQ(history.size(), 3u) << history;
  EXPECT_EQ(history[0]["pathRaw"], toRaw);
  const Json& older = history[1];
  EXPECT_EQ(older["oid"], edit);
  EXPECT_EQ(older["pathRaw"], kBadRaw);

  auto diff =
      ok("commit_file_diff",
         Json{{"oid", older["oid"]}, {"path", older["path"]}, {"pathRaw", older["pathRaw"]}});
  ASSERT_EQ(diff["hunks"].size(), 1u) << diff;
  EXPECT_EQ(diff["pathRaw"], kBadRaw);
  EXPECT_EQ(diff["additions"], 1);

  auto blame = ok(
      "blame", Json{{"path", older["path"]}, {"pathRaw", older["pathRaw"]}, {"rev", older["oid"]}});
  EXPECT_EQ(blame["pathRaw"], kBadRaw);
  ASSERT_EQ(blame["lines"].size(), 4u) << blame;
  EXPECT_EQ(blame["commits"][blame["lines"][1]["commit"].get<int>()]["oid"], edit);
}

TEST_F(RawNames, MalformedBytesAreRefused) {
  // command, arguments, the key refused
  const std::vector<std::tuple<std::string, Json, std::string>> cases{
      {"stage_files", Json{{"paths", Json::array({"a"})}, {"pathsRaw", Json::array()}}, "pathsRaw"},
      {"stage_files", Json{{"paths", Json::array({"a"})}, {"pathsRaw", Json::array({"%%%="})}},
       "pathsRaw"},
      {"stage_files", Json{{"paths", Json::array({"a"})}, {"pathsRaw", Json::array({7})}},
       "pathsRaw"},
      {"stage_files", Json{{"paths", Json::array({"a"})}, {"pathsRaw", "YQ=="}}, "pathsRaw"},
      {"file_diff", Json{{"path", "a"}, {"pathRaw", "YQ"}, {"side", "unstaged"}}, "pathRaw"},
      {"file_diff", Json{{"path", "a"}, {"pathRaw", Json::array()}, {"side", "unstaged"}},
       "pathRaw"},
  };
  for (const auto& [name, args, key] : cases) {
    SCOPED_TRACE(args.dump());
    auto out = run(name, args);
    ASSERT_FALSE(out.ok);
    ASSERT_TRUE(out.value.is_string()) << out.json;
    EXPECT_TRUE(out.value.get<std::string>().starts_with("invalid args `" + key + "`")) << out.json;
  }
  // Null stands for "the text is the name".
  r_.write("a", "x\n");
  EXPECT_EQ(
      ok("stage_files", Json{{"paths", Json::array({"a"})}, {"pathsRaw", Json::array({nullptr})}}),
      nullptr);
  EXPECT_EQ(r_.git({"diff", "--cached", "--name-only"}), "a\n");
}

}  // namespace
}  // namespace corvalent
