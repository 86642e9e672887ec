#pragma once
// Workspace rules and identities: the facts a repository is matched on, the
// rule test, the identity a repository is expected to commit with compared
// with Git's, and writing an identity into a repository's local config.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::rules {

enum class RuleKind { Folder, Remote, Host, Tag };

struct WorkspaceRule {
  RuleKind kind = RuleKind::Folder;
  std::string pattern;
  bool operator==(const WorkspaceRule&) const = default;
};

struct Workspace {
  std::string id;
  std::string name;
  std::string accent;
  std::optional<std::string> identity_id;
  std::vector<WorkspaceRule> rules;
  std::vector<std::string> repos;  // locations, claimed before any rule
  bool operator==(const Workspace&) const = default;
};

struct IdentityProfile {
  std::string id;
  std::string label;
  std::string name;
  std::string email;
  std::optional<std::string> signing_key;
  std::optional<std::string> signing_format;
  std::optional<std::string> ssh_key;
  bool operator==(const IdentityProfile&) const = default;
};

// Where an expected identity comes from: pinned to the repository, or the
// identity of the repository's workspace.
enum class IdentitySource { Repo, Workspace };

using Expected = std::pair<IdentityProfile, IdentitySource>;

struct IdentityCheck {
  repo::GitIdentity current;
  std::optional<IdentityProfile> expected;
  std::optional<IdentitySource> source;  // none exactly when `expected` is none
  bool mismatch = false;
};

// What a rule is tested against.
struct RepoFacts {
  std::string path;               // the work-tree root
  std::vector<std::string> urls;  // fetch URLs of the remotes
  std::vector<std::string> tags;

  // Lists the remotes (one git run).
  static RepoFacts of(const repo::Repo& repo, std::vector<std::string> tags);
};

bool rule_matches(RuleKind kind, std::string_view pattern, const RepoFacts& facts);

// A remote URL reduced to host/path: scheme, user and a port (only with
// "://") dropped, ":" after the host as "/", no trailing "/" or ".git".
std::string normalize_url(std::string_view url);

// "~/rest" becomes $HOME/rest; any other text is returned as it is.
std::string expand_home(std::string_view text);

// Reads Git's identity and compares it with the expected one: the e-mail
// trimmed and without regard to ASCII case, the name trimmed and exact.
IdentityCheck check(const repo::Repo& repo, const std::optional<Expected>& expected);

// Writes the identity into the repository's local Git configuration; stops
// at the first failing set step, ignores failing unset steps.
Result<void> apply(const repo::Repo& repo, const IdentityProfile& identity);

}  // namespace corvalent::rules
