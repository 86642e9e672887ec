// ctest-label: unit
// Every method's successful and error replies, as the desktop sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "frame_pipe.hpp"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

// The trailing newline is cut because the hello reply is expected to hold the bare version line.
std::string git_version() {
  std::string v = sh("/", {"git", "--version"});
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

// Compares the whole header text, so key order and spacing count as well as the values.
TEST(AgentHello, AnswersVersionSystemHomeAndGit) {
  FramePipe agent;
  // The version is spelled out here, while other tests use VAND_AGENT_VERSION, so a new version
  // means changing this line too.
  Json expected_data = {{"arch", VAND_AGENT_ARCH}, {"git", git_version()}, {"home", test_home()},
                        {"os", VAND_AGENT_OS},     {"protocol", 1},        {"version", "1.0.1"}};
  const std::string expected = R"({"id":1,"data":)" + expected_data.dump() + "}";
  // Any data, or none, gives the same reply; keys of data in byte order.
  Frame f = agent.call(1, "hello");
  EXPECT_EQ(f.header_text, expected);
  EXPECT_EQ(f.body, "");
  // A number as path would be refused by the methods that read path params; hello doesn't look at
  // its data.
  f = agent.call(1, "hello", {{"path", 3}});
  EXPECT_EQ(f.header_text, expected);
  EXPECT_EQ(agent.finish(), 0);
}

// PATH names an empty folder, so no git can be found, and HOME is unset. The two gaps are told
// differently: git becomes null, home an empty string.
TEST(AgentHello, HostWithoutGitOrHome) {
  TempDir empty;
  FramePipe agent({.env = {{"PATH", empty.str()}}, .unset = {"HOME"}});
  Frame f = agent.call(1, "hello");
  EXPECT_TRUE(f.header.at("data").at("git").is_null()) << f.header_text;
  EXPECT_EQ(f.header.at("data").at("home"), "");
  EXPECT_EQ(f.header.at("data").at("protocol"), 1);
  EXPECT_EQ(agent.finish(), 0);
}

// Each case sends data that can't be read as the method's record and expects the parser's own
// words after "bad params: ". Where the message quotes the offending value, only the text before
// and after it is fixed, through prefix and suffix. An empty suffix matches every message.
TEST(AgentParams, DataThatDoesNotFitIsABadParamsReply) {
  struct Case {
    std::string method;
    Json data;
    std::string prefix;  // the error text starts so
    std::string suffix;  // and ends so
  };
  // An existing folder, so a failure can only come from the shape of the data and not from the
  // path.
  const std::string dir = "/";
  const std::vector<Case> cases = {
      {"git", nullptr, "bad params: invalid type: null, expected struct GitParams", ""},
      {"git", {{"args", Json::array()}}, "bad params: missing field `cwd`", ""},
      {"git", {{"cwd", dir}}, "bad params: missing field `args`", ""},
      {"git",
       {{"cwd", dir}, {"args", Json::array()}, {"env", nullptr}},
       "bad params: invalid type: null, expected a sequence",
       ""},
      {"git",
       {{"cwd", 1}, {"args", Json::array()}},
       "bad params: invalid type: ",
       ", expected a string"},
      {"git", Json::array(),
       "bad params: invalid length 0, expected struct GitParams with 3 elements", ""},
      {"git", Json::array({dir, Json::array(), Json::array(), 1}),
       "bad params: invalid length 4, expected fewer elements in array", ""},
      {"git", "text", "bad params: invalid type: ", ", expected struct GitParams"},
      {"exec", nullptr, "bad params: invalid type: null, expected struct ExecParams", ""},
      {"exec", Json::object(), "bad params: missing field `cwd`", ""},
      {"exec", {{"cwd", dir}}, "bad params: missing field `program`", ""},
      {"exec", {{"cwd", dir}, {"program", "true"}}, "bad params: missing field `args`", ""},
      {"exec", Json::array(),
       "bad params: invalid length 0, expected struct ExecParams with 3 elements", ""},
      {"fs.read", nullptr, "bad params: invalid type: null, expected struct PathParams", ""},
      {"fs.stat", Json::object(), "bad params: missing field `path`", ""},
      {"fs.stat", Json::array(),
       "bad params: invalid length 0, expected struct PathParams with 2 elements", ""},
      {"fs.stat", Json::array({dir, false, 1}),
       "bad params: invalid length 3, expected fewer elements in array", ""},
      {"fs.stat",
       {{"path", dir}, {"recursive", "yes"}},
       "bad params: invalid type: ",
       ", expected a boolean"},
      {"fs.remove", {{"path", 7}}, "bad params: invalid type: ", ", expected a string"},
      {"fs.countlines", nullptr, "bad params: invalid type: null, expected struct CountParams", ""},
      {"fs.countlines", Json::object(), "bad params: missing field `paths`", ""},
      {"fs.countlines", Json::array(),
       "bad params: invalid length 0, expected struct CountParams with 1 element", ""},
      {"watch", nullptr, "bad params: invalid type: null, expected struct PathParams", ""},
      {"unwatch", true, "bad params: invalid type: ", ", expected struct PathParams"},
  };
  FramePipe agent;
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    std::string label = c.method + " " + c.data.dump();
    // A body goes along with each request to show that it neither changes the error nor comes back
    // with it.
    Frame f = agent.call(++id, c.method, c.data, "body");
    ASSERT_TRUE(f.header.contains("error")) << label << ": " << f.header_text;
    std::string err = f.header.at("error");
    EXPECT_TRUE(err.starts_with(c.prefix)) << label << ": " << err;
    EXPECT_TRUE(err.ends_with(c.suffix)) << label << ": " << err;
    EXPECT_EQ(f.header.size(), 2u) << label << ": " << f.header_text;  // id and error only
    EXPECT_EQ(f.body, "") << label;
  }
  EXPECT_EQ(agent.finish(), 0);
}

// Path params may come as an object or as an array, and an unknown key such as "other" is ignored.
TEST(AgentParams, PathParamsForms) {
  TempDir dir;
  FramePipe agent;
  // Stops before the number, since the size of a folder depends on the file system.
  const std::string is_dir = R"({"exists":true,"is_dir":true,"len":)";
  // An array holds the fields in record order; the second may be left off.
  Frame f = agent.call(1, "fs.stat", Json::array({dir.str()}));
  EXPECT_TRUE(f.header_text.starts_with(R"({"id":1,"data":)" + is_dir)) << f.header_text;
  f = agent.call(2, "fs.stat", {{"path", dir.str()}, {"other", {1, 2}}});
  EXPECT_TRUE(f.header_text.starts_with(R"({"id":2,"data":)" + is_dir)) << f.header_text;
  // A key given twice inside data: the last value counts.
  agent.write_raw(
      frame_bytes(R"({"id":3,"method":"fs.stat","data":{"path":"/nonexistent","path":")" +
                  dir.str() + R"("}})"));
  // The request was written as raw text because a Json object can't hold the same key twice. Had
  // the first value counted, /nonexistent would have given "exists":false.
  f = agent.reply(3);
  EXPECT_TRUE(f.header_text.starts_with(R"({"id":3,"data":)" + is_dir)) << f.header_text;
  EXPECT_EQ(agent.finish(), 0);
}

// A path that can't be looked up is an answer with exists false and len 0, not an error reply.
TEST(AgentFs, StatFollowsLinksAndNeverFails) {
  TempDir dir;
  write_file(dir.path() / "f", "12345");
  fs::create_directory(dir.path() / "d");
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "link");
  FramePipe agent;
  // The second part is the start of the expected data. Files and missing paths give it in full;
  // for folders it ends before the size. The NUL path is built with its length, 4, because a plain
  // literal would end at the NUL. If the agent cut the path there, it would find the 5-byte file f
  // and answer exists true.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.str() + "/f", R"({"exists":true,"is_dir":false,"len":5})"},
      {dir.str() + "/missing", R"({"exists":false,"is_dir":false,"len":0})"},
      {dir.str() + "/link", R"({"exists":true,"is_dir":true,"len":)"},
      {dir.str() + std::string("/f\0x", 4), R"({"exists":false,"is_dir":false,"len":0})"},
      {"~", R"({"exists":true,"is_dir":true,"len":)"},
  };
  for (const auto& [path, data] : cases) {
    Frame f = agent.call(1, "fs.stat", {{"path", path}});
    EXPECT_TRUE(f.header_text.starts_with(R"({"id":1,"data":)" + data))
        << path << ": " << f.header_text;
  }
  EXPECT_EQ(agent.finish(), 0);
}

TEST(AgentFs, ReadAndWriteWholeFiles) {
  TempDir dir;
  // The NUL and the 0xff byte, which is not valid UTF-8, show that a body travels as raw bytes and
  // not as text.
  const std::string bytes("a\0b\xff\n", 5);
  write_file(dir.path() / "f", bytes);
  FramePipe agent;
  Frame f = agent.call(1, "fs.read", {{"path", dir.str() + "/f"}});
  // Success without data is a header with the id alone; the content is in the body.
  EXPECT_EQ(f.header_text, R"({"id":1})");
  EXPECT_EQ(f.body, bytes);

  // Write truncates a longer file; "~" is the home folder.
  f = agent.call(2, "fs.write", {{"path", dir.str() + "/f"}}, "xy");
  EXPECT_EQ(f.header_text, R"({"id":2})");
  EXPECT_EQ(read_file(dir.path() / "f"), "xy");
  f = agent.call(3, "fs.write", {{"path", "~/written"}}, "home");
  EXPECT_EQ(f.header_text, R"({"id":3})");
  EXPECT_EQ(read_file(fs::path(test_home()) / "written"), "home");
  // A request without a body still creates the file, with no bytes in it.
  f = agent.call(4, "fs.write", {{"path", dir.str() + "/empty"}});
  EXPECT_EQ(f.header_text, R"({"id":4})");
  EXPECT_TRUE(fs::exists(dir.path() / "empty"));
  EXPECT_EQ(fs::file_size(dir.path() / "empty"), 0u);

  // System failures carry the errno text and number. A path with a NUL byte has a message of its
  // own without a number, for reading and writing alike.
  const std::vector<std::tuple<std::string, std::string, std::string>> failures = {
      {"fs.read", dir.str() + "/missing", "No such file or directory (os error 2)"},
      {"fs.read", dir.str(), "Is a directory (os error 21)"},
      {"fs.read", dir.str() + std::string("/f\0", 3), "file name contained an unexpected NUL byte"},
      {"fs.write", dir.str() + "/no/such/parent", "No such file or directory (os error 2)"},
      {"fs.write", dir.str() + std::string("/\0", 2), "file name contained an unexpected NUL byte"},
  };
  for (const auto& [method, path, error] : failures) {
    f = agent.call(5, method, {{"path", path}}, "data");
    EXPECT_EQ(f.header_text, R"({"id":5,"error":)" + Json(error).dump() + "}")
        << method << " " << path;
    EXPECT_EQ(f.body, "");
  }
  // fs.write doesn't create missing parents, so the failed write above must leave no folder
  // behind.
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
  EXPECT_EQ(agent.finish(), 0);
}

// The peak resident memory of a process in KiB, from /proc.
std::uint64_t peak_kib(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  // The label is six characters long. stoull skips the blanks after it and stops at the unit, so
  // "VmHWM:    5120 kB" gives 5120.
  auto at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 6));
}

// An endless device or a FIFO, directly or through a link, gets an error
// reply at once; the agent stays small and goes on serving.
TEST(AgentFs, ReadRefusesWhatIsNotARegularFile) {
  TempDir dir;
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so an
  // agent that opened it that way would never reply.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "fifo", dir.path() / "to-fifo");
  fs::create_symlink("/dev/zero", dir.path() / "to-zero");
  write_file(dir.path() / "f", "still here");
  FramePipe agent;
  std::uint64_t id = 1;
  // The links matter: the check has to judge what a path leads to, not the link itself.
  for (std::string path : {std::string("/dev/zero"), dir.str() + "/fifo", dir.str() + "/to-fifo",
                           dir.str() + "/to-zero"}) {
    Frame f = agent.call(id, "fs.read", {{"path", path}});
    EXPECT_EQ(f.header_text, R"({"id":)" + std::to_string(id) + R"(,"error":)" +
                                 Json("not a regular file, so it was not read").dump() + "}")
        << path;
    EXPECT_EQ(f.body, "");
    ++id;
  }
  // A regular file in the same session shows that the four refusals left the agent able to serve.
  Frame f = agent.call(id, "fs.read", {{"path", dir.str() + "/f"}});
  EXPECT_EQ(f.body, "still here");
  // The limit is 256 MiB in KiB. Reading /dev/zero to its end would pass it, since that device
  // never runs out.
  EXPECT_LT(peak_kib(agent.pid()), 256u * 1024);
  EXPECT_EQ(agent.finish(), 0);
}

// Names sort by byte value, so "." (2E), "B" (42) and "_" (5F) come before "a" (61), and files and
// folders are mixed. The entries "." and ".." are not listed, but hidden files are.
TEST(AgentFs, ReaddirListsNamesInByteOrder) {
  TempDir dir;
  for (const char* n : {"B", "a", "_", ".hidden"}) write_file(dir.path() / n, "");
  fs::create_directory(dir.path() / "sub");
  // A name that is not valid UTF-8 can't go into JSON as it is. The 0xff byte comes back as the
  // replacement character, EF BF BD.
  write_file(dir.path() / std::string("bad\xff"), "");
  fs::create_directory(dir.path() / "empty");
  FramePipe agent;
  Frame f = agent.call(1, "fs.readdir", {{"path", dir.str()}});
  EXPECT_EQ(f.header.at("data"),
            Json::array({".hidden", "B", "_", "a", "bad\xef\xbf\xbd", "empty", "sub"}))
      << f.header_text;
  // An empty folder gives an empty array, not a reply without data.
  f = agent.call(2, "fs.readdir", {{"path", dir.str() + "/empty"}});
  EXPECT_EQ(f.header_text, R"({"id":2,"data":[]})");
  f = agent.call(3, "fs.readdir", {{"path", dir.str() + "/B"}});
  EXPECT_EQ(f.header_text, R"j({"id":3,"error":"Not a directory (os error 20)"})j");
  f = agent.call(4, "fs.readdir", {{"path", dir.str() + "/missing"}});
  EXPECT_EQ(f.header_text, R"j({"id":4,"error":"No such file or directory (os error 2)"})j");
  EXPECT_EQ(agent.finish(), 0);
}

// Also covers a trailing slash, a folder that is already there (a success) and a plain file in the
// way. As the last part the file gives "File exists"; in the middle of the path it gives "Not a
// directory".
TEST(AgentFs, MkdirpCreatesEveryMissingParent) {
  TempDir dir;
  write_file(dir.path() / "file", "");
  FramePipe agent;
  Frame f = agent.call(1, "fs.mkdirp", {{"path", dir.str() + "/a/b/c/"}});
  EXPECT_EQ(f.header_text, R"({"id":1})");
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
  f = agent.call(2, "fs.mkdirp", {{"path", dir.str() + "/a/b"}});
  EXPECT_EQ(f.header_text, R"({"id":2})");
  f = agent.call(3, "fs.mkdirp", {{"path", dir.str() + "/file"}});
  EXPECT_EQ(f.header_text, R"j({"id":3,"error":"File exists (os error 17)"})j");
  f = agent.call(4, "fs.mkdirp", {{"path", dir.str() + "/file/sub"}});
  EXPECT_EQ(f.header_text, R"j({"id":4,"error":"Not a directory (os error 20)"})j");
  f = agent.call(5, "fs.mkdirp", {{"path", "~/made/here"}});
  EXPECT_EQ(f.header_text, R"({"id":5})");
  EXPECT_TRUE(fs::is_directory(fs::path(test_home()) / "made/here"));
  EXPECT_EQ(agent.finish(), 0);
}

// The tree to remove holds a link to a folder and a link to a file, both leading to outside. If
// removal followed either, outside/kept/file would be lost, which the read at the end would show.
TEST(AgentFs, RemoveFilesFoldersAndTreesWithoutFollowingLinks) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "kept");
  write_file(outside / "kept/file", "keep me");
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "x/y");
  write_file(tree / "x/y/f", "");
  write_file(tree / "top", "");
  fs::create_directory_symlink(outside, tree / "x/link-to-outside");
  fs::create_symlink(outside / "kept/file", tree / "file-link");
  fs::create_directory(dir.path() / "empty");
  write_file(dir.path() / "plain", "");
  fs::create_directory_symlink(outside, dir.path() / "dirlink");

  FramePipe agent;
  struct Case {
    std::string path;
    bool recursive;
    std::string header;  // after {"id":N
  };
  // Order matters: the first case must fail and leave the tree whole, because the second removes
  // it. A plain file may be removed with recursive set, but a missing path is an error with or
  // without it.
  const std::vector<Case> cases = {
      {(dir.path() / "tree").string(), false, R"j(,"error":"Directory not empty (os error 39)"})j"},
      {(dir.path() / "tree").string(), true, "}"},
      {(dir.path() / "empty").string(), false, "}"},
      {(dir.path() / "plain").string(), true, "}"},
      {(dir.path() / "missing").string(), false,
       R"j(,"error":"No such file or directory (os error 2)"})j"},
      {(dir.path() / "missing").string(), true,
       R"j(,"error":"No such file or directory (os error 2)"})j"},
      // A link to a folder, removed recursively: the link goes, its target stays.
      {(dir.path() / "dirlink").string(), true, "}"},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    Frame f = agent.call(++id, "fs.remove", {{"path", c.path}, {"recursive", c.recursive}});
    // A success is closed by "}" alone, so the second case expects {"id":2}.
    EXPECT_EQ(f.header_text, R"({"id":)" + std::to_string(id) + c.header) << c.path;
  }
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_FALSE(fs::exists(dir.path() / "empty"));
  EXPECT_FALSE(fs::exists(dir.path() / "plain"));
  // symlink_status looks at the link itself. A plain exists would follow it and report on the
  // folder outside, which is meant to stay.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "dirlink")));
  EXPECT_EQ(read_file(outside / "kept/file"), "keep me");
  EXPECT_EQ(agent.finish(), 0);
}

// link/./sub/.. leads through real/sub back to real. The comparison needs a temporary folder whose
// own path holds no links, or the reply would differ from dir.str().
TEST(AgentFs, CanonicalizeResolvesLinks) {
  TempDir dir;
  fs::create_directories(dir.path() / "real/sub");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  FramePipe agent;
  Frame f = agent.call(1, "fs.canonicalize", {{"path", dir.str() + "/link/./sub/.."}});
  EXPECT_EQ(f.header_text, R"({"id":1,"data":{"path":)" + Json(dir.str() + "/real").dump() +
                               R"(,"recursive":false}})");
  // The reply has the shape of path params, but recursive is not echoed: true goes in and false
  // comes back.
  f = agent.call(2, "fs.canonicalize", {{"path", "~"}, {"recursive", true}});
  EXPECT_EQ(f.header.at("data"), Json({{"path", test_home()}, {"recursive", false}}));
  f = agent.call(3, "fs.canonicalize", {{"path", dir.str() + "/missing"}});
  EXPECT_EQ(f.header_text, R"j({"id":3,"error":"No such file or directory (os error 2)"})j");
  EXPECT_EQ(agent.finish(), 0);
}

// One path that can't be counted doesn't fail the request; it gives null in its own place, so
// results line up with the paths.
TEST(AgentFs, CountlinesGivesACountOrNullPerPath) {
  TempDir dir;
  write_file(dir.path() / "three", "a\nb\nc");
  write_file(dir.path() / "two", "a\nb\n");
  write_file(dir.path() / "empty", "");
  write_file(dir.path() / "binary", std::string("a\0b\n", 4));
  write_file(fs::path(test_home()) / "homefile", "x\n");
  FramePipe agent;
  // The last line counts without a newline, so "a\nb\nc" gives 3 and "a\nb\n" gives 2. An empty
  // file gives 0. A missing file, one with a NUL byte in it, a folder and a path with a NUL byte
  // give null.
  Frame f = agent.call(
      1, "fs.countlines",
      {{"paths",
        {dir.str() + "/three", dir.str() + "/missing", dir.str() + "/two", dir.str() + "/binary",
         dir.str() + "/empty", dir.str(), dir.str() + std::string("/two\0x", 6), "~/homefile"}}});
  EXPECT_EQ(f.header_text, R"({"id":1,"data":[3,null,2,null,0,null,null,1]})");
  f = agent.call(2, "fs.countlines", {{"paths", Json::array()}});
  EXPECT_EQ(f.header_text, R"({"id":2,"data":[]})");
  // The outer array is the params record in array form, and its first element is the list of
  // paths.
  f = agent.call(3, "fs.countlines", Json::array({Json::array({dir.str() + "/two"})}));
  EXPECT_EQ(f.header_text, R"({"id":3,"data":[2]})");
  EXPECT_EQ(agent.finish(), 0);
}

// A watch is acknowledged by a header with the id alone, and asking for the same path twice is no
// error: start_watch finds the entry and starts no second watcher.
TEST(AgentWatch, RegistrationRepliesNull) {
  TempDir dir;
  FramePipe agent;
  // A folder that is no repository is still watched; unwatch of an unknown
  // path is fine too.
  EXPECT_EQ(agent.call(1, "watch", {{"path", dir.str()}}).header_text, R"({"id":1})");
  EXPECT_EQ(agent.call(2, "watch", {{"path", dir.str()}}).header_text, R"({"id":2})");
  // A missing folder can be watched too, because start_watch fails only when its thread can't be
  // started.
  EXPECT_EQ(agent.call(3, "watch", {{"path", "/no/such/folder"}}).header_text, R"({"id":3})");
  EXPECT_EQ(agent.call(4, "unwatch", {{"path", "/never/watched"}}).header_text, R"({"id":4})");
  EXPECT_EQ(agent.call(5, "unwatch", {{"path", dir.str()}}).header_text, R"({"id":5})");
  // The watch on /no/such/folder is still on here. At the end of input serve clears its flag and
  // the process leaves without waiting for the watcher's two-second sleep.
  EXPECT_EQ(agent.finish(), 0);
}

}  // namespace
}  // namespace agent::testing
