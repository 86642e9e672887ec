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
#include "corvalent/types.hpp"

namespace corvalent::blame {

using types::BlameCommit;
using types::BlameLine;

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
