#pragma once
// Unified diffs read from git: the raw form keeps every header and hunk line
// byte for byte (so chosen hunks can be fed back to git as a patch), the page
// form numbers the lines and counts them. Also a commit's details, its changed
// files and the state of its signature.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/status.hpp"
#include "corvalent/types.hpp"

namespace corvalent::diff {

using status::ChangeKind;

// One hunk: its "@@" header line first, then its body lines, without line ends.
struct RawHunk {
  std::vector<std::string> lines;
  bool operator==(const RawHunk&) const = default;
};

// One file of a diff as git wrote it.
struct RawFile {
  std::vector<std::string> header;  // from "diff --git " up to the first hunk
  std::vector<RawHunk> hunks;
  std::string path;                     // new path of a rename, old path of a deletion
  std::optional<std::string> old_path;  // as the headers give it
  bool binary = false;
  std::optional<ChangeKind> kind;  // only when a header states it
  // `path` as git wrote it, unquoted but not decoded: a name that is not
  // UTF-8 is matched by these bytes and shown by `path`.
  std::string path_bytes;
  std::optional<std::string> old_path_bytes;  // `old_path` the same way

  // The header lines, then the lines of each listed hunk in the given order,
  // each line followed by "\n". Indexes past the last hunk are skipped.
  std::string patch(std::span<const std::size_t> hunk_indexes) const;
  bool operator==(const RawFile&) const = default;
};

enum class LineKind : std::uint8_t { Ctx = 0, Add = 1, Del = 2 };
// "ctx", "add" or "del".
std::string_view to_string(LineKind kind);

struct DiffLine {
  LineKind kind = LineKind::Ctx;
  std::optional<std::uint32_t> old_line;  // "old": number in the old file
  std::optional<std::uint32_t> new_line;  // "new": number in the new file
  std::string text;                       // without its first character
  bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
  std::string header;  // the whole "@@" line
  std::uint32_t old_start = 0;
  std::uint32_t old_lines = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_lines = 0;
  std::vector<DiffLine> lines;
  bool operator==(const DiffHunk&) const = default;
};

// The names are git's bytes, which need not be UTF-8.
struct FileDiff {
  std::string path;
  std::optional<std::string> old_path;  // none when equal to path
  ChangeKind kind = ChangeKind::Modified;
  bool binary = false;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::vector<DiffHunk> hunks;
  // The hunks stop short of the whole diff (see kShownDiffBytes); the counts
  // above are still those of the whole.
  bool truncated = false;
  bool operator==(const FileDiff&) const = default;
};

// The bytes of diff lines the page form keeps of one file: a diff past that
// is read to its end for its counts, but nobody reads it line by line, and
// whole it can take hundreds of megabytes to send and draw.
inline constexpr std::size_t kShownDiffBytes = std::size_t{2} << 20;
// Keeps every line.
inline constexpr std::size_t kWholeDiff = std::numeric_limits<std::size_t>::max();

// The object id of the empty tree (for a root commit or an unborn HEAD).
Result<std::string> empty_tree(const repo::Repo& repo);

// The diff of one working-tree path on the staged or unstaged side, with the
// kind of its change there: its diff header's, else its status row's
// (modified when it has none). Git is asked about that path only: a path it
// diffs on its own takes one run; an untracked file, or a file new in the
// index (maybe a rename's new name), is looked up in the status of its side.
Result<std::pair<RawFile, ChangeKind>> raw_file(const repo::Repo& repo, std::string_view path,
                                                bool staged);

// The page form of one working-tree path's diff on the staged or unstaged
// side (its status kind as the fallback), with at most `keep` bytes of lines;
// git's output is read as it comes and never held whole.
Result<FileDiff> file_diff(const repo::Repo& repo, std::string_view path, bool staged,
                           std::size_t keep = kShownDiffBytes);

// The files of a diff in output order. Never fails.
std::vector<RawFile> parse_raw(std::string_view bytes);

// The page form; `fallback` is the kind used when no header states one.
FileDiff to_file_diff(const RawFile& file, ChangeKind fallback);

// The path bytes of a "---" or "+++" line's value: none for /dev/null,
// without the "a/" or "b/" prefix, unquoted when git quoted it, without the
// TAB git adds after a name that contains a space.
std::optional<std::string> header_path(std::string_view value);
// One side of a hunk range ("-3,2" or "+4"): start and count.
std::pair<std::uint32_t, std::uint32_t> parse_range(std::string_view side);

// ---- Commit details

enum class SignatureStatus : std::uint8_t {
  Good = 0,
  Bad = 1,
  Untrusted = 2,
  Expired = 3,
  ExpiredKey = 4,
  Revoked = 5,
  Unknown = 6,
};
// "good", "bad", "untrusted", "expired", "expiredKey", "revoked" or "unknown".
std::string_view to_string(SignatureStatus status);

struct SignatureInfo {
  SignatureStatus status = SignatureStatus::Unknown;
  std::optional<std::string> signer;
  std::optional<std::string> key;
  bool operator==(const SignatureInfo&) const = default;
};

using types::RefKind;
using types::RefLabel;

struct CommitDetail {
  std::string oid;
  std::vector<std::string> parents;
  std::string author_name;
  std::string author_email;
  std::int64_t author_time = 0;
  std::string committer_name;
  std::int64_t committer_time = 0;
  std::string message;  // without trailing white space
  std::vector<RefLabel> refs;
  std::vector<FileDiff> files;  // against the first parent; no hunks
  std::optional<SignatureInfo> signature;
};

// The labels of the refs at a commit (its full name) as a caller already
// knows them; none: not known, the refs are listed.
using KnownLabels =
    std::function<std::optional<std::vector<types::RefLabel>>(std::string_view oid)>;

// A commit's header fields, message, refs, changed files (against its first
// parent, or the empty tree for a root commit) and signature state.
Result<CommitDetail> commit_detail(const repo::Repo& repo, std::string_view rev,
                                   const KnownLabels& known = {});

// The diff of one path in a commit against its first parent (or the empty
// tree). A path the commit did not change gives an empty modified diff.
// At most `keep` bytes of lines are kept, as for `file_diff`.
Result<FileDiff> commit_file_diff(const repo::Repo& repo, std::string_view rev,
                                  std::string_view path, std::size_t keep = kShownDiffBytes);

// The signature state of a commit, or none when the commit carries no
// signature (or cannot be read). Never fails.
std::optional<SignatureInfo> signature(const repo::Repo& repo, std::string_view oid);

}  // namespace corvalent::diff
