#pragma once
// The lane layout of the history graph: for every row the node's lane and
// colour and the segments drawn in that row's band.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/types.hpp"

namespace corvalent::graph {

// One input commit: its object name and its parents' names in git's order.
// Both only borrow the caller's storage for the duration of the call.
struct Commit {
  std::string_view oid;
  std::span<const std::string> parents;
};

struct RowLayout {
  std::vector<types::GraphSeg> segs;  // in the order they were made
  std::uint16_t lane = 0;
  std::uint8_t color = 0;

  bool operator==(const RowLayout&) const = default;
};

struct Layout {
  std::vector<RowLayout> rows;  // one per input commit, in input order
  std::uint16_t max_lanes = 0;
};

// Lays out commits given children first (topological order). A parent more
// than `max_jump` rows below its child is drawn as a pair of stubs instead
// of holding a lane. Parents that are not in the input are ignored.
Layout layout_with(std::span<const Commit> commits, std::uint32_t max_jump);

// The commits of layout_with with their names already resolved to rows, for
// callers that hold a row map of their own. Row r's name maps to row
// self[r] (self may be empty when every name is unique: then it is r), and
// the rows of its parents that are in the input, in git's order, are
// parents[parent_start[r]] up to parents[parent_start[r + 1]].
struct RowGraph {
  std::vector<std::uint32_t> self;
  std::vector<std::uint32_t> parent_start{0};
  std::vector<std::uint32_t> parents;
};

// layout_with over resolved rows; the same result for the same commits.
Layout layout_rows(const RowGraph& g, std::uint32_t max_jump);

}  // namespace corvalent::graph
