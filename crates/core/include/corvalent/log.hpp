#pragma once
// The repository's history read once into memory with its lane graph, and
// the reads served from it: pages, row lookup, search; plus file history.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/git.hpp"
#include "corvalent/refs.hpp"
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

// How a search by text or author spreads over git: the rows are cut into
// at most `runs` slices of at least `min_rows` each, and each slice's commits
// are searched by a run of its own, side by side. `runs` 0 takes the
// processors the program may use, at most 8.
struct SearchSpread {
  unsigned runs = 0;
  std::size_t min_rows = 4096;
};

struct RefSnapshot;

// Where a load takes its listing of every ref from: a function that lists
// them, or hands over a listing it holds.
using RefSource = std::function<Result<std::shared_ptr<const refs::Listing>>()>;

// The whole history, built by load and then only read (safe to share). Rows
// are kept packed, column by column: object names in binary, parents as row
// numbers, each author once, summaries in one buffer; row(i) and page()
// unpack them into LogRows.
class Log {
  // Hands freed memory back to the system when a large log goes; first, so
  // that it runs after every column is freed.
  struct TrimOnDrop {
    bool big = false;
    TrimOnDrop() = default;
    TrimOnDrop(const TrimOnDrop& o) = default;
    TrimOnDrop(TrimOnDrop&& o) noexcept : big(std::exchange(o.big, false)) {}
    TrimOnDrop& operator=(const TrimOnDrop& o) = default;
    TrimOnDrop& operator=(TrimOnDrop&& o) noexcept {
      big = std::exchange(o.big, false) || big;
      return *this;
    }
    ~TrimOnDrop();
  } trim_;

 public:
  std::string signature;  // the change token taken at the start of the load
  std::uint16_t max_lanes = 0;

  std::size_t size() const { return time_.size(); }
  // Row i unpacked; i must be below size().
  LogRow row(std::size_t i) const;
  // Row i's full object name.
  std::string oid(std::size_t i) const;

  // The row of a full object name.
  std::optional<std::uint32_t> find(std::string_view oid) const;

  // Copies of rows [offset, offset + limit), clamped to the log.
  LogPage page(std::uint64_t offset, std::uint64_t limit) const;

  // The row of the commit a revision names; none for anything unknown.
  std::optional<std::uint32_t> row_of(const repo::Repo& repo, std::string_view rev) const;

  // Row numbers of the matching commits, ascending, without repeats. Its git
  // runs stop when `cancel` is raised (git::kCancelled). A search by text or
  // author alone in a local repository reads the loaded rows' commits in
  // slices (`spread`); any other, one walk of the history.
  Result<std::vector<std::uint32_t>> search(const repo::Repo& repo, const LogFilter& filter,
                                            const process::Cancel* cancel = nullptr,
                                            SearchSpread spread = {}) const;

  // The bytes the rows and their index hold (capacity, not just size).
  std::size_t footprint() const;

 private:
  friend class LogBuilder;
  friend Result<Log> load(const repo::Repo& repo, const std::function<void()>& started,
                          std::optional<RefSnapshot> refs, const RefSource& source);
  struct Person {
    std::string name, email;
  };
  // A graph segment in 6 bytes.
  struct Seg {
    std::uint16_t from = 0, to = 0;
    std::uint8_t kind = 0, color = 0;
  };
  static constexpr std::uint32_t kOutside = 0x80000000u;  // parent names an outside_ entry

  std::string_view oid_bytes(std::size_t i) const {
    return {reinterpret_cast<const char*>(oids_.data()) + i * oid_size_, oid_size_};
  }
  std::string parent_oid(std::uint32_t edge) const;
  std::optional<std::uint32_t> find_bytes(std::string_view bytes) const;
  // The output of `slices` runs of `git log --no-walk` with `picks`, each
  // given an equal share of the rows' commits.
  Result<std::vector<std::string>> search_slices(const repo::Repo& repo, const git::Args& picks,
                                                 std::size_t slices,
                                                 const process::Cancel* cancel) const;

  std::size_t oid_size_ = 20;                   // 20 (SHA-1) or 32 (SHA-256) bytes a name
  std::vector<std::uint8_t> oids_;              // oid_size_ bytes a row
  std::vector<std::uint8_t> outside_;           // names of parents that are not rows
  std::vector<std::uint32_t> parent_start_{0};  // per row, then the end
  std::vector<std::uint32_t> parents_;          // a row number, or kOutside | outside entry
  std::vector<std::uint32_t> person_;           // per row: its author in people_
  std::vector<Person> people_;
  std::vector<std::int64_t> time_;
  std::vector<std::uint64_t> summary_start_{0};  // per row, then the end
  std::string summaries_;
  std::vector<std::uint16_t> lane_;
  std::vector<std::uint8_t> color_;
  std::vector<std::uint32_t> seg_start_{0};  // per row, then the end
  std::vector<Seg> segs_;
  std::unordered_map<std::uint32_t, std::vector<types::RefLabel>> refs_;
  std::vector<std::uint64_t> index_;  // name -> row (see oid_table.hpp)
};

using RefMap = std::unordered_map<std::string, std::vector<types::RefLabel>>;

// What one listing of every ref tells: the change token, HEAD's commit and
// branch, and the labels by the commit they point at.
struct RefSnapshot {
  std::string token;
  std::optional<std::string> head_oid;     // none: HEAD does not resolve
  std::optional<std::string> head_branch;  // the full ref name; none: detached or unknown
  RefMap labels;
};

// Reads HEAD's commit and its symbolic ref (each none when it fails); asked
// only when the listing marks no ref as HEAD's.
using HeadReader =
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>()>;

// The snapshot of a listing made with the format `read_refs` uses.
RefSnapshot parse_refs(std::string_view listing, const HeadReader& unmarked);

// The snapshot of a listing of every ref (refs::read), plus HEAD's reads
// when it is on no branch: the token hashes the `%(objectname) %(refname)`
// lines of that listing, and the labels and HEAD come from the same lines.
Result<RefSnapshot> snapshot(const repo::Repo& repo, const refs::Listing& listing);

// Lists every ref once (refs::read) and takes its snapshot.
Result<RefSnapshot> read_refs(const repo::Repo& repo);

// The change token: HEAD's commit, HEAD's branch, and the length and FNV-1a
// hash of the ref listing.
Result<std::string> signature(const repo::Repo& repo);

// Labels of branches, remote-tracking branches, tags and a detached HEAD, by
// the commit they point at, current first and then by kind.
Result<RefMap> refs_by_oid(const repo::Repo& repo);

// Reads the whole history (every ref and HEAD) with its lane layout; its
// signature and labels come from `refs` when the caller has just read them
// (a check that found the token changed), else from one listing of every ref
// (from `source`, else refs::read) read before the walk. `started`, when
// given, is called once, before its git runs.
Result<Log> load(const repo::Repo& repo, const std::function<void()>& started = {},
                 std::optional<RefSnapshot> refs = std::nullopt, const RefSource& source = {});

// Commits that touched `path`, following renames, newest first; at most
// `limit` clamped to 1..5000.
Result<std::vector<types::FileHistoryEntry>> file_history(const repo::Repo& repo,
                                                          std::string_view path,
                                                          std::uint64_t limit);

// Whether commit `oid` is in the history of `rev` (is it or one of its
// ancestors): what merging it or picking it onto `rev` would find done.
Result<bool> is_ancestor(const repo::Repo& repo, std::string_view oid, std::string_view rev);

}  // namespace corvalent::log
