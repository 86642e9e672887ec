#pragma once
// Blame of a file: for every line, the commit that last changed it, read from
// git's porcelain blame output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::blame {

// One commit that owns at least one line.
struct BlameCommit {
  std::string oid;
  std::string short_oid;  // first 7 characters of oid
  std::string author_name;
  std::string author_email;  // without the angle brackets
  std::int64_t time = 0;     // author time, Unix seconds
  std::string summary;
  bool operator==(const BlameCommit&) const = default;
};

// One line of the blamed file.
struct BlameLine {
  std::uint32_t line = 0;    // final line number, from 1; 0 when unreadable
  std::uint64_t commit = 0;  // index into Blame::commits
  std::string text;          // content without the leading tab
  bool operator==(const BlameLine&) const = default;
};

struct Blame {
  std::string path;
  std::optional<std::string> rev;
  std::vector<BlameCommit> commits;  // in order of first appearance
  std::vector<BlameLine> lines;      // in output order
};

// Blames `path` at `rev` (the working tree when none), ignoring white-space
// changes. A revision beginning with "-" is refused.
Result<Blame> blame(const repo::Repo& repo, std::string_view path,
                    const std::optional<std::string>& rev);

// Reads `git blame --porcelain` output. Never fails: unexpected lines are
// skipped and unreadable numbers become 0.
Blame parse(std::string_view porcelain, std::string_view path,
            const std::optional<std::string>& rev);

}  // namespace corvalent::blame
