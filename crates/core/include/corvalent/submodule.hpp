#pragma once
// Submodules of a repository (their state, initialising and updating them)
// and Git LFS (whether it is installed and used, fetching its files).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/git.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::submodule {

enum class SubmoduleState : std::uint8_t { Ok, Modified, Uninitialized, Conflict };
// "ok", "modified", "uninitialized", "conflict".
std::string_view to_string(SubmoduleState state);

struct Submodule {
  std::string path;
  std::optional<std::string> oid;  // none when not initialised
  SubmoduleState state = SubmoduleState::Ok;

  bool operator==(const Submodule&) const = default;
};

struct LfsInfo {
  bool installed = false;
  bool used = false;
  std::uint32_t files = 0;

  bool operator==(const LfsInfo&) const = default;
};

inline constexpr std::string_view kLfsMissing = git::kLfsMissing;

// The submodules in git's order; empty without a .gitmodules file.
Result<std::vector<Submodule>> list(const repo::Repo& repo);
// Reads `git submodule status` output. A path may hold spaces: `known` (the
// paths that .gitmodules names) tells where a path ends when git printed no
// description after it.
std::vector<Submodule> parse_status(std::string_view output,
                                    const std::vector<std::string>& known = {});
// `submodule update --init --recursive`, for the given paths or all.
Result<void> update(const repo::Repo& repo,
                    const std::optional<std::vector<std::string>>& paths = std::nullopt);
LfsInfo lfs_info(const repo::Repo& repo);
Result<void> lfs_pull(const repo::Repo& repo);

}  // namespace corvalent::submodule
