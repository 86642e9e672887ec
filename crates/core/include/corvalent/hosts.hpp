#pragma once
// The host aliases named in the user's SSH client configuration (~/.ssh/config
// and the files it includes), offered when opening a remote repository. Only
// reads; never fails: anything unreadable just gives fewer entries.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent::hosts {

// One concrete host alias with the first HostName, User and Port that apply.
struct SshHost {
  std::string alias;
  std::optional<std::string> hostname;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;

  bool operator==(const SshHost&) const = default;
};

// The aliases of $HOME/.ssh/config and its includes, in order of first
// appearance, each once. Empty when HOME is unset or the file is unreadable.
std::vector<SshHost> list();

// Reads one configuration file and appends to `out`. Relative Include paths
// resolve against `ssh_dir`, "~/" against `home`. Files deeper than 8 levels
// of Include below the main file (depth 0) are not read.
void parse_config(const std::filesystem::path& file, const std::filesystem::path& ssh_dir,
                  const std::filesystem::path& home, std::vector<SshHost>& out, unsigned depth);

// Splits a value into words at white space; a word that begins with '"' runs
// to the next '"' (or the end) and loses its quotes.
std::vector<std::string> split_words(std::string_view text);

// The regular files (symbolic links followed) in `folder` whose names match
// `pattern` with glob::matches, in ascending path order.
std::vector<std::filesystem::path> expand_include(const std::filesystem::path& folder,
                                                  std::string_view pattern);

}  // namespace corvalent::hosts
