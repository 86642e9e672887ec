#pragma once
// Tags: listing, creating annotated and lightweight tags, deleting with an
// undo entry, and pushing one tag to the default remote.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/undo.hpp"

namespace corvalent::tags {

struct Tag {
  std::string name;
  std::string oid;  // the peeled object for an annotated tag
  bool annotated = false;
  std::optional<std::string> message;  // annotated only: the subject line
  std::optional<std::string> tagger;   // annotated only
  std::optional<std::int64_t> time;
};

// Newest first.
Result<std::vector<Tag>> list(const repo::Repo& repo);
// The tags of a listing of every ref (refs::read's text), as list() gives
// them.
std::vector<Tag> parse_list(std::string_view listing);

// Annotated when `message` is not blank, else lightweight.
Result<void> create(const repo::Repo& repo, std::string_view name, std::string_view target,
                    const std::optional<std::string>& message);
// Deletes the tag and records an undo entry that restores the very same ref.
// The entry is none when the tag was deleted but the journal could not be
// written (the error is logged).
Result<std::optional<undo::UndoEntry>> delete_tag(const repo::Repo& repo, std::string_view name);
// Pushes refs/tags/<name> to the default remote.
Result<void> push(const repo::Repo& repo, std::string_view name);

}  // namespace corvalent::tags
