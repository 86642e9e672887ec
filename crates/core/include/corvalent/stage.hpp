#pragma once
// Moving changes between the working tree and the index (whole files or one
// hunk at a time) and turning the index into a commit.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::stage {

// Stages one hunk of the path's unstaged diff; an untracked file, or one
// with fewer than two hunks, is staged whole.
Result<void> stage_hunk(const repo::Repo& repo, std::string_view path, std::size_t hunk);
// Stages the paths (literal, never patterns), deletions included.
Result<void> stage_files(const repo::Repo& repo, const std::vector<std::string>& paths);
// Unstages one hunk of the path's staged diff; a file with fewer than two
// hunks is unstaged whole.
Result<void> unstage_hunk(const repo::Repo& repo, std::string_view path, std::size_t hunk);
// Unstages the paths (and the old path of a staged rename among them).
Result<void> unstage_files(const repo::Repo& repo, const std::vector<std::string>& paths);
// Commits (or amends) with the message on standard input and records an
// undo entry; returns the new HEAD.
Result<std::string> commit(const repo::Repo& repo, std::string_view message, bool amend);

}  // namespace corvalent::stage
