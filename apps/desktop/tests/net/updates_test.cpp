// ctest-label: unit
#include "corvalent/updates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "corvalent/build_settings.hpp"
#include "test_server.hpp"

namespace corvalent::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A minisign key pair made by the minisign program.
class Keys {
 public:
  // With -W the secret key has no password, so minisign doesn't prompt, and -w0 keeps the base64
  // on one line as the setting needs it.
  Keys() {
    sh(dir_.path(), {"minisign", "-G", "-W", "-p", "k.pub", "-s", "k.sec"});
    pubkey_ = sh(dir_.path(), {"base64", "-w0", "k.pub"});
  }
  // The setting's form: base64 of the whole public-key file.
  const std::string& pubkey() const { return pubkey_; }
  // The text of a signature file for `file`.
  std::string sign(const fs::path& file, const std::string& comment, bool legacy = false) const {
    // The output path is the same for each call, so a signature lives on only in the returned
    // text.
    fs::path out = dir_.path() / "out.minisig";
    std::vector<std::string> argv = {"minisign",    "-S", "-s",         "k.sec", "-m",
                                     file.string(), "-x", out.string(), "-t",    comment};
    // The -l option makes the older kind of signature, over the file itself instead of over its
    // hash.
    if (legacy) argv.push_back("-l");
    sh(dir_.path(), argv);
    return read_file(out);
  }

 private:
  TempDir dir_;
  std::string pubkey_;
};

std::string base64(const std::string& bytes) {
  TempDir d;
  // The bytes go in as the command's input, and without line wrapping the result can be put into
  // JSON as it is.
  return sh(d.path(), {"base64", "-w0"}, bytes);
}

// Replaces the key id of a signature file by that of another.
std::string with_key_id_of(const std::string& sig_file, const std::string& other_sig_file) {
  auto line = [](const std::string& text, int n) {
    std::istringstream in(text);
    std::string l;
    for (int i = 0; i <= n; ++i) std::getline(in, l);
    return l;
  };
  auto raw = minisign::decode_base64(line(sig_file, 1)).value();
  auto other = minisign::decode_base64(line(other_sig_file, 1)).value();
  // The decoded line is a 2-byte algorithm, an 8-byte key id and the signature proper. Swapping
  // bytes 2 to 9 changes which key the file claims and leaves the signature bytes alone.
  raw.replace(2, 8, other.substr(2, 8));
  return line(sig_file, 0) + "\n" + base64(raw) + "\n" + line(sig_file, 2) + "\n" +
         line(sig_file, 3) + "\n";
}

// Every entry under a folder with its kind and content, to show that a
// failed install left it as it was.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> out;
  // A folder that doesn't exist gives an empty list, so its appearance later would show up as a
  // difference.
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_directory() follows them: `current` would otherwise be
    // listed as a folder, and a change of its target would go unseen.
    if (it->is_symlink()) {
      out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      out.push_back(rel + "/");
    } else {
      out.push_back(rel + " = " + read_file(it->path()));
    }
  }
  // Directory iteration has no fixed order, so two snapshots can be compared only after sorting.
  std::sort(out.begin(), out.end());
  return out;
}

// One member of a hand-made tar archive: what GNU tar would not make from
// files an unprivileged test can create (devices) or should not follow.
struct Member {
  // The path inside the archive. The header field holds 99 bytes and a NUL, and ustar() cuts off a
  // longer name.
  std::string name;
  char type = '0';   // '0' file, '2' link, '3' character device, '5' folder, '6' FIFO
  std::string data;  // a file's bytes, a link's target
  // Permission bits, including the set-id bits: 04755 makes a set-user-id program.
  unsigned mode = 0755;
};

// The members as a plain ustar archive.
std::string ustar(const std::vector<Member>& members) {
  // Each member becomes a 512-byte header, followed for files by the data padded to a multiple of
  // 512. Names, link targets and modes are written unchecked, which is what allows the hostile
  // members the tests need.
  std::string out;
  // A field of `width` bytes: width - 1 zero-padded octal digits and a NUL.
  auto octal = [](char* at, std::size_t width, unsigned long long v) {
    // Fills from the right, three bits per digit. For width 8 and 0755, positions 6, 5 and 4 get
    // '5', '5' and '7', positions 3 to 0 get '0', and position 7 gets the NUL.
    for (std::size_t i = width - 1; i-- > 0; v >>= 3) at[i] = static_cast<char>('0' + (v & 7));
    at[width - 1] = '\0';
  };
  for (const auto& m : members) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", m.name.c_str());
    octal(h + 100, 8, m.mode);
    // The owner and group ids are both 0.
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    const bool file = m.type == '0';
    // Links, devices and FIFOs have no data blocks, so their size must be 0, or a reader would
    // skip over the headers that follow. A link's target goes into its own header field instead.
    octal(h + 124, 12, file ? m.data.size() : 0);
    // A fixed modification time, so equal members give equal bytes.
    octal(h + 136, 12, 1700000000);
    h[156] = m.type;
    if (m.type == '2') std::snprintf(h + 157, 100, "%s", m.data.c_str());
    // The magic is copied with its NUL, six bytes in all, while the version after it is two digits
    // without one.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    if (m.type == '3') {
      // Major 1 and minor 3 are the numbers of Linux's null device.
      octal(h + 329, 8, 1);
      octal(h + 337, 8, 3);
    }
    // The checksum is defined over the header with its own field filled with spaces, so the spaces
    // must be in place before the sum is taken.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    // Summed as unsigned bytes; a signed char would subtract for bytes above 127.
    for (unsigned char c : h) sum += c;
    // Six digits and a NUL take seven of the eight bytes, and the last keeps its space, as the
    // format wants. The largest possible sum, 512 * 255 = 130560, is 377000 in octal and still
    // fits.
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    if (file) {
      out += m.data;
      // One byte of data gets 511 bytes of padding. The outer remainder makes it 0 instead of 512
      // when the data already fills its last block.
      out.append((512 - m.data.size() % 512) % 512, '\0');
    }
  }
  // Two blocks of zeros mark the end of the archive.
  out.append(1024, '\0');
  return out;
}

// Gives each test its own server, key pair and install prefix with 1.0.1 as the current version. A
// test puts an archive and a feed under root_, builds a context from a client and runs an update
// command on it. It then judges the outcome by the reply, the prefix's content, the server's log
// and the recorded restarts.
class Updates : public ::testing::Test {
 protected:
  Updates() {
    server_.emplace(root_.path());
    // The running version, installed the way an update installs one.
    fs::path lib = prefix_.path() / "lib" / "corvalent-desktop";
    write_file(lib / "1.0.1" / "bin" / "corvalent-desktop", "#!/bin/sh\necho 1.0.1\n");
    fs::permissions(lib / "1.0.1" / "bin" / "corvalent-desktop", fs::perms::owner_all);
    // Both links are relative: "1.0.1" is resolved from the folder that holds `current`, and the
    // program's link from `bin`. The program is thus reached through `current`, and changing that
    // one link changes the version that runs.
    fs::create_directory_symlink("1.0.1", lib / "current");
    fs::create_directories(prefix_.path() / "bin");
    fs::create_symlink("../lib/corvalent-desktop/current/bin/corvalent-desktop",
                       prefix_.path() / "bin" / "corvalent-desktop");
  }

  // Carries the test CA, without which the server's certificate would be refused. Tests of hanging
  // requests pass a short timeout.
  http::Client client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return http::Client({.ca_file = TestPki::get().ca_file.string(), .timeout = timeout});
  }

  // Takes the key as a parameter so that a test can supply a blank one. The shape is the one that
  // plugin_settings_for() builds.
  json settings(const std::string& pubkey) const {
    return {{"updater",
             {{"endpoints", {server_->url("/releases/darwin/latest.json")}},
              {"pubkey", pubkey},
              {"requireSignedVersion", true}}}};
  }

  // The context points to `c`, so the client must outlive it. The restart callback just counts its
  // calls and keeps the path, which lets a test check a restart without one happening.
  updates::CommandContext context(const http::Client& c) {
    return {.plugin_settings = settings(keys_.pubkey()),
            .client = &c,
            .prefix = prefix_.path(),
            .restart = [this](const fs::path& program) {
              ++restarts_;
              restarted_with_ = program;
            }};
  }

  // A release archive holding bin/corvalent-desktop, which prints `version`.
  fs::path archive(const std::string& version, const std::string& name = "") {
    // The staging folder goes away on return and only the archive stays. Repeating a version
    // overwrites the earlier archive, so a signature must be made after the last call.
    TempDir staging;
    write_file(staging.path() / "bin" / "corvalent-desktop", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(staging.path() / "bin" / "corvalent-desktop", fs::perms::owner_all);
    fs::path out =
        root_.path() / "dl" / (name.empty() ? "corvalent-desktop-" + version + ".tar.gz" : name);
    fs::create_directories(out.parent_path());
    sh(staging.path(), {"tar", "-czf", out.string(), "-C", staging.str(), "."});
    return out;
  }

  static std::string comment_for(const std::string& version, const fs::path& file) {
    // Tab-separated fields, for 1.2.0 "timestamp:1700000000",
    // "file:corvalent-desktop-1.2.0.tar.gz" and "version:1.2.0". Version and file are separate
    // arguments so that a test can make them disagree.
    return "timestamp:1700000000\tfile:" + file.filename().string() + "\tversion:" + version;
  }

  void publish(const std::string& version, const std::optional<std::string>& notes,
               const std::string& url_path, const std::string& sig_file) {
    // Replaces the feed as a whole. The signature file is given as text and encoded here, and
    // neither it nor the URL is checked, so tests can publish broken releases.
    json feed = {
        {"version", version},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server_->url(url_path)}, {"signature", base64(sig_file)}}}}}};
    // Without notes the member is left out altogether, which is a different case from a null in
    // the feed.
    if (notes) feed["notes"] = *notes;
    write_file(root_.path() / "releases" / "darwin" / "latest.json", feed.dump());
  }

  // Builds, signs and publishes a correct release.
  void publish_release(const std::string& version, bool legacy = false) {
    // The archive must be complete before it is signed, and the feed comes last because it carries
    // the signature.
    fs::path file = archive(version);
    publish(version, "Notes.", "/dl/" + file.filename().string(),
            keys_.sign(file, comment_for(version, file), legacy));
  }

  // Takes any text, so a feed can be malformed or lack members that publish() would write.
  void write_feed(const std::string& text) {
    write_file(root_.path() / "releases" / "darwin" / "latest.json", text);
  }

  // Counts each logged request whose path isn't under /releases/, whether or not it was answered,
  // so a hanging download counts too. The log is never cleared, so the number covers the whole
  // test so far.
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) {
      if (!r["path"].get<std::string>().starts_with("/releases/")) ++n;
    }
    return n;
  }

  // Declared before server_, so the folder exists when the server starts and is removed after the
  // server has stopped.
  TempDir root_;
  TempDir prefix_;
  std::optional<TestServer> server_;
  Keys keys_;
  int restarts_ = 0;
  fs::path restarted_with_;
};

// Values of the wrong JSON type must answer false instead of throwing. Blank means nothing but
// whitespace, so " x " still counts as a key.
TEST(UpdaterConfigured, NeedsAnUpdaterObjectWithANonBlankKey) {
  struct Case {
    json settings;
    bool configured;
  };
  const Case cases[] = {
      {json::object(), false},
      {json::array(), false},
      {{{"updater", "key"}}, false},
      {{{"updater", json::object()}}, false},
      {{{"updater", {{"pubkey", 42}}}}, false},
      {{{"updater", {{"pubkey", nullptr}}}}, false},
      {{{"updater", {{"pubkey", ""}}}}, false},
      {{{"updater", {{"pubkey", "   "}}}}, false},
      {{{"updater", {{"pubkey", "\t\n "}}}}, false},
      {{{"updater", {{"pubkey", " x "}}}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updates::updater_configured(c.settings), c.configured) << c.settings.dump();
  }
}

TEST(UpdateVersion, OrdersSemanticVersions) {
  // Each is below the next.
  const char* chain[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                         "1.0.0",      "1.0.1-rc.1",   "1.0.1",         "1.0.2",
                         "1.9.0",      "1.10.0",       "2.0.0"};
  // Each neighbouring pair is compared in both directions, so a comparison that ignored the order
  // of its arguments would fail. Pairs such as beta.2 and beta.11, or 1.9.0 and 1.10.0, come out
  // right only when numbers are compared as numbers and not as text.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = updates::Version::parse(chain[i]);
    auto b = updates::Version::parse(chain[i + 1]);
    ASSERT_TRUE(a && b) << chain[i] << " " << chain[i + 1];
    EXPECT_TRUE(updates::compare(*a, *b) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(updates::compare(*b, *a) > 0) << chain[i + 1] << " > " << chain[i];
  }
  // Build metadata takes no part in the order, so 1.0.1+build.7 equals 1.0.1 and is no update to
  // it.
  auto built = updates::Version::parse("1.0.1+build.7");
  ASSERT_TRUE(built);
  EXPECT_TRUE(updates::compare(*built, *updates::Version::parse("1.0.1")) == 0);

  // A version becomes the name of a folder under lib, so text with a slash or a ".." part must not
  // parse. The last entry is too large for a 64-bit number and has to be refused rather than wrap
  // round.
  for (const char* bad :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
        "1.0.0/../x", "1.0.x", "-1.0.0", "1.0.0 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(updates::Version::parse(bad)) << '"' << bad << '"';
  }
}

// The prefix is what remains after lib, corvalent-desktop, the version, bin and the program are
// taken off. `current` doesn't qualify since it isn't a version, and neither does another
// program's name in the right folder.
TEST(UpdateInstallPrefix, FindsThePrefixOfAnInstalledVersion) {
  struct Case {
    const char* exe;
    std::optional<std::string> prefix;
  };
  const Case cases[] = {
      {"/opt/cv/lib/corvalent-desktop/1.2.0/bin/corvalent-desktop", "/opt/cv"},
      {"/usr/lib/corvalent-desktop/1.0.1-rc.1/bin/corvalent-desktop", "/usr"},
      {"/usr/bin/corvalent-desktop", std::nullopt},
      {"/usr/lib/corvalent-desktop/current/bin/corvalent-desktop", std::nullopt},
      {"/build/dev/apps/desktop/corvalent-desktop", std::nullopt},
      {"/usr/lib/corvalent-desktop/1.2.0/bin/other", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = updates::install_prefix_for(c.exe);
    EXPECT_EQ(got ? std::optional(got->string()) : std::nullopt, c.prefix) << c.exe;
  }
}

TEST(UpdateBuildSettings, NameTheFeedOnTheUpdateHost) {
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(
      updates::plugin_settings_for("updates.example.org", "a2V5").dump(),
      R"({"updater":{"endpoints":["https://updates.example.org/releases/darwin/latest.json"],)"
      R"("pubkey":"a2V5","requireSignedVersion":true}})");
  EXPECT_EQ(updates::plugin_settings_for("", "").dump(),
            R"({"updater":{"endpoints":[],"pubkey":"","requireSignedVersion":true}})");

  // A default build has no key and answers without looking.
  if (!build::update_pubkey().empty()) GTEST_SKIP() << "this build has an update key";
  // The context has no client and no prefix, so the answer must be given before either is needed.
  auto reply = updates::check_for_update({.plugin_settings = updates::builtin_plugin_settings()});
  ASSERT_FALSE(reply);
  EXPECT_EQ(
      reply.error().dump(),
      R"({"code":"notConfigured","message":"This build of Corvalent doesn't check for updates."})");
}

TEST_F(Updates, ABlankKeyAnswersNotConfiguredWithoutARequest) {
  // A newer release is on offer, so if the blank key were ignored the commands would have
  // something to find.
  publish_release("1.2.0");
  auto c = client();
  auto ctx = context(c);
  ctx.plugin_settings = settings("   ");
  for (auto* command : {&updates::check_for_update, &updates::install_update}) {
    auto reply = command(ctx);
    ASSERT_FALSE(reply);
    EXPECT_EQ(
        reply.error().dump(),
        R"({"code":"notConfigured","message":"This build of Corvalent doesn't check for updates."})");
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Updates, CheckRepliesWithTheNewerReleaseOnly) {
  struct Case {
    const char* feed_version;
    std::optional<std::string> notes;
    const char* reply;
  };
  // The running version is 1.0.1. Its own release candidate sorts below it and a build of it sorts
  // as equal, so both give null, while 1.0.2-beta.1 is newer although it is a prerelease.
  const Case cases[] = {
      {"1.0.1", "Same.", "null"},
      {"1.0.0", "Older.", "null"},
      {"1.0.1-rc.1", std::nullopt, "null"},
      {"1.0.1+build.9", std::nullopt, "null"},
      {"1.2.0", "Faster history.",
       R"({"version":"1.2.0","currentVersion":"1.0.1","notes":"Faster history."})"},
      {"1.2.0", std::nullopt, R"({"version":"1.2.0","currentVersion":"1.0.1","notes":null})"},
      {"1.0.2-beta.1", "Beta.",
       R"({"version":"1.0.2-beta.1","currentVersion":"1.0.1","notes":"Beta."})"},
  };
  auto c = client();
  auto ctx = context(c);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.feed_version);
    fs::path file = archive(k.feed_version);
    publish(k.feed_version, k.notes, "/dl/" + file.filename().string(),
            keys_.sign(file, comment_for(k.feed_version, file)));
    auto reply = updates::check_for_update(ctx);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(reply->dump(), k.reply);
    if (std::string(k.reply) == "null") {
      // Nothing newer: the install replies null without downloading.
      auto before = snapshot(prefix_.path());
      auto install = updates::install_update(ctx);
      ASSERT_TRUE(install) << install.error().dump();
      EXPECT_TRUE(install->is_null());
      // The count runs over all cases so far, so this also shows that the checks that did find a
      // newer release fetched nothing but the feed.
      EXPECT_EQ(downloads(), 0u);
      EXPECT_EQ(snapshot(prefix_.path()), before);
    }
  }
  EXPECT_EQ(restarts_, 0);
}

TEST_F(Updates, ANullNoteIsNullAndTheNextFeedIsTriedWhenOneFails) {
  // The signature is nonsense and the check still succeeds, since a signature is looked at only
  // when installing.
  write_feed(
      R"({"version":"1.3.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://127.0.0.1/x.tar.gz","signature":"x"}}})");
  auto c = client();
  auto ctx = context(c);
  // The unreachable feed comes first, so a reply can only have come from the second.
  ctx.plugin_settings["updater"]["endpoints"] = {
      "https://127.0.0.1:" + std::to_string(closed_port()) + "/releases/darwin/latest.json",
      server_->url("/releases/darwin/latest.json")};
  auto reply = updates::check_for_update(ctx);
  ASSERT_TRUE(reply) << reply.error().dump();
  EXPECT_EQ(reply->dump(), R"({"version":"1.3.0","currentVersion":"1.0.1","notes":null})");
}

TEST_F(Updates, CheckFailuresAreUpdateErrorsFromBothCommands) {
  auto trusting = client();
  // The server keeps /hang/ requests waiting for 120 seconds, so 500 ms is enough to see the
  // timeout without slowing the test.
  auto quick = client(std::chrono::milliseconds(500));
  // Has no test CA, so the server's certificate is unknown to it.
  http::Client system_trust;
  // Serves the same folder without TLS, so the scheme alone is what can make the feed fail.
  TestServer insecure(root_.path(), TestServer::Scheme::Http);
  const std::string feed = "/releases/darwin/latest.json";
  struct Case {
    const char* name;
    // Changes the feed or the context for one case and runs after the old feed has been removed.
    std::function<void(updates::CommandContext&)> arrange;
    std::string message;  // whole text, or its start when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {"missing feed", [&](auto&) {},
       "Couldn't check for updates: the update feed answered with HTTP status 404."},
      {"not json", [&](auto&) { write_feed("<html>"); },
       "Couldn't check for updates: the update feed isn't a JSON object."},
      {"no version", [&](auto&) { write_feed(R"({"notes":"x"})"); },
       "Couldn't check for updates: the update feed names no version."},
      {"bad version", [&](auto&) { write_feed(R"({"version":"latest"})"); },
       "Couldn't check for updates: the update feed's version “latest” isn't a semantic "
       "version."},
      {"no build for this machine",
       [&](auto&) {
         // The version is newer, so the failure comes from the missing linux-x86_64 entry and not
         // from the comparison.
         write_feed(
             R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})");
       },
       "Couldn't check for updates: the update feed has no release for linux-x86_64."},
      {"notes not text", [&](auto&) { write_feed(R"({"version":"1.2.0","notes":7})"); },
       "Couldn't check for updates: the update feed's notes aren't text."},
      {"bad key", [&](auto& ctx) { ctx.plugin_settings["updater"]["pubkey"] = "bm90IGEga2V5"; },
       "Couldn't check for updates: the update key isn't a minisign public key."},
      {"no endpoint",
       [&](auto& ctx) { ctx.plugin_settings["updater"]["endpoints"] = json::array(); },
       "Couldn't check for updates: this build names no update feed."},
      {"closed port",
       [&](auto& ctx) {
         ctx.plugin_settings["updater"]["endpoints"] = {
             "https://127.0.0.1:" + std::to_string(closed_port()) + feed};
       },
       "Couldn't check for updates: Failed to connect to 127.0.0.1", true},
      {"hanging server",
       [&](auto& ctx) {
         ctx.client = &quick;
         ctx.plugin_settings["updater"]["endpoints"] = {server_->url("/hang" + feed)};
       },
       "Couldn't check for updates: Operation timed out", true},
      {"plain http",
       [&](auto& ctx) { ctx.plugin_settings["updater"]["endpoints"] = {insecure.url(feed)}; },
       "Couldn't check for updates: Protocol \"http\" not supported", true},
      {"untrusted certificate", [&](auto& ctx) { ctx.client = &system_trust; },
       "Couldn't check for updates: SSL certificate problem", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Removes the feed of the case before, so that one which writes none gets a 404. That the file
    // is missing the first time is no error.
    fs::remove(root_.path() / "releases" / "darwin" / "latest.json");
    auto ctx = context(trusting);
    k.arrange(ctx);
    auto before = snapshot(prefix_.path());
    // An install starts with the same check, so both commands must give the same code and message,
    // and the install must not touch the prefix.
    for (auto* command : {&updates::check_for_update, &updates::install_update}) {
      auto reply = command(ctx);
      ASSERT_FALSE(reply) << reply->dump();
      EXPECT_EQ(reply.error()["code"], "update");
      auto message = reply.error()["message"].get<std::string>();
      if (k.prefix) {
        EXPECT_THAT(message, StartsWith(k.message));
      } else {
        EXPECT_EQ(message, k.message);
      }
    }
    EXPECT_EQ(snapshot(prefix_.path()), before);
  }
  // The http address has to be refused before anything is sent; a request that was sent and then
  // rejected would be in this log.
  EXPECT_TRUE(insecure.requests().empty());
  EXPECT_EQ(restarts_, 0);
}

TEST_F(Updates, InstallFailuresLeaveTheRunningVersionInPlace) {
  auto trusting = client();
  auto quick = client(std::chrono::milliseconds(500));
  // A second valid key pair that the context doesn't know.
  Keys other;
  const std::string v = "1.2.0";
  struct Case {
    const char* name;
    std::function<void(updates::CommandContext&)> arrange;
    std::string message;
    bool prefix = false;
  };
  // The archive holds version `v` whatever the comment says, so a case can sign a comment for
  // another version over a good file.
  auto signed_archive = [&](const Keys& k, const std::string& comment_version) {
    fs::path file = archive(v);
    return std::pair(file, k.sign(file, comment_for(comment_version, file)));
  };
  const Case cases[] = {
      {"tampered archive",
       [&](auto&) {
         auto [file, sig] = signed_archive(keys_, v);
         // Adds one byte after signing, so the signature itself is genuine but no longer fits the
         // file.
         write_file(file, read_file(file) + "x");
         publish(v, "", "/dl/" + file.filename().string(), sig);
       },
       "the signature doesn't match the download."},
      {"another key",
       [&](auto&) {
         auto [file, sig] = signed_archive(other, v);
         publish(v, "", "/dl/" + file.filename().string(), sig);
       },
       "the update is signed with another key."},
      {"another key under our key id",
       [&](auto&) {
         auto [file, sig] = signed_archive(other, v);
         auto ours = keys_.sign(file, comment_for(v, file));
         // The signature claims our key id but was made with the other key. It passes the
         // comparison of ids and must then fail the cryptographic check, hence a different message
         // from the case above.
         publish(v, "", "/dl/" + file.filename().string(), with_key_id_of(sig, ours));
       },
       "the signature doesn't match the download."},
      {"wrong key id",
       [&](auto&) {
         auto [file, sig] = signed_archive(keys_, v);
         auto theirs = other.sign(file, comment_for(v, file));
         // The reverse: our key made the signature, but the id names the other key, so the id
         // alone is enough to refuse it.
         publish(v, "", "/dl/" + file.filename().string(), with_key_id_of(sig, theirs));
       },
       "the update is signed with another key."},
      {"trusted comment names another version",
       [&](auto&) {
         // Archive and signature are both genuine. Without this rule, an old signed release could
         // be offered again under a newer version number.
         auto [file, sig] = signed_archive(keys_, "1.1.0");
         publish(v, "", "/dl/" + file.filename().string(), sig);
       },
       "the signature is for version 1.1.0, not 1.2.0."},
      {"trusted comment without a version",
       [&](auto&) {
         fs::path file = archive(v);
         auto sig = keys_.sign(file, "timestamp:1\tfile:" + file.filename().string() + "\thashed");
         publish(v, "", "/dl/" + file.filename().string(), sig);
       },
       "the signature's trusted comment names no version."},
      {"trusted comment names another file",
       [&](auto&) {
         fs::path file = archive(v);
         // The version is right, so the file name is the one field that can cause the refusal.
         auto sig = keys_.sign(file, "timestamp:1\tfile:old.tar.gz\tversion:" + v);
         publish(v, "", "/dl/" + file.filename().string(), sig);
       },
       "the signature is for the file old.tar.gz, not corvalent-desktop-1.2.0.tar.gz."},
      {"trusted comment edited after signing",
       [&](auto&) {
         fs::path file = archive(v);
         auto sig = keys_.sign(file, comment_for(v, file) + "\tchannel:beta");
         // Both words have 12 characters, so nothing else in the file moves. The signature over
         // the archive stays valid, and only the one that covers the trusted comment can reveal
         // the edit.
         sig.replace(sig.find("channel:beta"), 12, "channel:main");
         publish(v, "", "/dl/" + file.filename().string(), sig);
       },
       "the signature's trusted comment has been altered."},
      {"signature not minisign",
       [&](auto&) {
         fs::path file = archive(v);
         publish(v, "", "/dl/" + file.filename().string(), "untrusted comment: x\nnonsense\n");
       },
       "the signature isn't a minisign signature."},
      {"missing archive",
       [&](auto&) {
         fs::path file = archive(v);
         auto sig = keys_.sign(file, comment_for(v, file));
         publish(v, "", "/dl/gone.tar.gz", sig);
       },
       "the download answered with HTTP status 404."},
      {"hanging download",
       [&](auto& ctx) {
         ctx.client = &quick;
         // The signature is no minisign text, but the timeout is what gets reported because the
         // download comes first.
         publish(v, "", "/hang/corvalent-desktop-1.2.0.tar.gz", "x");
       },
       "Operation timed out", true},
      {"archive without the program",
       [&](auto&) {
         TempDir staging;
         write_file(staging.path() / "README", "x");
         fs::path file = root_.path() / "dl" / "empty.tar.gz";
         sh(staging.path(), {"tar", "-czf", file.string(), "-C", staging.str(), "."});
         // Properly signed under its own file name, so it gets past the signature checks and fails
         // on its content.
         publish(v, "", "/dl/empty.tar.gz", keys_.sign(file, comment_for(v, file)));
       },
       "the archive holds no bin/corvalent-desktop."},
      {"not an archive",
       [&](auto&) {
         fs::path file = root_.path() / "dl" / "junk.tar.gz";
         write_file(file, "not a tar file at all");
         publish(v, "", "/dl/junk.tar.gz", keys_.sign(file, comment_for(v, file)));
       },
       "the archive couldn't be unpacked: ", true},
      {"current link cannot be replaced",
       [&](auto&) {
         fs::path current = prefix_.path() / "lib" / "corvalent-desktop" / "current";
         // Puts a folder that isn't empty in place of the link, which a rename can't replace. The
         // prefix stays like this, so a case added below that needs a working install has to
         // restore the link first.
         fs::remove(current);
         write_file(current / "keep", "x");
         publish_release(v);
       },
       "couldn't write " + (prefix_.path() / "lib/corvalent-desktop/current").string(), true},
      {"not installed",
       [&](auto& ctx) {
         ctx.prefix.clear();
         publish_release(v);
       },
       "this copy of Corvalent isn't installed in a folder it can update."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto ctx = context(trusting);
    k.arrange(ctx);
    // Taken after arrange(), so that the changes a case makes itself aren't counted against the
    // install. The comparison afterwards also catches a half-unpacked 1.2.0 folder left behind.
    auto before = snapshot(prefix_.path());
    auto reply = updates::install_update(ctx);
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(reply.error()["code"], "update");
    auto message = reply.error()["message"].get<std::string>();
    const std::string lead = "Couldn't install the update: ";
    if (k.prefix) {
      EXPECT_THAT(message, StartsWith(lead + k.message));
    } else {
      EXPECT_EQ(message, lead + k.message);
    }
    EXPECT_EQ(snapshot(prefix_.path()), before);
    // The check itself still succeeds: the failure belongs to the install.
    EXPECT_TRUE(updates::check_for_update(ctx));
  }
  EXPECT_EQ(restarts_, 0);
}

// Archives that are signed but would place something outside the version
// folder, or create a device or a FIFO: each is refused before anything is
// unpacked, and nothing outside (nor the install) changes.
TEST_F(Updates, ArchiveMembersThatLeaveTheVersionFolderAreRefused) {
  auto c = client();
  const std::string v = "1.2.0";
  TempDir outside;
  // A program that could really be run, so that a `bin` link to this folder would look like a
  // complete release if links weren't checked.
  write_file(outside.path() / "corvalent-desktop", "#!/bin/sh\necho outside\n");
  fs::permissions(outside.path() / "corvalent-desktop", fs::perms::owner_all);
  const std::string out = outside.str();
  // A valid program, added to several cases so that the bad member is the reason for the refusal
  // and not a missing program.
  const Member program{"bin/corvalent-desktop", '0', "#!/bin/sh\necho 1.2.0\n"};
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::string message;
  };
  // In the second case the target climbs more levels than needed; going up from the root stays at
  // the root, so it still ends in the outside folder. In the third, the link itself stays inside
  // and the member placed below it is what gets refused.
  const Case cases[] = {
      {"bin links to a folder outside",
       {{"bin", '2', out}},
       "the archive holds bin, a link that leaves its folder."},
      {"bin links outside through the parent",
       {{"bin", '2', "../../../../../../../../../../.." + out}},
       "the archive holds bin, a link that leaves its folder."},
      {"a member below a link of the archive",
       {{"lib", '2', "."}, {"lib/x", '0', "x"}, program},
       "the archive holds lib/x below the link lib."},
      {"a character device",
       {program, {"dev-null", '3', "", 0666}},
       "the archive holds dev-null, which is not a file, a folder or a link."},
      {"a FIFO",
       {program, {"fifo", '6', "", 0644}},
       "the archive holds fifo, which is not a file, a folder or a link."},
      {"a set-id program",
       {{"bin/corvalent-desktop", '0', "x", 04755}},
       "the archive holds bin/corvalent-desktop, a set-id file."},
      {"a name that climbs out",
       {program, {"../escaped", '0', "x"}},
       "the archive holds ../escaped, which lies outside its folder."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::path file = root_.path() / "dl" / ("corvalent-desktop-" + v + ".tar.gz");
    fs::create_directories(file.parent_path());
    // The bytes are an uncompressed tar despite the name; the install at the end of this test
    // shows that this is accepted. The signature is valid as well, so the refusal must come from
    // looking at the members.
    write_file(file, ustar(k.members));
    publish(v, "", "/dl/" + file.filename().string(), keys_.sign(file, comment_for(v, file)));
    auto before = snapshot(prefix_.path());
    auto outside_before = snapshot(outside.path());
    auto reply = updates::install_update(context(c));
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(reply.error()["message"].get<std::string>(),
              "Couldn't install the update: " + k.message);
    EXPECT_EQ(snapshot(prefix_.path()), before);
    EXPECT_EQ(snapshot(outside.path()), outside_before);
  }
  EXPECT_EQ(restarts_, 0);

  // The same writer's archive with links that stay inside installs.
  fs::path file = root_.path() / "dl" / ("corvalent-desktop-" + v + ".tar.gz");
  // `bin` leads to `real`, and `share/up` climbs one level but ends inside the version folder. No
  // member is placed below a link, which would be refused as above.
  write_file(file, ustar({{"real/corvalent-desktop", '0', "#!/bin/sh\necho 1.2.0\n", 0755},
                          {"bin", '2', "real"},
                          {"share/up", '2', "../real"}}));
  publish(v, "", "/dl/" + file.filename().string(), keys_.sign(file, comment_for(v, file)));
  auto reply = updates::install_update(context(c));
  ASSERT_TRUE(reply) << reply.error().dump();
  // Goes through the links of the prefix and then the archive's own `bin` link, so it proves that
  // the installed program can be reached and run.
  EXPECT_EQ(sh(prefix_.path(), {(prefix_.path() / "bin" / "corvalent-desktop").string()}),
            "1.2.0\n");
}

TEST_F(Updates, AFolderTheUserCannotWriteFailsTheInstall) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes any folder";
  publish_release("1.2.0");
  fs::path lib = prefix_.path() / "lib" / "corvalent-desktop";
  // Reading and entering stay allowed, because the snapshots have to walk the folder.
  fs::permissions(lib, fs::perms::owner_read | fs::perms::owner_exec);
  auto before = snapshot(prefix_.path());
  auto c = client();
  auto reply = updates::install_update(context(c));
  // Restored before the first assertion, since a failed ASSERT leaves the test at once and the
  // temporary folder could then not be emptied.
  fs::permissions(lib, fs::perms::owner_all);
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error()["message"].get<std::string>(),
              StartsWith("Couldn't install the update: couldn't write " + lib.string()));
  EXPECT_EQ(snapshot(prefix_.path()), before);
  EXPECT_EQ(restarts_, 0);
}

TEST_F(Updates, AGoodInstallSwitchesCurrentAndRestartsOnce) {
  struct Case {
    const char* name;
    bool legacy;
    bool fresh_prefix;
  };
  for (const Case& k :
       {Case{"hashed signature", false, false}, Case{"legacy signature", true, false},
        Case{"first install into an empty prefix", false, true}}) {
    SCOPED_TRACE(k.name);
    TempDir fresh;
    restarts_ = 0;
    auto c = client();
    auto ctx = context(c);
    // An empty prefix has neither a `current` link nor a `bin` folder, so the install must create
    // the whole layout.
    if (k.fresh_prefix) ctx.prefix = fresh.path();
    // Start from the running version each time.
    fs::path lib = ctx.prefix / "lib" / "corvalent-desktop";
    // Undoes the case before, which left 1.2.0 unpacked and `current` pointing to it. Removing a
    // folder that isn't there does nothing.
    fs::remove_all(lib / "1.2.0");
    if (!k.fresh_prefix) {
      fs::remove(lib / "current");
      fs::create_directory_symlink("1.0.1", lib / "current");
    }
    publish_release("1.2.0", k.legacy);

    auto reply = updates::install_update(ctx);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(restarts_, 1);
    // The restart goes through `current` and not straight to the 1.2.0 folder.
    EXPECT_EQ(restarted_with_, lib / "current" / "bin" / "corvalent-desktop");
    EXPECT_EQ(fs::read_symlink(lib / "current"), "1.2.0");
    EXPECT_EQ(sh(ctx.prefix, {(ctx.prefix / "bin" / "corvalent-desktop").string()}), "1.2.0\n");
    // The former version stays on disk after the switch.
    if (!k.fresh_prefix) {
      EXPECT_TRUE(fs::exists(lib / "1.0.1" / "bin" / "corvalent-desktop"));
    }
    // Lists the whole folder, so a staging folder or temporary link left over from the install
    // would fail the comparison.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(lib)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected =
        k.fresh_prefix ? std::vector<std::string>{"1.2.0", "current"}
                       : std::vector<std::string>{"1.0.1", "1.2.0", "current"};
    EXPECT_EQ(left, expected);
  }
}

TEST_F(Updates, OneInstallRunsAtATime) {
  // The signature can be nonsense because this download never finishes.
  publish("1.2.0", "", "/hang/corvalent-desktop-1.2.0.tar.gz", "x");
  // The first install hangs in its download until the client gives up, which
  // is long enough for the second to find it running on a busy machine too.
  auto slow = client(testing::scaled(std::chrono::seconds(3)));
  auto ctx = context(slow);
  std::optional<updates::Reply> first;
  // Declared after everything the thread uses, so when an assertion leaves the test early the
  // jthread joins before those objects are destroyed.
  std::jthread t([&] { first = updates::install_update(ctx); });
  // The first install is downloading once the server sees its request.
  ASSERT_TRUE(testing::wait_until("the first install's download", [&] { return downloads() > 0; }));
  ASSERT_EQ(downloads(), 1u);
  // Must be refused at once instead of waiting for its turn. The error is the install's own, under
  // the usual "update" code.
  auto second = updates::install_update(ctx);
  ASSERT_FALSE(second);
  EXPECT_EQ(
      second.error().dump(),
      R"({"code":"update","message":"Couldn't install the update: another installation is running."})");
  // `first` is written by the other thread and may be read only after this join.
  t.join();
  ASSERT_TRUE(first && !*first);
  EXPECT_THAT(first->error()["message"].get<std::string>(), HasSubstr("timed out"));

  // Once it has ended, the next install may run.
  publish_release("1.2.0");
  auto c = client();
  auto third = updates::install_update(context(c));
  ASSERT_TRUE(third) << third.error().dump();
  EXPECT_EQ(restarts_, 1);
}

}  // namespace
}  // namespace corvalent::testing
