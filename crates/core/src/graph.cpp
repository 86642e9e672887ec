/*
 * Turns a list of commits into drawable lanes: for each row, the lane and colour of its node and
 * the line segments that cross or meet it. The name-based entry first swaps commit names for row
 * numbers through a lookup table, then hands the result to the row-based one, which walks the rows
 * once from top to bottom. The open lanes and the stubs still owed to lower rows carry over from
 * one row to the next, so a parent has to come after its children for their lines to meet.
 */
#include "corvalent/graph.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "oid_table.hpp"

namespace corvalent::graph {

namespace {

using types::GraphSeg;
using types::SegKind;

// Marks a lane nobody uses, so no row may have this number.
constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();

// A lane waits for the row of a commit (rows stand for object names: every
// name is represented by the row the row map gives it).
struct Lane {
  std::uint32_t target = kFree;
  std::uint8_t color = 0;
  bool free() const { return target == kFree; }
};

// Clamps instead of wrapping: lane 65536 is drawn at 65535, not back at 0.
std::uint16_t u16(std::size_t v) {
  return static_cast<std::uint16_t>(
      std::min<std::size_t>(v, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

Layout layout_with(std::span<const Commit> commits, std::uint32_t max_jump) {
  const std::size_t n = commits.size();
  RowGraph g;
  g.parent_start.reserve(n + 1);
  std::vector<std::uint64_t> row_map;
  auto key = [&](std::size_t i) { return commits[i].oid; };
  detail::build_oid_table(row_map, n, key);
  g.self.reserve(n);
  for (const Commit& c : commits) {
    g.self.push_back(*detail::find_in_oid_table(row_map, c.oid, key));
    for (const std::string& p : c.parents) {
      // A parent outside the input is dropped here and gets no line.
      if (auto pr = detail::find_in_oid_table(row_map, p, key)) g.parents.push_back(*pr);
    }
    g.parent_start.push_back(static_cast<std::uint32_t>(g.parents.size()));
  }
  return layout_rows(g, max_jump);
}

// Example with max_jump 2 or more: row 0 has parents 1 and 2, row 1 has parent 2. Row 0 opens lane
// 0 in colour 0, leaves it waiting for row 1, and opens lane 1 in colour 1 for row 2. Row 1 leaves
// lane 0 waiting for row 2 as well. Row 2 sits in lane 0, and both lanes end there.
Layout layout_rows(const RowGraph& g, std::uint32_t max_jump) {
  Layout out;
  const std::size_t n = g.parent_start.empty() ? 0 : g.parent_start.size() - 1;
  out.rows.resize(n);
  if (n == 0) return out;

  std::vector<Lane> lanes;
  std::vector<std::int8_t> pending(n, -1);  // colour of a jumpUp still to draw, per row
  std::uint8_t next_color = 0;
  auto take_color = [&] {
    std::uint8_t c = next_color;
    next_color = static_cast<std::uint8_t>((c + 1) % 8);
    return c;
  };
  auto first_free = [&]() -> std::size_t {
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      if (lanes[i].free()) return i;
    }
    return lanes.size();
  };
  for (std::size_t r = 0; r < n; ++r) {
    RowLayout& row = out.rows[r];
    // Without a self list, each row stands for itself.
    const std::uint32_t self = g.self.empty() ? std::uint32_t(r) : g.self[r];
    const std::span<const std::uint32_t> known(g.parents.data() + g.parent_start[r],
                                               g.parent_start[r + 1] - g.parent_start[r]);

    // 1. The node's lane: the first lane waiting for this commit, else a free one.
    std::size_t lane = lanes.size();
    std::uint8_t color = 0;
    bool hit = false;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      if (lanes[i].target == self) {
        lane = i;
        color = lanes[i].color;
        hit = true;
        break;
      }
    }
    if (!hit) {
      lane = first_free();
      color = take_color();
    }
    const std::uint16_t L = u16(lane);

    row.segs.reserve(lanes.size() + known.size() + 1);
    // 2. A far child above drew a stub toward this row.
    if (pending[r] >= 0) {
      row.segs.push_back(GraphSeg{SegKind::JumpUp, L, L, static_cast<std::uint8_t>(pending[r])});
      pending[r] = -1;
    }
    // 3. Lanes entering the row; 4. the hit lanes end here.
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      Lane& l = lanes[i];
      if (l.free()) continue;
      if (l.target == self) {
        row.segs.push_back(GraphSeg{SegKind::Top, u16(i), L, l.color});
        // A lane freed here can be taken again by a parent of this same row.
        l.target = kFree;
      } else {
        row.segs.push_back(GraphSeg{SegKind::Through, u16(i), u16(i), l.color});
      }
    }
    // 5.
    if (lane >= lanes.size()) lanes.resize(lane + 1);

    // 6. Parents (only those in the input).
    auto record_jump = [&](std::uint32_t prow, std::uint8_t col) {
      // The first far child sets the colour; later ones share its stub.
      if (pending[prow] < 0) pending[prow] = static_cast<std::int8_t>(col);
    };
    for (std::size_t k = 0; k < known.size(); ++k) {
      const std::uint32_t prow = known[k];
      // A parent at or above this row counts as distance 0, since the unsigned subtraction would
      // wrap to a huge jump. With max_jump 10, row 5 keeps a lane to row 15 but jumps to row 16.
      const std::uint64_t d = prow > r ? prow - r : 0;
      std::optional<std::size_t> waiting;
      for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (lanes[i].target == prow) {
          waiting = i;
          break;
        }
      }
      if (d > max_jump) {
        // The first parent's lane is not kept across a jump, so it stays free for other lines.
        if (k == 0) {
          row.segs.push_back(GraphSeg{SegKind::JumpDown, L, L, color});
          record_jump(prow, color);
        } else if (!waiting) {
          std::uint8_t col = take_color();
          row.segs.push_back(GraphSeg{SegKind::JumpDown, L, L, col});
          record_jump(prow, col);
        } else {
          row.segs.push_back(GraphSeg{SegKind::Bottom, L, u16(*waiting), lanes[*waiting].color});
        }
      } else if (k == 0) {
        // The first parent inherits lane and colour, which keeps a first-parent chain straight.
        // This holds even when another lane already waits for that parent; the two join at its
        // row.
        lanes[lane] = Lane{prow, color};
        row.segs.push_back(GraphSeg{SegKind::Bottom, L, L, color});
      } else if (waiting) {
        row.segs.push_back(GraphSeg{SegKind::Bottom, L, u16(*waiting), lanes[*waiting].color});
      } else {
        std::size_t f = first_free();
        if (f == lanes.size()) lanes.emplace_back();
        std::uint8_t col = take_color();
        lanes[f] = Lane{prow, col};
        row.segs.push_back(GraphSeg{SegKind::Bottom, L, u16(f), col});
      }
    }

    // 7. Free lanes at the right edge are dropped.
    while (!lanes.empty() && lanes.back().free()) lanes.pop_back();
    // 8.
    out.max_lanes = std::max({out.max_lanes, u16(lanes.size()), u16(lane + 1)});
    // 9.
    row.lane = L;
    row.color = color;
  }
  return out;
}

}  // namespace corvalent::graph
