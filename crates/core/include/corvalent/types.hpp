#pragma once
// Plain records shared by the history functions and the command layer.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvalent::types {

// What happened to a path on one side. The numbers are fixed: diffs and
// commit file lists use the same values.
enum class ChangeKind : std::uint8_t {
  Modified = 0,
  Added = 1,
  Deleted = 2,
  Renamed = 3,  // also a copy
  Untracked = 4,
  Conflicted = 5,
  Typechange = 6,
};

// The operation git has in progress in a repository.
enum class OpKind : std::uint8_t { Merge = 0, Rebase = 1, CherryPick = 2, Revert = 3 };

// What sort of ref a label stands for; the order also ranks labels.
enum class RefKind : std::uint8_t { Head = 0, Local = 1, Remote = 2, Tag = 3 };

// "head", "local", "remote" or "tag".
std::string_view name(RefKind kind);

// One label of a commit in the history.
struct RefLabel {
  std::string name;  // short ref name; "HEAD" for the detached-head label
  RefKind kind = RefKind::Local;
  bool current = false;  // the branch HEAD names, or the detached-head label

  bool operator==(const RefLabel&) const = default;
};

// What a drawn segment of a graph row connects.
enum class SegKind : std::uint8_t { Through = 0, Top = 1, Bottom = 2, JumpDown = 3, JumpUp = 4 };

// "through", "top", "bottom", "jumpDown" or "jumpUp".
std::string_view name(SegKind kind);

// One segment drawn in a row's band of the lane graph.
struct GraphSeg {
  SegKind kind = SegKind::Through;
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::uint8_t color = 0;

  bool operator==(const GraphSeg&) const = default;
};

// One commit in the history of one file.
struct FileHistoryEntry {
  std::string oid;
  std::string short_oid;  // "short": the first 7 characters of oid
  std::string summary;
  std::string author_name;
  std::string author_email;
  std::int64_t time = 0;
  std::string path;  // the file's path in that commit
  ChangeKind kind = ChangeKind::Modified;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;

  bool operator==(const FileHistoryEntry&) const = default;
};

// One commit of a blame: it owns at least one line.
struct BlameCommit {
  std::string oid;
  std::string short_oid;  // first 7 characters of oid
  std::string author_name;
  std::string author_email;  // without the angle brackets
  std::int64_t time = 0;     // author time, Unix seconds
  std::string summary;
  bool operator==(const BlameCommit&) const = default;
};

// One line of a blamed file.
struct BlameLine {
  std::uint32_t line = 0;    // final line number, from 1; 0 when unreadable
  std::uint64_t commit = 0;  // index into the blame's commits
  std::string text;          // content without the leading tab
  bool operator==(const BlameLine&) const = default;
};

}  // namespace corvalent::types
