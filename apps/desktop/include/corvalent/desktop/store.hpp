#pragma once
// The application's own settings in corvalent.db: identities, workspaces,
// per-repository settings (a pinned identity and tags), the windows that were
// open, and named values. Reads never fail (they give empty lists or none);
// writes fail with "Couldn't save settings: ..." and the database's reason.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/rules.hpp"

namespace corvalent::sqlite {
class Db;
}

namespace corvalent::store {

using rules::IdentityProfile;
using rules::Workspace;

class Store {
 public:
  // Makes the ids of new identities and workspaces (the shared id maker
  // unless a test passes its own).
  using IdSource = std::function<std::string()>;

  // Opens (creating when missing) the database file and its tables.
  static Result<Store> open(const std::string& path, IdSource ids = {});

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  // Sorted by the lower-case form of their labels; equal ones keep the
  // database's order.
  std::vector<IdentityProfile> identities() const;
  std::optional<IdentityProfile> identity(std::string_view id) const;
  // Fills an empty id and a blank label (with the e-mail address).
  Result<IdentityProfile> save_identity(IdentityProfile identity) const;
  // Clears it from the workspaces and repositories that use it, then deletes it.
  Result<void> delete_identity(std::string_view id) const;

  // In the order they were first stored.
  std::vector<Workspace> workspaces() const;
  std::optional<Workspace> workspace(std::string_view id) const;
  // Fills an empty id; a stored workspace keeps its place in the list.
  Result<Workspace> save_workspace_within(Workspace workspace) const;
  Result<void> delete_workspace(std::string_view id) const;

  std::optional<std::string> repo_identity(std::string_view path) const;
  Result<void> set_repo_identity(std::string_view path, const std::optional<std::string>& id) const;
  // The identity pinned to the repository when it still exists, else the
  // workspace's identity when there is one.
  std::optional<rules::Expected> expected_identity(std::string_view path,
                                                   const std::optional<Workspace>& workspace) const;
  std::vector<std::string> repo_tags(std::string_view path) const;
  // Trims the tags, drops blank ones, sorts them and keeps each once.
  Result<void> set_repo_tags(std::string_view path, const std::vector<std::string>& tags) const;

  std::optional<std::string> value(std::string_view key) const;
  Result<void> set_value(std::string_view key, std::string_view value) const;
  Result<void> delete_value(std::string_view key) const;

  // The windows other than "main" recorded as open: (label, page query).
  std::vector<std::pair<std::string, std::string>> open_windows() const;
  // Failures of the window records are ignored.
  void window_opened(std::string_view label, std::string_view url) const;
  void window_closed(std::string_view label) const;

 private:
  struct Inner;
  explicit Store(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace corvalent::store
