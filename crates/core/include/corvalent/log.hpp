#pragma once
// The repository's history read once into memory with its lane graph, and
// the reads served from it: pages, row lookup, search; plus file history.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/types.hpp"

namespace corvalent::log {

// One commit of the history as the page receives it.
struct LogRow {
  std::string oid;
  std::string short_oid;  // "short": the first 7 characters of oid
  std::string summary;
  std::string author_name;
  std::string author_email;
  std::int64_t time = 0;  // author time, Unix seconds
  std::vector<std::string> parents;
  std::vector<types::RefLabel> refs;
  std::uint16_t lane = 0;
  std::uint8_t color = 0;
  std::vector<types::GraphSeg> segs;

  bool operator==(const LogRow&) const = default;
};

struct LogPage {
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint16_t max_lanes = 0;  // "maxLanes"
  std::vector<LogRow> rows;
};

// The search request; strings are trimmed and count as absent when empty.
struct LogFilter {
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> author = std::nullopt;
  std::optional<std::string> path = std::nullopt;
  std::optional<std::int64_t> since = std::nullopt;
  std::optional<std::int64_t> until = std::nullopt;
};

// Full object name to row number. Holds only row numbers and reads the names
// from the rows it was built for.
class RowIndex {
 public:
  // True when some object name occurs in more than one row (the later wins).
  bool build(const std::vector<LogRow>& rows);
  // Adds one row; true when its name was already in the index.
  bool add(const std::vector<LogRow>& rows, std::uint32_t row);
  std::optional<std::uint32_t> find(const std::vector<LogRow>& rows, std::string_view oid) const;

 private:
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

// The whole history, built by load and then only read (safe to share).
struct Log {
  std::vector<LogRow> rows;  // a row's index is its row number
  std::string signature;     // the change token taken at the start of the load
  RowIndex index;
  std::uint16_t max_lanes = 0;

  // The row of a full object name.
  std::optional<std::uint32_t> find(std::string_view oid) const { return index.find(rows, oid); }

  // Copies of rows [offset, offset + limit), clamped to the log.
  LogPage page(std::uint64_t offset, std::uint64_t limit) const;

  // The row of the commit a revision names; none for anything unknown.
  std::optional<std::uint32_t> row_of(const repo::Repo& repo, std::string_view rev) const;

  // Row numbers of the matching commits, ascending, without repeats.
  Result<std::vector<std::uint32_t>> search(const repo::Repo& repo, const LogFilter& filter) const;
};

using RefMap = std::unordered_map<std::string, std::vector<types::RefLabel>>;

// The change token: HEAD's commit, HEAD's branch, and the length and FNV-1a
// hash of the ref listing.
Result<std::string> signature(const repo::Repo& repo);

// Labels of branches, remote-tracking branches, tags and a detached HEAD, by
// the commit they point at, current first and then by kind.
Result<RefMap> refs_by_oid(const repo::Repo& repo);

// Reads the whole history (every ref and HEAD) with its lane layout.
Result<Log> load(const repo::Repo& repo);

// Commits that touched `path`, following renames, newest first; at most
// `limit` clamped to 1..5000.
Result<std::vector<types::FileHistoryEntry>> file_history(const repo::Repo& repo,
                                                          std::string_view path,
                                                          std::uint64_t limit);

}  // namespace corvalent::log
