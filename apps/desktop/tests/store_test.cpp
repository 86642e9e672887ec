// ctest-label: unit
#include "corvalent/desktop/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "corvalent/desktop/recent.hpp"
#include "corvalent/desktop/startup.hpp"
#include "memory_app.hpp"
#include "raw_db.hpp"

namespace corvalent {
namespace {

using rules::IdentityProfile;
using rules::IdentitySource;
using rules::Workspace;
using store::Store;
using ::testing::ElementsAre;
using testing::RawDb;
using testing::TestDb;

// The tests that need predictable ids pass `ids`; the others hand Store::open an empty one. Each
// call gives a separate Store over the same file, which is how a test reopens what an earlier
// Store wrote.
Store open_store(const TestDb& db, Store::IdSource ids = {}) {
  auto s = Store::open(db.path(), std::move(ids));
  // The message is read only on failure, since error() may be called only on a result that holds
  // no value.
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return std::move(*s);
}

// The id stays empty so that save_identity makes one. The default address holds an "@", so a test
// that cares only about the label gets a record the store accepts.
IdentityProfile person(std::string label, std::string email = "a@example.com") {
  return IdentityProfile{
      .id = "", .label = std::move(label), .name = "A Person", .email = std::move(email)};
}

// An empty id asks the store to make one; a given id becomes the key of the row.
Workspace space(std::string name, std::string id = "") {
  return Workspace{.id = std::move(id), .name = std::move(name), .accent = "blue"};
}

// Keeps the order of the list, so a comparison with ElementsAre checks the sorting as well as the
// content.
std::vector<std::string> labels(const std::vector<IdentityProfile>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.label);
  return out;
}

std::vector<std::string> names(const std::vector<Workspace>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.name);
  return out;
}

TEST(Store, OpenMakesTheTablesAndKeepsThemOnReopening) {
  TestDb db;
  {
    // The inner scope ends this Store before the file is looked at from outside, so what is found
    // afterwards was read from disk.
    Store s = open_store(db);
    ASSERT_TRUE(s.set_value("k", "v"));
  }
  EXPECT_TRUE(std::filesystem::exists(db.path()));
  RawDb raw(db.path());
  // Sorted by name, so the order in which the tables are made doesn't matter. The match is exact:
  // a new table has to be added here too.
  EXPECT_THAT(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("app_values", "identities", "repo_settings", "windows", "workspaces"));
  Store again = open_store(db);
  EXPECT_EQ(again.value("k"), "v");
}

TEST(Store, OpenFailsOnAFolderThatCannotHoldTheFile) {
  TestDb db;
  // SQLite creates a missing file but not a missing folder, so the open has nowhere to put the
  // database.
  auto s = Store::open((db.dir.path() / "missing" / "corvalent.db").string());
  EXPECT_FALSE(s);
}

// Reads the whole file unconverted; one that can't be opened reads as an empty string.
std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Opening with both `in` and `out` keeps the bytes outside the written range, which lets a case
// overwrite a piece in the middle. That mode fails on a missing file, so the second open, with
// `out` alone, creates it.
void put_bytes(const std::filesystem::path& p, std::string_view bytes, std::streamoff at = 0) {
  std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) out.open(p, std::ios::binary | std::ios::out);
  out.seekp(at);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The seed is fixed and the standard defines the sequence of mt19937, so the damage is the same in
// every run.
std::string noise(std::size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Opens the database the way the program does at start: the recent list,
// then the store.
Result<void> open_like_the_program(const std::string& path) {
  // Both objects end with this function, so a caller can change the file's bytes afterwards
  // without either of them still open on it.
  auto recent = recent::Recent::open(path);
  if (!recent) return std::unexpected(recent.error());
  auto store = Store::open(path);
  if (!store) return std::unexpected(store.error());
  return {};
}

TEST(StoreDamage, ADamagedFileIsToldApartAndKeptAsideForAFreshStart) {
  struct Case {
    const char* what;
    void (*damage)(const std::filesystem::path& db);
    const char* reason;
  };
  // `reason` is SQLite's own text. Garbage replaces the file header, so the file no longer counts
  // as a database; the other two cases leave the header whole and are found to be malformed later.
  const Case cases[] = {
      {"garbage",
       [](const auto& db) { std::filesystem::resize_file(db, 0), put_bytes(db, noise(8192)); },
       "file is not a database"},
      {"truncated",
       [](const auto& db) { std::filesystem::resize_file(db, std::filesystem::file_size(db) / 2); },
       "database disk image is malformed"},
      // The first page, with the schema, is whole: only a read through the
      // tables finds the damage.
      {"a page overwritten", [](const auto& db) { put_bytes(db, noise(4096), 3 * 4096); },
       "database disk image is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDb db;
    // The first open makes the tables, which the insert below needs.
    ASSERT_TRUE(open_like_the_program(db.path()));
    // Rows over a good number of pages.
    RawDb(db.path()).exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO app_values (key, value) SELECT 'key ' || i, printf('%.200c', 'v') FROM n");
    // Opening the filled file once more shows that it works before the damage, so the failure
    // further down comes from the damage alone.
    ASSERT_TRUE(open_like_the_program(db.path()));
    // 200 values of 200 characters make 40000 bytes, more than the 32768 asked for here. The
    // overwritten range, bytes 12288 to 16383, therefore lies inside the file, and halving the
    // file cuts off real pages.
    ASSERT_GT(std::filesystem::file_size(db.path()), 8u * 4096);
    c.damage(db.path());
    // Taken before the failing open, so the later comparison also shows that the attempt to open
    // left the bytes as they were.
    const std::string damaged = bytes_of(db.path());

    auto opened = open_like_the_program(db.path());
    ASSERT_FALSE(opened);
    // Both SQLite messages lead to the one fault, Damaged; the text is checked separately below.
    EXPECT_EQ(startup::database_fault(opened.error()), startup::DatabaseFault::Damaged)
        << opened.error().message();
    EXPECT_EQ(opened.error().message(), c.reason);
    // A log left by an earlier run belongs to the file.
    put_bytes(db.path() + "-wal", "a companion");

    // One time serves both calls to keep_database_aside, which makes their names collide on
    // purpose.
    const auto when = std::chrono::system_clock::now();
    auto aside = startup::keep_database_aside(db.path(), when);
    ASSERT_TRUE(aside) << aside.error().message();
    // Only the start of the name is checked, because the rest depends on the time passed in.
    EXPECT_TRUE(aside->starts_with(db.path() + ".damaged-")) << *aside;
    // A plain truth check, since EXPECT_EQ would print both binary files on a mismatch.
    EXPECT_TRUE(bytes_of(*aside) == damaged);
    EXPECT_EQ(bytes_of(*aside + "-wal"), "a companion");
    EXPECT_FALSE(std::filesystem::exists(db.path()));
    // A log left under the old name would lie next to the new database, just where SQLite looks
    // for that database's own log.
    EXPECT_FALSE(std::filesystem::exists(db.path() + "-wal"));

    ASSERT_TRUE(open_like_the_program(db.path()));
    // "key 1" was among the inserted rows, so its absence shows that the new file starts empty.
    EXPECT_EQ(open_store(db).value("key 1"), std::nullopt);
    // A second damaged file kept aside in the same second takes a name of its own.
    std::ofstream(db.path(), std::ios::binary | std::ios::trunc) << "x";
    auto second = startup::keep_database_aside(db.path(), when);
    ASSERT_TRUE(second) << second.error().message();
    // The first name is taken, so the second file gets the same name with "-2" added, and the
    // check after this one shows that the first copy wasn't overwritten.
    EXPECT_EQ(*second, *aside + "-2");
    EXPECT_TRUE(bytes_of(*aside) == damaged);
    EXPECT_EQ(bytes_of(*second), "x");
  }
}

TEST(StoreDamage, OtherFailuresAreNoFaultToMend) {
  TestDb db;
  auto opened = open_like_the_program((db.dir.path() / "missing" / "corvalent.db").string());
  ASSERT_FALSE(opened);
  // No value means neither Damaged nor Full: a missing folder is an ordinary error, and moving the
  // file aside wouldn't help.
  EXPECT_EQ(startup::database_fault(opened.error()), std::nullopt) << opened.error().message();
}

// A full disk: a small file system of the test's own, mounted where only
// this process sees it.
TEST(StoreDamage, AFullDiskIsToldFromADamagedFile) {
  TestDb db;
  const auto disk = db.dir.path() / "disk";
  std::filesystem::create_directories(disk);
  // The order counts: first a mount namespace of its own, then all mounts made private so that the
  // new one doesn't spread outside, then the small disk. The chain stops at the first failure, so
  // errno still tells why; without the needed privileges the test is skipped.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  }
  {
    // Writes blocks of 4096 bytes until one fails, at most 16 on a disk of 64k. The flush after
    // each block hands it to the file system at once, so a full disk shows up in the loop, and the
    // scope closes the file before the unmount.
    std::ofstream fill(disk / "fill", std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), block.size())) fill.flush();
  }
  // The result is judged only after the unmount, so a failed assertion can't leave the test with
  // the disk still mounted.
  auto opened = open_like_the_program((disk / "corvalent.db").string());
  ::umount2(disk.c_str(), MNT_DETACH);
  ASSERT_FALSE(opened);
  EXPECT_EQ(startup::database_fault(opened.error()), startup::DatabaseFault::Full)
      << opened.error().message();
  // get gives null when the error is of another kind, so the assertion has to come before the text
  // is read.
  const auto* io = opened.error().get<error::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->io.text, "database or disk is full");
  EXPECT_EQ(startup::full_disk_text("/data", io->io.text),
            "The disk that holds its data folder /data is full: database or disk is full.\n\n"
            "Free some space on it and start Corvalent again.");
}

TEST(StoreIdentities, SaveFillsIdAndLabelAndStoresTheCompactRecord) {
  TestDb db;
  Store s = open_store(db);
  // A label of blanks counts as none, and the address takes its place.
  auto saved = s.save_identity(person("  "));
  ASSERT_TRUE(saved) << saved.error().message();
  // The id differs from run to run, so only its form is checked, and the expected record below is
  // built around it.
  EXPECT_THAT(saved->id, ::testing::MatchesRegex("[0-9a-f]+"));
  EXPECT_EQ(saved->label, "a@example.com");
  RawDb raw(db.path());
  // The text is compared as a whole: the order of the keys and the nulls written for unset fields
  // are part of what is expected.
  EXPECT_THAT(
      raw.column("SELECT json FROM identities"),
      ElementsAre("{\"id\":\"" + saved->id +
                  "\",\"label\":\"a@example.com\",\"name\":\"A Person\",\"email\":\"a@"
                  "example.com\",\"signingKey\":null,\"signingFormat\":null,\"sshKey\":null}"));

  // Saving again under the id replaces the record in its one row.
  IdentityProfile changed = *saved;
  changed.label = "Work";
  changed.signing_key = "KEY";
  ASSERT_TRUE(s.save_identity(changed));
  // `raw` is a second connection to the same file, so it sees what the store has committed, not
  // what the store may hold in memory.
  EXPECT_THAT(raw.column("SELECT id FROM identities"), ElementsAre(saved->id));
  EXPECT_EQ(s.identity(saved->id), changed);
  EXPECT_EQ(s.identities(), std::vector<IdentityProfile>{changed});

  // A given id that is not stored yet makes a row under it.
  IdentityProfile given = person("Given");
  given.id = "abc";
  ASSERT_TRUE(s.save_identity(given));
  EXPECT_EQ(s.identity("abc"), given);
  // An id matches only as a whole; the start of a stored one finds nothing.
  EXPECT_EQ(s.identity("ab"), std::nullopt);
}

TEST(StoreIdentities, RefusesAnIdentityWithoutNameOrAddress) {
  TestDb db;
  Store s = open_store(db);
  struct Case {
    std::string name;
    std::string email;
    bool ok;
  };
  // A name must hold something other than white space, and U+3000, the ideographic space, counts
  // as white space. Of the address only an "@" is asked, so "@" alone passes.
  const Case cases[] = {
      {"   ", "a@example.com", false},
      {"\u3000", "a@example.com", false},
      {"A", "example.com", false},
      {"", "", false},
      {"A", "@", true},
      {" A ", " a@b ", true},
  };
  for (const auto& c : cases) {
    IdentityProfile i = person("L", c.email);
    i.name = c.name;
    auto r = s.save_identity(i);
    EXPECT_EQ(r.has_value(), c.ok) << "'" << c.name << "' '" << c.email << "'";
    if (!r) {
      EXPECT_EQ(r.error().code(), "invalid");
      EXPECT_EQ(r.error().message(), "An identity needs a name and an email address.");
    }
  }
  // The two accepted cases are stored and the four refused ones left no row.
  EXPECT_EQ(s.identities().size(), 2u);
}

TEST(StoreIdentities, SortsByLowerCaseLabelKeepingTheRowOrderOfEqualOnes) {
  struct Case {
    std::vector<std::string> stored;  // in row order
    std::vector<std::string> listed;
  };
  // The sort is stable over lower-case labels. "É" becomes the bytes C3 A9, which come after "z"
  // (7A), so "Émile" follows "Zoe". "strasse" comes before "straße" because "s" (73) is less than
  // C3; with case folding the two would be equal and keep their row order, "Straße" first.
  const Case cases[] = {
      {{"beta", "Alpha", "alpha"}, {"Alpha", "alpha", "beta"}},
      {{"beta", "alpha", "Alpha"}, {"alpha", "Alpha", "beta"}},
      // Full Unicode lower case, compared as UTF-8 bytes.
      {{"\xC3\x89mile", "Zoe", "eve"}, {"eve", "Zoe", "\xC3\x89mile"}},
      {{"\xC3\x89MILE", "\xC3\xA9mile"}, {"\xC3\x89MILE", "\xC3\xA9mile"}},
      // Lower case, not case folding: "straße" does not become "strasse".
      {{"Stra\xC3\x9F"
        "e",
        "STRASSE"},
       {"STRASSE",
        "Stra\xC3\x9F"
        "e"}},
  };
  for (const auto& c : cases) {
    // A new database for each case, so the row order is the order of the saves below.
    TestDb db;
    Store s = open_store(db);
    for (const auto& label : c.stored) ASSERT_TRUE(s.save_identity(person(label)));
    EXPECT_EQ(labels(s.identities()), c.listed);
  }
}

TEST(StoreIdentities, SkipsRowsThatAreNotOneWholeRecord) {
  TestDb db;
  Store s = open_store(db);
  ASSERT_TRUE(s.save_identity(person("Good")));
  RawDb raw(db.path());
  // The fields a valid record needs besides its id. The bad texts that include them are wrong in
  // just one other way.
  const std::string full = R"("label":"L","name":"N","email":"e@x")";
  // In turn: no JSON at all, a record cut short, a missing address, a repeated key, text after the
  // record, a second record, an id that is a number and a key that isn't a string. One such row
  // must not hide the others from the list.
  const std::vector<std::string> bad = {
      "not json",
      R"({"id":"1",)",
      R"({"id":"2","label":"L","name":"N"})",
      R"({"id":"3","id":"3",)" + full + "}",
      R"({"id":"4",)" + full + "} x",
      R"({"id":"5",)" + full + "}{}",
      R"({"id":6,)" + full + "}",
      R"({"id":"7",)" + full + R"(,"sshKey":1})",
  };
  int n = 0;
  for (const auto& json : bad) {
    raw.exec("INSERT INTO identities (id, json) VALUES (?1, ?2)",
             {"bad" + std::to_string(n++), json});
  }
  // A value stored as a blob instead of text is passed over as well.
  raw.exec("INSERT INTO identities (id, json) VALUES ('blob', x'7b7d')");
  // An unknown key and trailing white space are accepted, so this row is listed.
  raw.exec("INSERT INTO identities (id, json) VALUES ('ws', ?1)",
           {R"({"id":"8",)" + full + ",\"extra\":[1,2]}  \n"});
  EXPECT_THAT(labels(s.identities()), ElementsAre("Good", "L"));
}

TEST(StoreIdentities, MakesAFreshIdWhenTheMakerRepeatsAStoredOne) {
  // A clock before the epoch makes ids count up from 0 again in every run.
  auto counter = [] { return [n = 0]() mutable { return std::to_string(n++); }; };
  TestDb identities;
  TestDb workspaces;
  {
    // The Store is a temporary that ends with the statement, so the stores opened below start a
    // new counter over a file that already holds "0".
    ASSERT_EQ(open_store(identities, counter()).save_identity(person("First"))->id, "0");
    ASSERT_EQ(open_store(workspaces, counter()).save_workspace_within(space("One"))->id, "0");
  }
  Store s = open_store(identities, counter());
  // The counter offers "0" first, which is taken, and then "1". Without the second try the save
  // would replace "First", since saving under a stored id overwrites its row.
  EXPECT_EQ(s.save_identity(person("Second"))->id, "1");
  EXPECT_THAT(labels(s.identities()), ElementsAre("First", "Second"));
  Store w = open_store(workspaces, counter());
  EXPECT_EQ(w.save_workspace_within(space("Two"))->id, "1");
  EXPECT_THAT(names(w.workspaces()), ElementsAre("One", "Two"));
}

TEST(StoreWorkspaces, KeepsTheirPlaceAndGoAfterTheLargestPosition) {
  TestDb db;
  Store s = open_store(db);
  RawDb raw(db.path());
  // Reads the position straight from the table, because the store's own list shows only the order
  // and not the numbers.
  auto ord = [&](const std::string& id) {
    auto v = raw.column("SELECT ord FROM workspaces WHERE id = ?1", {id});
    return v.empty() ? std::string("none") : v[0];
  };
  auto a = s.save_workspace_within(space("A"));
  ASSERT_TRUE(a);
  // A new workspace gets the largest position plus one, and an empty table counts as 0.
  EXPECT_EQ(ord(a->id), "1");
  auto b = s.save_workspace_within(space("B"));
  auto c = s.save_workspace_within(space("C"));
  ASSERT_TRUE(b && c);

  // Deleting the last one frees its position; deleting another does not.
  ASSERT_TRUE(s.delete_workspace(c->id));
  auto d = s.save_workspace_within(space("D"));
  // A, B and C had 1, 2 and 3. With C gone the largest is 2, so D gets 3.
  EXPECT_EQ(ord(d->id), "3");
  ASSERT_TRUE(s.delete_workspace(b->id));
  auto e = s.save_workspace_within(space("E"));
  // Deleting B leaves 1 and 3, so E gets 4 and the gap at 2 stays.
  EXPECT_EQ(ord(e->id), "4");

  // Saving again keeps the position, so the list order stays.
  Workspace renamed = *a;
  renamed.name = "A2";
  renamed.rules = {{rules::RuleKind::Tag, "work"}};
  // Saving under a stored id changes the record but not its position, so an edit doesn't move the
  // workspace to the end.
  ASSERT_TRUE(s.save_workspace_within(renamed));
  EXPECT_EQ(ord(a->id), "1");
  EXPECT_THAT(names(s.workspaces()), ElementsAre("A2", "D", "E"));
  EXPECT_EQ(s.workspace(a->id), renamed);

  // A given id that is not stored yet goes to the end.
  ASSERT_TRUE(s.save_workspace_within(space("F", "given")));
  // The largest position was 4, held by E; an id chosen by the caller makes no difference to the
  // place.
  EXPECT_EQ(ord("given"), "5");
  EXPECT_THAT(names(s.workspaces()), ElementsAre("A2", "D", "E", "F"));

  // Deleting what is not stored succeeds.
  EXPECT_TRUE(s.delete_workspace("nothing"));
}

TEST(StoreWorkspaces, RefusesABlankNameAndStoresTheCompactRecord) {
  TestDb db;
  Store s = open_store(db);
  for (const char* name : {"", "  ", "\t\n"}) {
    auto r = s.save_workspace_within(space(name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Give the workspace a name.");
  }
  EXPECT_TRUE(s.workspaces().empty());
  ASSERT_TRUE(s.save_workspace_within(space("W", "w1")));
  RawDb raw(db.path());
  EXPECT_THAT(
      raw.column("SELECT json FROM workspaces"),
      ElementsAre(
          R"({"id":"w1","name":"W","accent":"blue","identityId":null,"rules":[],"repos":[]})"));
  // The rule has no pattern, so the whole record is skipped, not just the rule.
  raw.exec("INSERT INTO workspaces (id, ord, json) VALUES ('x', 0, ?1)",
           {R"({"id":"x","name":"X","rules":[{"kind":"folder"}]})"});
  // This record has no accent, identityId or repos and is still read, so those may be absent.
  // Position 0 puts it before "W", which has 1.
  raw.exec("INSERT INTO workspaces (id, ord, json) VALUES ('y', 0, ?1)",
           {R"({"id":"y","name":"Y","rules":[{"kind":"tag","pattern":"t"}]})"});
  EXPECT_THAT(names(s.workspaces()), ElementsAre("Y", "W"));
}

TEST(StoreIdentities, DeletingClearsWorkspacesAndPinsFirst) {
  TestDb db;
  Store s = open_store(db);
  auto id = s.save_identity(person("Work"));
  auto other = s.save_identity(person("Home"));
  ASSERT_TRUE(id && other);
  Workspace w = space("W");
  w.identity_id = id->id;
  auto saved = s.save_workspace_within(w);
  Workspace keep = space("K");
  keep.identity_id = other->id;
  ASSERT_TRUE(saved && s.save_workspace_within(keep));
  ASSERT_TRUE(s.set_repo_identity("/r1", id->id));
  // The tags share the path's row in repo_settings with the pin, so clearing the pin must not
  // remove the row.
  ASSERT_TRUE(s.set_repo_tags("/r1", {"t"}));
  ASSERT_TRUE(s.set_repo_identity("/r2", id->id));

  // The identity is in use in three places at this point: workspace "W" and the pins of "/r1" and
  // "/r2".
  ASSERT_TRUE(s.delete_identity(id->id));
  EXPECT_EQ(s.identity(id->id), std::nullopt);
  EXPECT_EQ(s.workspace(saved->id)->identity_id, std::nullopt);
  EXPECT_THAT(names(s.workspaces()), ElementsAre("W", "K"));
  // The second workspace uses the other identity, so only references to the deleted one are
  // cleared.
  EXPECT_EQ(s.workspaces()[1].identity_id, other->id);
  EXPECT_EQ(s.repo_identity("/r1"), std::nullopt);
  EXPECT_EQ(s.repo_identity("/r2"), std::nullopt);
  EXPECT_THAT(s.repo_tags("/r1"), ElementsAre("t"));
  EXPECT_TRUE(s.delete_identity("nothing"));
}

TEST(StoreRepoSettings, CleansTagsAndReadsThemLeniently) {
  TestDb db;
  Store s = open_store(db);
  ASSERT_TRUE(s.set_repo_tags("/a", {" work ", "client", "work", "", "   ", "Work"}));
  // Tags are trimmed, blank ones dropped and repeated ones kept once. Sorting goes by bytes, so
  // "Work" comes before "client", and it stays apart from "work".
  EXPECT_THAT(s.repo_tags("/a"), ElementsAre("Work", "client", "work"));
  ASSERT_TRUE(s.set_repo_tags("/b", {"work", "Work", "client"}));
  RawDb raw(db.path());
  // The same set given in another order, and already tidy, is stored as the same text.
  EXPECT_EQ(raw.column("SELECT tags FROM repo_settings WHERE path = '/a'"),
            raw.column("SELECT tags FROM repo_settings WHERE path = '/b'"));
  ASSERT_TRUE(s.set_repo_tags("/a", {}));
  // Clearing the tags writes an empty list and keeps the row.
  EXPECT_THAT(raw.column("SELECT tags FROM repo_settings WHERE path = '/a'"), ElementsAre("[]"));

  EXPECT_TRUE(s.repo_tags("/never").empty());
  ASSERT_TRUE(s.set_repo_identity("/pinned", "id1"));
  // A row made by a pin alone has no tags yet and reads as an empty list.
  EXPECT_TRUE(s.repo_tags("/pinned").empty());
  EXPECT_EQ(s.repo_identity("/pinned"), "id1");
  ASSERT_TRUE(s.set_repo_identity("/pinned", std::nullopt));
  EXPECT_EQ(s.repo_identity("/pinned"), std::nullopt);

  // Reading is all or nothing: a list with one element that isn't a string gives no tags, not the
  // ones before it.
  for (const char* text : {R"(["a"] x)", R"(["a",1])", R"({"a":1})", "nope"}) {
    raw.exec("UPDATE repo_settings SET tags = ?1 WHERE path = '/b'", {text});
    EXPECT_TRUE(s.repo_tags("/b").empty()) << text;
  }
  raw.exec("UPDATE repo_settings SET tags = ?1 WHERE path = '/b'", {"[\"z\", \"a\"]\n "});
  // Cleaning happens on saving, so a list written from outside comes back in its own order, "z"
  // before "a".
  EXPECT_THAT(s.repo_tags("/b"), ElementsAre("z", "a"));
}

TEST(StoreRepoSettings, ExpectedIdentityPrefersALivingPin) {
  TestDb db;
  Store s = open_store(db);
  auto pinned = s.save_identity(person("Pinned"));
  auto ws_identity = s.save_identity(person("Workspace"));
  ASSERT_TRUE(pinned && ws_identity);
  Workspace w = space("W", "w");
  w.identity_id = ws_identity->id;
  Workspace without = space("N", "n");
  Workspace dangling = space("D", "d");
  // No identity is stored under "gone"; it serves here as the workspace's identity and further
  // down as the pin.
  dangling.identity_id = "gone";

  ASSERT_TRUE(s.set_repo_identity("/r", pinned->id));
  auto e = s.expected_identity("/r", w);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first, *pinned);
  EXPECT_EQ(e->second, IdentitySource::Repo);

  // A pin to an identity that isn't stored is passed over and the workspace's one is used. The pin
  // stays like this for the remaining checks, so they depend on the workspace alone.
  ASSERT_TRUE(s.set_repo_identity("/r", "gone"));
  e = s.expected_identity("/r", w);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first, *ws_identity);
  EXPECT_EQ(e->second, IdentitySource::Workspace);

  EXPECT_EQ(s.expected_identity("/r", without), std::nullopt);
  EXPECT_EQ(s.expected_identity("/r", dangling), std::nullopt);
  // With no workspace and no usable pin there is no identity to expect, which is an empty result
  // rather than an error.
  EXPECT_EQ(s.expected_identity("/r", std::nullopt), std::nullopt);
}

TEST(StoreValuesAndWindows, RoundTrip) {
  TestDb db;
  Store s = open_store(db);
  EXPECT_EQ(s.value("analytics.enabled"), std::nullopt);
  ASSERT_TRUE(s.set_value("analytics.enabled", "1"));
  // Setting a key again replaces its value, and deleting one that isn't there, as below, still
  // succeeds.
  ASSERT_TRUE(s.set_value("analytics.enabled", "2"));
  EXPECT_EQ(s.value("analytics.enabled"), "2");
  ASSERT_TRUE(s.delete_value("analytics.enabled"));
  EXPECT_EQ(s.value("analytics.enabled"), std::nullopt);
  EXPECT_TRUE(s.delete_value("analytics.enabled"));

  s.window_opened("main", "");
  s.window_opened("ws-1", "?repo=%2Fa");
  s.window_opened("repo-2", "?repo=%2Fb");
  s.window_closed("repo-2");
  // Closing a window that was not recorded changes nothing.
  s.window_closed("never");
  // The entry opened as "main" isn't listed, and the closed "repo-2" is gone.
  EXPECT_THAT(s.open_windows(),
              ElementsAre(std::pair<std::string, std::string>("ws-1", "?repo=%2Fa")));
  s.window_opened("repo-2", "?repo=%2Fc");
  auto open = s.open_windows();
  // Sorted before the comparison, so this check doesn't depend on the order in which the windows
  // are listed.
  std::sort(open.begin(), open.end());
  EXPECT_THAT(open, ElementsAre(std::pair<std::string, std::string>("repo-2", "?repo=%2Fc"),
                                std::pair<std::string, std::string>("ws-1", "?repo=%2Fa")));
}

TEST(Store, WritesToAReadOnlyDatabaseFailWhileReadsGoOn) {
  TestDb db;
  {
    Store s = open_store(db);
    ASSERT_TRUE(s.save_identity(person("Kept")));
    ASSERT_TRUE(s.save_workspace_within(space("W", "w")));
    ASSERT_TRUE(s.set_value("k", "v"));
  }
  // SQLite reads the "file:" form as a URI, and mode=ro opens the file for reading only. The scope
  // above has made the tables and rows by then, and opening must succeed without writing.
  auto ro = Store::open("file:" + db.path() + "?mode=ro");
  ASSERT_TRUE(ro) << ro.error().message();
  const std::string message = "Couldn't save settings: attempt to write a readonly database";
  // The saves return a record and the deletes return nothing; dropping the record and keeping the
  // error lets all of them go into one list.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  std::vector<std::pair<const char*, Result<void>>> writes;
  writes.emplace_back("identity", drop(ro->save_identity(person("New"))));
  writes.emplace_back("workspace", drop(ro->save_workspace_within(space("New"))));
  // "w" is stored already, so this save goes over an existing row, unlike the one before it.
  writes.emplace_back("workspace again", drop(ro->save_workspace_within(space("W2", "w"))));
  // No identity "x" is stored. On a writable database deleting a missing one succeeds, but here it
  // still has to report the failed write.
  writes.emplace_back("delete identity", ro->delete_identity("x"));
  writes.emplace_back("delete workspace", ro->delete_workspace("w"));
  writes.emplace_back("pin", ro->set_repo_identity("/r", "x"));
  writes.emplace_back("tags", ro->set_repo_tags("/r", {"t"}));
  writes.emplace_back("set value", ro->set_value("k", "w"));
  writes.emplace_back("delete value", ro->delete_value("k"));
  for (const auto& [what, r] : writes) {
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().code(), "invalid") << what;
    // Each write gives the same text: the store's own opening words followed by SQLite's reason.
    EXPECT_EQ(r.error().message(), message) << what;
  }
  // Nothing is returned to check here; the empty list at the end shows that the window wasn't
  // recorded.
  ro->window_opened("ws-1", "");
  EXPECT_THAT(labels(ro->identities()), ElementsAre("Kept"));
  // The failed save and the failed delete of "w" both left the old record in place.
  EXPECT_THAT(names(ro->workspaces()), ElementsAre("W"));
  EXPECT_EQ(ro->value("k"), "v");
  EXPECT_TRUE(ro->open_windows().empty());
}

}  // namespace
}  // namespace corvalent
