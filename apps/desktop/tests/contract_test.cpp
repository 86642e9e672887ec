// ctest-label: unit
// The page–backend contract: the command table, a sample of every record the
// replies and events carry, the menu ids the page receives and the shell's own
// commands the page may call, as the committed
// apps/desktop/ui/src/contract/backend.json holds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "calls.hpp"
#include "corvalent/desktop/capability.hpp"
#include "corvalent/desktop/commands/command_table.hpp"
#include "corvalent/desktop/menu.hpp"
#include "corvalent/git.hpp"

namespace corvalent {
namespace {

using commands::Drop;
using commands::Json;
using commands::Mode;
using commands::StatusList;
using commands::to_json;

// Builds the "commands" section: one object per row with its name, mode, argument keys and history
// rule. The mode and the rule are written as words through commands::name, so renumbering either
// enum leaves the file as it is.
Json commands_json() {
  Json out = Json::array();
  auto table = commands::command_table();
  // Sorting by name keeps the text independent of the order of the table's rows, so moving a row
  // makes no difference in the committed file.
  std::ranges::sort(table, {}, &commands::CommandInfo::name);
  for (const auto& c : table) {
    Json args = Json::array();
    // The keys are not sorted. They keep the row's order, so swapping two of them shows as a
    // difference, and the row's first key is also the one the ContractTable test expects a body to
    // read first.
    for (const auto& k : c.keys) {
      args.push_back(Json{{"key", std::string(k.key)}, {"optional", k.optional}});
    }
    out.push_back(Json{{"name", std::string(c.name)},
                       {"mode", std::string(commands::name(c.mode))},
                       {"args", std::move(args)},
                       {"dropsHistory", std::string(commands::name(c.drop))}});
  }
  return out;
}

// One sample of each record with every member set, so that each one's type
// shows.
std::map<std::string, std::string> record_samples() {
  using namespace std::string_literals;
  const types::RefLabel ref{.name = "main", .kind = types::RefKind::Head, .current = true};
  // The segment's values are positional: {JumpDown, 0, 1, 2} stands for kind, from, to and color,
  // in that order. Swapping two of the integers would still compile and only show in the committed
  // text.
  const log::LogRow row{.oid = "a1b2c3d4e5",
                        .short_oid = "a1b2c3d",
                        .summary = "Add the parser",
                        .author_name = "Ada",
                        .author_email = "ada@example.com",
                        .time = 1700000000,
                        .parents = {"f0e1d2c3b4"},
                        .refs = {ref},
                        .lane = 1,
                        .color = 2,
                        .segs = {{types::SegKind::JumpDown, 0, 1, 2}}};
  const diff::DiffLine line{
      .kind = diff::LineKind::Add, .old_line = 3, .new_line = 4, .text = "return 1;"};
  // The header is plain text that nothing here derives from the numbers, so the two are kept in
  // step by hand: "-3,1" matches old_start 3 and old_lines 1, and "+4,2" matches new_start 4 and
  // new_lines 2.
  const diff::DiffHunk hunk{.header = "@@ -3,1 +4,2 @@",
                            .old_start = 3,
                            .old_lines = 1,
                            .new_start = 4,
                            .new_lines = 2,
                            .lines = {line}};
  // Names that are not UTF-8 here and below, so that the samples carry their
  // bytes too.
  const diff::FileDiff file{.path = "src/a\xff.cpp",
                            .old_path = "src/b\xfe.cpp",
                            .kind = types::ChangeKind::Renamed,
                            .binary = false,
                            .additions = 2,
                            .deletions = 1,
                            .hunks = {hunk}};
  // Used twice, on its own as UndoEntry and inside OpResult, so a change to its form shows in both
  // records.
  const undo::UndoEntry entry{.id = "17a2b3c4", .label = "Delete branch topic", .time = 1700000100};
  // Also used twice, as OpState and inside OpResult. The running flag is left at its default,
  // which is still written as a boolean, so its type shows all the same.
  const ops::OpState state{.kind = ops::OpKind::Rebase,
                           .step = 2,
                           .total = 5,
                           .ours = "main",
                           .theirs = "topic",
                           .stopped_at = "a1b2c3d4e5",
                           .reason = ops::StopReason::Conflicts,
                           .conflicts = {"src/a.cpp"},
                           .message = "Add the parser"};
  const rules::IdentityProfile identity{.id = "id-1",
                                        .label = "Work",
                                        .name = "Ada",
                                        .email = "ada@example.com",
                                        .signing_key = "ABCD1234",
                                        .signing_format = "openpgp",
                                        .ssh_key = "~/.ssh/id_ed25519"};
  // Differs from the profile above in email and signing key, which fits the mismatch flag that the
  // IdentityCheck sample sets by hand with these two as current and expected.
  const repo::GitIdentity git_identity{
      .name = "Ada", .email = "ada@home.example", .signing_key = "EF567890"};
  const worktree::Recipe recipe{.copy = {".env"}, .symlink = {"node_modules"}, .run = {"make"}};
  // The protocol number comes from the constant and not from a literal, so this sample follows the
  // code when the constant changes. The record has no struct of its own: it is written from a pair
  // of the alias and this hello.
  const vand_wire::Hello hello{.version = "1.0.1",
                               .os = "linux",
                               .arch = "x86_64",
                               .home = "/home/ada",
                               .git = "2.39.2",
                               .protocol = vand_wire::kProtocol};

  // The values are the texts that the to_json writers return, not parsed JSON; contract_text
  // parses them. The names become the member names under "records". A map keeps one entry for each
  // name, so a name listed twice would lose one of its samples without any error.
  return {
      {"RepoInfo", to_json(repo::RepoInfo{.path = "/src/app",
                                          .name = "app",
                                          .head = {.branch = "main",
                                                   .oid = "a1b2c3d4e5",
                                                   .detached = false,
                                                   .upstream = "origin/main",
                                                   .ahead = 1,
                                                   .behind = 2},
                                          .remotes = {"origin"}})},
      {"RecentRepo",
       to_json(recent::RecentRepo{.path = "/src/app", .name = "app", .opened_at = 1700000000})},
      {"LogPage", to_json(log::LogPage{.total = 10, .offset = 0, .max_lanes = 3, .rows = {row}})},
      {"FileHistoryEntry", to_json(types::FileHistoryEntry{.oid = "a1b2c3d4e5",
                                                           .short_oid = "a1b2c3d",
                                                           .summary = "Add the parser",
                                                           .author_name = "Ada",
                                                           .author_email = "ada@example.com",
                                                           .time = 1700000000,
                                                           .path = "src/a\xff.cpp",
                                                           .kind = types::ChangeKind::Added,
                                                           .additions = 10,
                                                           .deletions = 0})},
      {"Blame", to_json(blame::Blame{.path = "src/a\xff.cpp",
                                     .rev = "main",
                                     .commits = {{.oid = "a1b2c3d4e5",
                                                  .short_oid = "a1b2c3d",
                                                  .author_name = "Ada",
                                                  .author_email = "ada@example.com",
                                                  .time = 1700000000,
                                                  .summary = "Add the parser"}},
                                     .lines = {{.line = 1, .commit = 0, .text = "int a;"}}})},
      {"FileDiff", to_json(file)},
      {"CommitDetail", to_json(diff::CommitDetail{
                           .oid = "a1b2c3d4e5",
                           .parents = {"f0e1d2c3b4"},
                           .author_name = "Ada",
                           .author_email = "ada@example.com",
                           .author_time = 1700000000,
                           .committer_name = "Grace",
                           .committer_time = 1700000050,
                           .message = "Add the parser\n\nWith tests.",
                           .refs = {ref},
                           .files = {diff::FileDiff{.path = "src/a\xff.cpp",
                                                    .old_path = "src/b\xfe.cpp",
                                                    .kind = types::ChangeKind::Renamed}},
                           .signature = diff::SignatureInfo{.status = diff::SignatureStatus::Good,
                                                            .signer = "Ada <ada@example.com>",
                                                            .key = "ABCD1234"}})},
      {"StatusList", to_json(StatusList{{status::Change{.path = "src/a\xff.cpp",
                                                        .old_path = "src/b\xfe.cpp",
                                                        .kind = types::ChangeKind::Renamed,
                                                        .side = status::ChangeSide::Staged,
                                                        .additions = 2,
                                                        .deletions = 1},
                                         status::Change{.path = "new.txt",
                                                        .kind = types::ChangeKind::Untracked,
                                                        .side = status::ChangeSide::Unstaged}},
                                        true})},
      {"Branch", to_json(branch::Branch{.name = "main",
                                        .kind = branch::BranchKind::Local,
                                        .oid = "a1b2c3d4e5",
                                        .upstream = "origin/main",
                                        .ahead = 1,
                                        .behind = 2,
                                        .current = true})},
      {"StashEntry", to_json(stash::StashEntry{
                         .index = 0, .oid = "a1b2c3d4e5", .message = "WIP", .time = 1700000000})},
      {"Tag", to_json(tags::Tag{.name = "v1.0",
                                .oid = "a1b2c3d4e5",
                                .annotated = true,
                                .message = "First release",
                                .tagger = "Ada",
                                .time = 1700000000})},
      {"UndoEntry", to_json(entry)},
      {"OpState", to_json(state)},
      {"OpResult",
       to_json(ops::OpResult{.status = ops::OpStatus::Stopped, .state = state, .undo = entry})},
      {"FetchReport",
       to_json(remote::FetchReport{.remotes = {remote::RemoteNews{.remote = "origin",
                                                                  .new_branches = 1,
                                                                  .updated_branches = 2,
                                                                  .removed_branches = 0}},
                                   .new_tags = 1})},
      {"TodoItem", to_json(ops::TodoItem{.action = ops::TodoAction::Squash,
                                         .oid = "a1b2c3d4e5",
                                         .short_id = "a1b2c3d",
                                         .summary = "Add the parser",
                                         .message = "Add the parser and its tests"})},
      {"ConflictFile", to_json(ops::ConflictFile{
                           .path = "src/a.cpp",
                           .kind = ops::ConflictKind::BothModified,
                           .ours_label = "HEAD",
                           .theirs_label = "topic",
                           .segments = {ops::CommonSegment{{{"int a;", "\n"}}},
                                        ops::ConflictRegion{.index = 0,
                                                            .ours = {{"int b = 1;", "\n"}},
                                                            .base = ops::Lines{{"int b;", "\n"}},
                                                            .theirs = {{"int b = 2;", "\n"}}}},
                           .conflicts = 1})},
      {"SshHost",
       to_json(
           hosts::SshHost{
               .alias = "devbox", .hostname = "dev.example.com", .user = "ada", .port = 22})},
      {"RemoteHost", to_json(std::pair{"devbox"s, hello})},
      {"Worktree", to_json(worktree::Worktree{.path = "/src/app-topic",
                                              .branch = "topic",
                                              .oid = "a1b2c3d4e5",
                                              .is_main = false,
                                              .current = false,
                                              .detached = false,
                                              .locked = true,
                                              .prunable = false,
                                              .changes = 3,
                                              .ahead = 1,
                                              .behind = 0,
                                              .upstream = "origin/topic",
                                              .merged = false,
                                              .gone = false,
                                              .last_commit_time = 1700000000,
                                              .last_summary = "Add the parser",
                                              .op = types::OpKind::Merge,
                                              .setup_stopped = "make"})},
      {"WorktreeSettings",
       to_json(worktree::WorktreeSettings{.path_pattern = "../{repo}-{branch}", .recipe = recipe})},
      {"WorktreeSetupEvent", to_json(worktree::WorktreeSetupEvent{.worktree = "/src/app-topic",
                                                                  .step = "make",
                                                                  .status = "failed",
                                                                  .output = "make: no rule",
                                                                  .done = true})},
      {"Submodule", to_json(submodule::Submodule{.path = "vendor/lib",
                                                 .oid = "a1b2c3d4e5",
                                                 .state = submodule::SubmoduleState::Modified})},
      {"LfsInfo", to_json(submodule::LfsInfo{.installed = true, .used = true, .files = 4})},
      {"Workspace",
       to_json(rules::Workspace{.id = "ws-1",
                                .name = "Work",
                                .accent = "#3366ff",
                                .identity_id = "id-1",
                                .rules = {{rules::RuleKind::Remote, "github.com/team"}},
                                .repos = {"/src/app"}})},
      {"IdentityProfile", to_json(identity)},
      {"GitIdentity", to_json(git_identity)},
      {"IdentityCheck", to_json(rules::IdentityCheck{.current = git_identity,
                                                     .expected = identity,
                                                     .source = rules::IdentitySource::Workspace,
                                                     .mismatch = true})},
      {"Error", commands::error_json(Error::invalid("That name is too long."))},
  };
}

// Builds the "menu" section from the real menu, keeping the ids whose route is kForward. Changing
// an item's route therefore adds its id to the file or takes it out, even when the item itself
// stays where it was.
Json menu_json() {
  // The set puts the ids in order and holds each one once, so moving an item between submenus, or
  // showing it in two of them, leaves the section unchanged.
  std::set<std::string> ids;
  for (const auto& submenu : menu::build_menu()) {
    for (const auto& item : submenu.items) {
      // Standard items and separators are passed over before their id is looked at, so route is
      // asked only about the menu's own items.
      if (item.standard != menu::Standard::kNone || item.separator()) continue;
      if (menu::route(item.row.id) == menu::Route::kForward) ids.emplace(item.row.id);
    }
  }
  // A set of strings turns into a JSON array in the set's order, and an empty set into an empty
  // array.
  return Json(ids);
}

// The shell's own commands, with the argument keys the shell reads.
Json shell_json() {
  Json out = Json::array();
  // Unlike the command table, these rows are not sorted, so changing their order in kShellCommands
  // changes the committed file too.
  for (const auto& c : capability::kShellCommands) {
    Json args = Json::array();
    for (const auto& k : c.keys) {
      // A row may hold empty keys, and these are left out, so a command whose keys are all empty
      // gets an empty args array and not a list of empty strings.
      if (!k.empty()) args.push_back(std::string(k));
    }
    out.push_back(Json{{"name", std::string(c.name)}, {"args", std::move(args)}});
  }
  return out;
}

// The messages that tell a change's outcome is unknown, with the change each
// names: the page settles such a change by the exact text.
Json unsettled_json() {
  Json out = Json::array();
  // The order is the one unknown_outcomes gives. The message goes in unchanged, so even a reworded
  // full stop makes the contract test fail until the file is written again.
  for (const auto& o : git::unknown_outcomes()) {
    // Since `out` is an array, the braces become one object with the members "change" and
    // "message", appended as a single element.
    out.push_back({{"change", o.change}, {"message", o.message}});
  }
  return out;
}

// Puts the five sections together as the exact text of the file. A sample that does not parse is
// reported with EXPECT and the work goes on, because a fatal ASSERT cannot be used in a function
// that returns a value.
std::string contract_text() {
  Json records = Json::object();
  for (const auto& [name, text] : record_samples()) {
    // Parsing first puts the record into the file as nested JSON, where a changed member is a
    // changed line. Left as a string, the whole record would be one escaped line.
    auto parsed = commands::parse_strict(text);
    EXPECT_TRUE(parsed) << name << ": " << text;
    // When the parse failed, the raw text stands in as a JSON string, so `parsed` is never
    // dereferenced while empty.
    records[name] = parsed ? *parsed : Json(text);
  }
  Json contract = {{"commands", commands_json()},
                   {"records", records},
                   {"menu", menu_json()},
                   {"shell", shell_json()},
                   {"unsettled", unsettled_json()}};
  // An indent of 2 puts members on lines of their own, which first_difference depends on to point
  // at a useful place. The added newline is part of the comparison: a file saved without it counts
  // as different.
  return contract.dump(2) + "\n";
}

std::string read_file(const std::string& path) {
  // Binary mode keeps line ends as they are on disk, so a file checked out with CRLF does not
  // match the "\n" that the code writes.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits at "\n" and drops it. Whether the last line ended in a newline is lost: "a\nb" and
// "a\nb\n" both give two lines. A "\r" stays at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first line where the two texts part, with the code's lines around it,
// for the failure message.
std::string first_difference(const std::string& committed, const std::string& code) {
  const auto a = lines_of(committed), b = lines_of(code);
  // Counts from 0 and stops at the first unequal line or at the end of the shorter text; the
  // message adds 1 to give the line number an editor shows.
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  // Reached for unequal texts when they differ only in the final newline, which lines_of does not
  // keep.
  if (n == a.size() && n == b.size()) return "no line differs";
  std::string out = "line " + std::to_string(n + 1) +
                    ":\n  committed: " + (n < a.size() ? a[n] : "(end of file)") +
                    "\n  code:      " + (n < b.size() ? b[n] : "(end of file)") +
                    "\nthe code's lines around it:\n";
  // Shows up to four lines on each side of n. With n at 10 the indexes run from 6 to 14; with n at
  // 2 they start at 0, because n - 4 would wrap round in an unsigned type. The upper end stops at
  // the last line the code has.
  for (std::size_t i = n > 4 ? n - 4 : 0; i < std::min(b.size(), n + 5); ++i) {
    // The mark goes on the differing line. When the code's text is the one that ended first, n is
    // past its last line and no line is marked.
    out += (i == n ? "> " : "  ") + b[i] + "\n";
  }
  return out;
}

// Compares the whole file with contract_text byte for byte. In write mode it stores the new text
// first and then runs the same comparison, so that run also proves the file was written.
TEST(Contract, TheCommittedFileIsWhatTheCodeGives) {
  const std::string path = CORVALENT_CONTRACT_FILE;
  const std::string code = contract_text();
  // Null when the variable is not set, so the pointer is tested before a std::string is made from
  // it.
  const char* write = std::getenv("CORVALENT_WRITE_CONTRACT");
  // Only the exact value "1" writes. With "0", "true" or an empty value the test just compares and
  // leaves the file alone.
  if (write && std::string(write) == "1") {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // read_file opens the same path. A named stream still open at that point could leave the read
    // with part of the text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << code;
  }
  // Read back from disk even after a write, so that a write that failed, for example in a
  // read-only tree, still fails the test.
  const std::string committed = read_file(path);
  // EXPECT_TRUE on the comparison, and not EXPECT_EQ, keeps both full texts out of the failure
  // message. The streamed part, with its call to first_difference, is evaluated only when the
  // check fails.
  EXPECT_TRUE(committed == code)
      << path << " differs from what the code gives; rewrite it with CORVALENT_WRITE_CONTRACT=1 "
      << "and commit it if the change is meant. First difference at "
      << first_difference(committed, code);
}

// Gives each test a fresh database and an in-memory app handle that carries that database's state,
// so handlers can run without a window.
class ContractTable : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<testing::MemoryHandle>();
    app_->set_state(db_.state());
  }
  // Declared before app_, so it is destroyed after it: the fixture lets go of the handle while the
  // database whose state it was given still exists. Swapping the two members would turn that
  // round.
  testing::TestDb db_;
  std::shared_ptr<testing::MemoryHandle> app_;
};

// Calls each command by its table name with no arguments and waits for the reply. A row whose
// first key is required must also be turned down for that very key, which ties the table to what
// the body reads. Rows with no keys, or with an optional first key, are checked only for being
// reached and settling.
TEST_F(ContractTable, EveryRowReachesItsBodyWhichReadsTheRowsFirstKey) {
  std::set<std::string_view> names;
  for (const auto& c : commands::command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " is listed twice";
    // A new reply for each row, so that one command's result cannot count as the next one's.
    auto reply = std::make_shared<testing::MemoryReply>();
    commands::Request req{.name = std::string(c.name),
                          .args = Json::object(),
                          .window = "main",
                          .app = app_,
                          .reply = reply};
    // ASSERT ends the whole loop here, since a command that no handler took would leave the wait
    // below with a reply that nobody settles.
    ASSERT_TRUE(commands::invoke_handler(req)) << c.name;
    // An immediate command must have replied by the time invoke_handler returns. This is checked
    // before the wait, because after it a command that finished on another thread would pass as
    // well.
    if (c.mode == Mode::Immediate) {
      EXPECT_TRUE(reply->settled()) << c.name << " is immediate";
    }
    // The limit turns a body that never replies into a failure that names the command, in place of
    // a test run that hangs.
    auto settled = reply->wait(std::chrono::seconds(30));
    ASSERT_TRUE(settled) << c.name;
    // With no arguments a body that takes a required key rejects it first.
    if (!c.keys.empty() && !c.keys.front().optional) {
      const std::string key(c.keys.front().key);
      // The reply is a pair: `first` tells whether the command succeeded and `second` is the JSON
      // text of the result or the error.
      EXPECT_FALSE(settled->first) << c.name;
      // The exact wording is compared. For a row x whose first key is k, the error is the JSON
      // string: invalid args `k` for command `x`: command x missing required key k. A body that
      // reads another required key first would name that one and fail here.
      EXPECT_EQ(Json::parse(settled->second),
                Json("invalid args `" + key + "` for command `" + std::string(c.name) +
                     "`: command " + std::string(c.name) + " missing required key " + key));
    }
  }
}

// Checks the drop rule of each row against the sets below. Operations must be Always, the other
// changes OnSuccess, and reads Never. A row in none of the sets passes only with Never, so a new
// command that drops history has to be added to `changes` before this test accepts it.
TEST(ContractDrops, WhatChangesHistoryDropsItAndReadsNever) {
  // Commands that move refs or make commits: the cached history must go.
  const std::set<std::string_view> changes = {"create_branch",
                                              "switch_branch",
                                              "delete_branch",
                                              "checkout_remote",
                                              "stash_push",
                                              "stash_apply",
                                              "stash_drop",
                                              "fetch",
                                              "push",
                                              "create_tag",
                                              "delete_tag",
                                              "undo",
                                              "commit",
                                              "add_worktree",
                                              "merge",
                                              "rebase_onto",
                                              "cherry_pick",
                                              "revert",
                                              "pull",
                                              "op_continue",
                                              "op_skip",
                                              "op_abort",
                                              "rebase_interactive"};
  // An operation can stop or fail half way with refs already moved.
  const std::set<std::string_view> operations = {"merge",   "rebase_onto", "cherry_pick",
                                                 "revert",  "pull",        "op_continue",
                                                 "op_skip", "op_abort",    "rebase_interactive"};
  const std::set<std::string_view> reads = {"repo_info",
                                            "recent_repos",
                                            "log_page",
                                            "log_row_of",
                                            "is_ancestor",
                                            "log_search",
                                            "file_history",
                                            "blame",
                                            "commit_detail",
                                            "commit_file_diff",
                                            "status",
                                            "file_diff",
                                            "branches",
                                            "stashes",
                                            "tags",
                                            "undo_list",
                                            "identity",
                                            "op_state",
                                            "rebase_plan",
                                            "conflict_file",
                                            "worktrees",
                                            "worktree_settings",
                                            "worktree_path_for",
                                            "submodules",
                                            "lfs_info",
                                            "workspace_for",
                                            "identity_check",
                                            "repo_tags"};
  std::set<std::string_view> seen;
  for (const auto& c : commands::command_table()) {
    seen.insert(c.name);
    // Operations are tested first because each of them is in `changes` too; the other way round
    // they would be held to OnSuccess. They must stay in both sets, since the check on dropping
    // rows below looks only at `changes`.
    if (operations.contains(c.name)) {
      EXPECT_EQ(c.drop, Drop::Always) << c.name;
    } else if (changes.contains(c.name)) {
      EXPECT_EQ(c.drop, Drop::OnSuccess) << c.name;
    }
    if (reads.contains(c.name)) {
      EXPECT_EQ(c.drop, Drop::Never) << c.name;
    }
    // The reverse direction: whatever the table says drops history must be listed above, which
    // also catches rows that neither set mentions.
    if (c.drop != Drop::Never) {
      EXPECT_TRUE(changes.contains(c.name)) << c.name << " drops";
    }
  }
  // The loop over the table sees only rows that exist, so a renamed or removed command would take
  // its expectation with it unnoticed. These two loops make such a stale name fail.
  for (auto name : changes) EXPECT_TRUE(seen.contains(name)) << name << " is in no row";
  for (auto name : reads) EXPECT_TRUE(seen.contains(name)) << name << " is in no row";
}

}  // namespace
}  // namespace corvalent
