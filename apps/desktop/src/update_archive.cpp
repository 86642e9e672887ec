/*
 * Decides from tar's verbose listing whether an archive may be unpacked. Each line is decoded into
 * a member name, reduced to a relative path and checked for its place, its mode and its type;
 * links have their target checked too. The first member that breaks a rule ends the check, and a
 * line that can't be read is refused as well.
 */
#include "update_archive.hpp"

#include <algorithm>
#include <ranges>
#include <vector>

#include "corvalent/process.hpp"

namespace corvalent::updates {

namespace fs = std::filesystem;

namespace {

// A name as GNU tar prints it with --quoting-style=c: in double quotes, with
// C escapes. `at` moves past the closing quote.
std::optional<std::string> c_quoted(std::string_view line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < line.size(); ++at) {
    char c = line[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at >= line.size()) return std::nullopt;
    char e = line[at];
    if (e >= '0' && e <= '7') {
      int v = 0;
      for (int i = 0; i < 3 && at < line.size() && line[at] >= '0' && line[at] <= '7'; ++i, ++at) {
        v = v * 8 + (line[at] - '0');
      }
      // The digit loop stops one past the last digit and the outer loop steps again, so go back
      // one. For \303\251 this yields the bytes 0xC3 and 0xA9, "é" in UTF-8.
      --at;
      out += static_cast<char>(v);
      continue;
    }
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case 'b':
        out += '\b';
        break;
      case 'a':
        out += '\a';
        break;
      default:
        out += e;
        break;
    }
  }
  return std::nullopt;
}

// The member's path below the version folder, normal and relative; none
// when it is absolute or climbs out.
std::optional<fs::path> inside(const fs::path& p) {
  if (p.is_absolute()) return std::nullopt;
  fs::path out;
  // Normalizing first lets inner ".." cancel out: "a/../b" gives "b", while "a/../../b" gives
  // "../b" and is refused. The empty part left by a trailing slash is dropped.
  for (const auto& part : p.lexically_normal()) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

}  // namespace

// Returns the reason for refusing, or none when every member passes.
std::optional<std::string> refuse_members(const fs::path& archive) {
  // C quoting writes a newline in a name as \n, so each member stays on one line. Numeric owners
  // keep user and group names out of the columns before the name, so the first quote on a line
  // opens the name.
  auto list = process::run({.program = "tar",
                            .args = {"--list", "--verbose", "--numeric-owner", "--quoting-style=c",
                                     "-f", archive.string()}},
                           std::nullopt);
  if (!list) return "tar couldn't be started";
  if (list->code != 0) {
    std::string err = list->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    return "the archive couldn't be unpacked" + (err.empty() ? "" : ": " + err);
  }
  // Symbolic links seen so far in the listing; a later member below one would be written through
  // it.
  std::vector<fs::path> links;
  for (auto part : std::views::split(std::string_view(list->out), '\n')) {
    std::string_view line(part.begin(), part.end());
    if (line.empty()) continue;
    std::size_t at = line.find('"');
    auto name = at == std::string_view::npos ? std::nullopt : c_quoted(line, at);
    if (!name) return "the archive's listing couldn't be read";
    const char type = line[0];
    auto rel = inside(*name);
    if (!rel) return "the archive holds " + *name + ", which lies outside its folder";
    for (const auto& l : links) {
      // Compares whole path components. With a link "bin", the member "bin/x" is refused because
      // the link's path runs out first, while "binary" differs at once and passes.
      auto [a, b] = std::mismatch(l.begin(), l.end(), rel->begin(), rel->end());
      if (a == l.end() && b != rel->end()) {
        return "the archive holds " + *name + " below the link " + l.string();
      }
    }
    // In "-rwsr-xr-x" index 3 is the owner's execute place and index 6 the group's; "s" or "S"
    // there marks set-user-id or set-group-id, the capital meaning without execute permission.
    std::string_view perms = line.substr(0, 10);
    if (perms.size() == 10 &&
        (perms[3] == 's' || perms[3] == 'S' || perms[6] == 's' || perms[6] == 'S')) {
      return "the archive holds " + *name + ", a set-id file";
    }
    if (type == '-' || type == 'd') continue;
    if (type == 'l' || type == 'h') {
      std::string_view arrow = type == 'l' ? " -> " : " link to ";
      if (line.substr(at, arrow.size()) != arrow) return "the archive's listing couldn't be read";
      at += arrow.size();
      auto target = c_quoted(line, at);
      if (!target) return "the archive's listing couldn't be read";
      // A link's target is taken from its own folder; a hard link's from the
      // top of the archive.
      fs::path from = type == 'l' ? rel->parent_path() / *target : fs::path(*target);
      // A link "bin/run" to "../lib/run" resolves to "lib/run" and passes; one to "../../x"
      // resolves to "../x" and is refused.
      if (!inside(from) || fs::path(*target).is_absolute()) {
        return "the archive holds " + *name + ", a link that leaves its folder";
      }
      // Hard links aren't recorded, since they name files and nothing can be unpacked below them.
      if (type == 'l') links.push_back(*rel);
      continue;
    }
    return "the archive holds " + *name + ", which is not a file, a folder or a link";
  }
  return std::nullopt;
}

}  // namespace corvalent::updates
