#pragma once
// Every ref in one listing: what the history's change token and labels,
// HEAD's branch, the branches, the tags and the worktree list read, so that
// one git run serves them all and none of them is older than another. The
// distances of branches from their upstreams are no part of it: git walks
// the history for each, which the history's load must not wait for.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::refs {

// One ref's fields, in the order of the listing's line. The first is the
// change token's own line, `%(objectname) %(refname)`; the subject comes
// last.
enum Field : std::size_t {
  kListed,
  kPeeled,
  kHead,
  kUpstream,
  kSymref,
  kType,
  kTime,
  kTagger,
  kSubject,
  kFields
};
inline constexpr std::array<std::string_view, kFields> kFormat{"%(objectname) %(refname)",
                                                               "%(*objectname)",
                                                               "%(HEAD)",
                                                               "%(upstream)",
                                                               "%(symref)",
                                                               "%(objecttype)",
                                                               "%(creatordate:unix)",
                                                               "%(taggername)",
                                                               "%(contents:subject)"};

// The raw output of one listing of every ref in kFormat, in ref-name order.
struct Listing {
  std::string text;
};

// One line of a listing; the views point into its text.
struct Ref {
  std::string_view listed;  // "<object> <refname>"
  std::string_view object, name;
  std::array<std::string_view, kFields> field;
  bool head() const { return field[kHead] == "*"; }
  // The upstream's short name: "origin/main" for refs/remotes/origin/main,
  // "main" for refs/heads/main; empty when there is none.
  std::string_view upstream_short() const;
};

// Lists every ref in one `for-each-ref`.
Result<Listing> read(const repo::Repo& repo);

// The listing's refs in ref-name order; lines that are not a listing's are
// skipped.
std::vector<Ref> parse(std::string_view text);

}  // namespace corvalent::refs
