// ctest-label: unit
// The include lines of the program's own sources, read from the tree: each
// component builds only on those below it (process, then wire, then core,
// then the agent and the desktop program side by side), the core's modules
// build on lower layers only, and in the desktop program the public headers,
// the library, the window layer and the program's main each keep to their
// side. An include that runs back up fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = CORVALENT_SOURCE_DIR;

struct Component {
  std::string name;
  fs::path root;
  int rank;                          // a component includes only lower ranks, or itself
  std::vector<std::string> folders;  // its own code, beside include/
  std::vector<std::string> include_dirs;
};

const std::vector<Component> kComponents = {
    {"process", "crates/process", 0, {"src"}, {"include"}},
    {"wire", "crates/wire", 1, {"src"}, {"include"}},
    {"core", "crates/core", 2, {"src"}, {"include"}},
    {"agent", "crates/agent", 3, {"src"}, {"include"}},
    {"desktop", "apps/desktop", 3, {"src", "platform", "program"}, {"include", "platform"}},
};

// The core's layers, lowest first: a module includes modules of lower layers
// only. A module is a header and its sources (`ops_*` and `worktree_*` are
// parts of `ops` and `worktree`).
const std::vector<std::vector<std::string>> kCoreLayers = {
    {"text", "enum_text", "ids", "oid_table", "watched"},  // words and tables
    {"error", "types", "ssh", "glob"},                     // values and locations
    {"graph", "session", "hosts"},                         // lanes; ssh hosts, sessions
    {"git"},                                               // running git
    {"fsx"},                                               // files, here or on a host
    {"repo"},                                              // the repository's handle
    {"refs"},                                              // every ref in one listing
    {"status", "undo", "blame", "submodule", "log"},       // reads and the journal
    {"remote", "stash", "branch", "ops", "diff"},          // built on those reads
    {"rules", "tags", "stage", "summary", "worktree"},     // and on remotes, diffs, operations
};

// A quoted include that names no file of the tree is a library's (fmt's,
// written with quotes in places) unless it names a folder of ours.
bool names_ours(const std::string& text) {
  return text.find('/') == std::string::npos || text.starts_with("corvalent/") ||
         text.starts_with("vand_wire/") || text.starts_with("agent/");
}

struct Include {
  fs::path from;
  std::string text;
  int line;
};

fs::path rel(const fs::path& p) {
  return fs::relative(p, kRoot);
}

bool under(const fs::path& p, const fs::path& dir) {
  auto r = fs::relative(p, dir);
  return !r.empty() && *r.begin() != "..";
}

const Component* owner(const fs::path& p) {
  for (const auto& c : kComponents)
    if (under(p, kRoot / c.root)) return &c;
  return nullptr;
}

// The folder of its component a file is in: "include", "src", "platform", ….
std::string folder_of(const fs::path& p, const Component& c) {
  return rel(p).lexically_relative(c.root).begin()->string();
}

std::vector<fs::path> sources() {
  std::vector<fs::path> files;
  for (const auto& c : kComponents) {
    std::vector<std::string> dirs = c.folders;
    dirs.push_back("include");
    for (const auto& d : dirs) {
      fs::path dir = kRoot / c.root / d;
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        auto ext = e.path().extension();
        if (e.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) files.push_back(e.path());
      }
    }
  }
  std::ranges::sort(files);
  return files;
}

std::vector<Include> includes_of(const fs::path& file) {
  static const std::regex kLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> out;
  std::ifstream in(file);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::smatch m;
    if (std::regex_search(line, m, kLine)) out.push_back({file, m[1], n});
  }
  return out;
}

// Where the compiler finds a quoted include: beside the file, then in the
// include folders of the components.
std::optional<fs::path> resolve(const Include& inc) {
  fs::path beside = inc.from.parent_path() / inc.text;
  if (fs::exists(beside)) return fs::weakly_canonical(beside);
  for (const auto& c : kComponents) {
    for (const auto& d : c.include_dirs) {
      fs::path p = kRoot / c.root / d / inc.text;
      if (fs::exists(p)) return fs::weakly_canonical(p);
    }
  }
  return std::nullopt;
}

std::string where(const Include& inc) {
  return rel(inc.from).string() + ":" + std::to_string(inc.line) + " includes " + inc.text;
}

std::string core_module(const fs::path& p) {
  std::string stem = p.stem().string();
  for (std::string part : {"ops", "worktree"})
    if (stem.starts_with(part + "_")) return part;
  return stem;
}

std::optional<std::size_t> core_layer(const std::string& module) {
  for (std::size_t i = 0; i < kCoreLayers.size(); ++i)
    if (std::ranges::find(kCoreLayers[i], module) != kCoreLayers[i].end()) return i;
  return std::nullopt;
}

// The desktop program's folders each include only from these of its own.
const std::map<std::string, std::set<std::string>> kDesktopFolders = {
    {"include", {"include"}},                         // what the library offers
    {"src", {"include", "src"}},                      // the library
    {"platform", {"include", "platform"}},            // the window layer
    {"program", {"include", "platform", "program"}},  // main, and loading the layer
};

TEST(Layers, EveryIncludeGoesDown) {
  std::vector<std::string> wrong;
  std::size_t seen = 0;
  for (const auto& file : sources()) {
    const Component* from = owner(file);
    ASSERT_NE(from, nullptr) << rel(file);
    // Each module of the core has its layer, so a new one is placed on purpose.
    if (from->name == "core" && !core_layer(core_module(file)))
      wrong.push_back(rel(file).string() + ": " + core_module(file) + " has no layer");
    for (const auto& inc : includes_of(file)) {
      auto target = resolve(inc);
      if (!target) {
        if (names_ours(inc.text)) wrong.push_back(where(inc) + ", which is no file");
        continue;
      }
      ++seen;
      const Component* to = owner(*target);
      if (!to) {
        wrong.push_back(where(inc) + ", outside the components");
        continue;
      }
      if (to != from && to->rank >= from->rank) {
        wrong.push_back(where(inc) + ": " + from->name + " is not above " + to->name);
        continue;
      }
      const std::string from_folder = folder_of(file, *from);
      const std::string to_folder = folder_of(*target, *to);
      // A component's public headers stand on public headers alone.
      if (from_folder == "include" && to_folder != "include") {
        wrong.push_back(where(inc) + ": a public header includes " + to_folder + "/");
        continue;
      }
      if (to != from) {
        if (to_folder != "include") wrong.push_back(where(inc) + ": not a public header");
        continue;
      }
      if (from->name == "desktop" && !kDesktopFolders.at(from_folder).contains(to_folder)) {
        wrong.push_back(where(inc) + ": " + from_folder + "/ reaches into " + to_folder + "/");
      }
      if (from->name == "core") {
        auto a = core_module(file);
        auto b = core_module(*target);
        auto la = core_layer(a);
        auto lb = core_layer(b);
        if (!la || !lb) {
          wrong.push_back(where(inc) + ": " + (la ? b : a) + " has no layer");
        } else if (a != b && *lb >= *la) {
          wrong.push_back(where(inc) + ": " + a + " is not above " + b);
        }
      }
    }
  }
  // The reading itself found the tree's includes.
  EXPECT_GT(seen, 0u);
  std::ostringstream all;
  for (const auto& w : wrong) all << w << "\n";
  EXPECT_TRUE(wrong.empty()) << all.str();
}

}  // namespace
