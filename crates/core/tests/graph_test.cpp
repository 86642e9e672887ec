// ctest-label: unit
#include "corvalent/graph.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvalent::graph {
namespace {

using types::GraphSeg;
using types::SegKind;

// The builders take plain ints and cast them here, since brace initialization rejects an int
// variable for a narrower field. A Through segment keeps its lane, so from and to are equal in
// every row that has one.
GraphSeg thr(int f, int t, int c) {
  return {SegKind::Through, std::uint16_t(f), std::uint16_t(t), std::uint8_t(c)};
}
// Comes in from the row above and ends in the node: top(1, 0, 1) leads from lane 1 into a node in
// lane 0, in colour 1.
GraphSeg top(int f, int t, int c) {
  return {SegKind::Top, std::uint16_t(f), std::uint16_t(t), std::uint8_t(c)};
}
// Starts at the node and leads to the lane that waits for the parent: bot(0, 1, 1) leaves a node
// in lane 0 for lane 1, in colour 1.
GraphSeg bot(int f, int t, int c) {
  return {SegKind::Bottom, std::uint16_t(f), std::uint16_t(t), std::uint8_t(c)};
}
// A jump stays at the node's own lane, so one lane argument fills both ends. It holds no lane in
// the rows between child and parent.
GraphSeg jdown(int l, int c) {
  return {SegKind::JumpDown, std::uint16_t(l), std::uint16_t(l), std::uint8_t(c)};
}
GraphSeg jup(int l, int c) {
  return {SegKind::JumpUp, std::uint16_t(l), std::uint16_t(l), std::uint8_t(c)};
}

// Commits in row order, owning their strings.
struct History {
  std::vector<std::string> oids;
  // parents[i] belongs to oids[i]; add() keeps both vectors the same length.
  std::vector<std::vector<std::string>> parents;

  // Call it in display order, children before their parents. A parent never added counts as
  // outside the input.
  void add(std::string oid, std::vector<std::string> ps) {
    oids.push_back(std::move(oid));
    parents.push_back(std::move(ps));
  }
  Layout layout(std::uint32_t max_jump) const {
    std::vector<Commit> commits;
    for (std::size_t i = 0; i < oids.size(); ++i) commits.push_back({oids[i], parents[i]});
    return layout_with(commits, max_jump);
  }
};

// A RowLayout is written as segments, lane, colour: {{bot(0, 0, 1)}, 0, 1} is a node in lane 0
// with colour 1.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::vector<std::string>>> commits;
  std::uint32_t max_jump;
  std::vector<RowLayout> rows;
  std::uint16_t max_lanes;
};

// Rows are compared as text so that a mismatch prints the whole row. Segment order is part of the
// text, so the same segments in another order fail.
std::string show(const RowLayout& r) {
  std::string s = "lane " + std::to_string(r.lane) + " color " + std::to_string(r.color) + ":";
  for (const auto& g : r.segs) {
    s += " " + std::string(types::name(g.kind)) + " " + std::to_string(g.from) + "->" +
         std::to_string(g.to) + " c" + std::to_string(g.color);
  }
  return s;
}

// In "far parent", C is two rows above A and the limit is 1, so C jumps in colour 0 and holds no
// lane. B then takes lane 0 with the next colour, 1, and reaches A directly. A's row gets both the
// jump's arrival and the lane's end, and its node takes the lane's colour 1, not the jump's 0.
TEST(LayoutWith, Tables) {
  // A first parent continues in the child's lane even where another lane already waits for it: in
  // the "joins that lane" case A keeps lane 1 down to B. A second parent joins the waiting lane in
  // that lane's colour instead, hence M's bot(1, 0, 0).
  const std::vector<Case> cases = {
      {"near parents (merge)",
       {{"M", {"A", "B"}}, {"B", {"A"}}, {"A", {}}},
       120,
       {{{bot(0, 0, 0), bot(0, 1, 1)}, 0, 0},
        {{thr(0, 0, 0), top(1, 1, 1), bot(1, 1, 1)}, 1, 1},
        {{top(0, 0, 0), top(1, 0, 1)}, 0, 0}},
       2},
      {"far parent",
       {{"C", {"A"}}, {"B", {"A"}}, {"A", {}}},
       1,
       {{{jdown(0, 0)}, 0, 0}, {{bot(0, 0, 1)}, 0, 1}, {{jup(0, 0), top(0, 0, 1)}, 0, 1}},
       1},
      {"no commits", {}, 120, {}, 0},
      {"single root", {{"A", {}}}, 120, {{{}, 0, 0}}, 1},
      {"straight line",
       {{"D", {"C"}}, {"C", {"B"}}, {"B", {"A"}}, {"A", {}}},
       120,
       {{{bot(0, 0, 0)}, 0, 0},
        {{top(0, 0, 0), bot(0, 0, 0)}, 0, 0},
        {{top(0, 0, 0), bot(0, 0, 0)}, 0, 0},
        {{top(0, 0, 0)}, 0, 0}},
       1},
      {"two tips above a shared parent",
       {{"X", {"P"}}, {"Y", {"P"}}, {"P", {}}},
       120,
       {{{bot(0, 0, 0)}, 0, 0},
        {{thr(0, 0, 0), bot(1, 1, 1)}, 1, 1},
        {{top(0, 0, 0), top(1, 0, 1)}, 0, 0}},
       2},
      {"parent exactly the maximum distance below holds a lane",
       {{"C", {"A"}}, {"X", {}}, {"A", {}}},
       2,
       {{{bot(0, 0, 0)}, 0, 0}, {{thr(0, 0, 0)}, 1, 1}, {{top(0, 0, 0)}, 0, 0}},
       2},
      {"parent one row further is a jump",
       {{"C", {"A"}}, {"X", {}}, {"Y", {}}, {"A", {}}},
       2,
       {{{jdown(0, 0)}, 0, 0}, {{}, 0, 1}, {{}, 0, 2}, {{jup(0, 0)}, 0, 3}},
       1},
      {"two far children: the first jump's colour arrives",
       {{"X", {"P"}}, {"Y", {"P"}}, {"Z", {}}, {"P", {}}},
       1,
       {{{jdown(0, 0)}, 0, 0}, {{jdown(0, 1)}, 0, 1}, {{}, 0, 2}, {{jup(0, 0)}, 0, 3}},
       1},
      {"far second parent takes a new colour",
       {{"M", {"A", "B"}}, {"A", {}}, {"Z", {}}, {"B", {}}},
       1,
       {{{bot(0, 0, 0), jdown(0, 1)}, 0, 0},
        {{top(0, 0, 0)}, 0, 0},
        {{}, 0, 2},
        {{jup(0, 1)}, 0, 3}},
       1},
      {"parents missing from the input",
       {{"X", {"Q", "R"}}, {"Y", {}}},
       120,
       {{{}, 0, 0}, {{}, 0, 1}},
       1},
      {"second parent already waited for joins that lane",
       {{"X", {"B"}}, {"M", {"A", "B"}}, {"A", {"B"}}, {"B", {}}},
       120,
       {{{bot(0, 0, 0)}, 0, 0},
        {{thr(0, 0, 0), bot(1, 1, 1), bot(1, 0, 0)}, 1, 1},
        {{thr(0, 0, 0), top(1, 1, 1), bot(1, 1, 1)}, 1, 1},
        {{top(0, 0, 0), top(1, 0, 1)}, 0, 0}},
       2},
      {"a freed lane is reused before a new one is appended",
       {{"X", {"A"}}, {"Y", {"B"}}, {"A", {}}, {"Z", {"B"}}, {"B", {}}},
       120,
       {{{bot(0, 0, 0)}, 0, 0},
        {{thr(0, 0, 0), bot(1, 1, 1)}, 1, 1},
        {{top(0, 0, 0), thr(1, 1, 1)}, 0, 0},
        {{thr(1, 1, 1), bot(0, 0, 2)}, 0, 2},
        {{top(0, 0, 2), top(1, 0, 1)}, 0, 2}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    for (const auto& [oid, ps] : c.commits) h.add(oid, ps);
    Layout got = h.layout(c.max_jump);
    EXPECT_EQ(got.max_lanes, c.max_lanes);
    // Stops the test on a wrong row count, because the loop below indexes got.rows by the expected
    // count.
    ASSERT_EQ(got.rows.size(), c.rows.size());
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(show(got.rows[r]), show(c.rows[r])) << "row " << r;
    }
  }
}

// Each root has no parent, so its lane is free again at once and every row uses lane 0. Colours
// still advance per root: row 7 has 7, row 8 has 0 and row 9 has 1.
TEST(LayoutWith, NinthNewColourWrapsToZero) {
  History h;
  for (int i = 0; i < 10; ++i) h.add("R" + std::to_string(i), {});
  Layout got = h.layout(120);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(got.rows[i].lane, 0);
    EXPECT_EQ(got.rows[i].color, i % 8) << "row " << i;
  }
}

// A history made oldest first along several branches with merges, new
// branches off old commits, extra roots and parents outside the input; the
// rows are the reverse of the creation order, so children come first.
History generate(unsigned seed, int count) {
  // The standard fixes this generator's sequence and the code only takes remainders, so a seed
  // gives the same history with any standard library.
  std::mt19937 rng(seed);
  auto chance = [&](int percent) { return int(rng() % 100) < percent; };
  std::vector<std::vector<std::string>> parents;  // by creation index
  // The creation index of the newest commit on each open branch.
  std::vector<int> tips;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> ps;
    auto name = [](int k) { return "c" + std::to_string(k); };
    // The first commit has to take this branch: the others compute a remainder by i or
    // tips.size(), which are both 0 then. Later tips is never empty, since a tip is erased only
    // when there are at least two.
    if (tips.empty() || chance(2)) {
      if (chance(30)) ps.push_back("outside" + std::to_string(i));
      tips.push_back(i);
    } else if (chance(10)) {
      int from = int(rng() % i);  // a new branch off any older commit
      ps.push_back(name(from));
      tips.push_back(i);
    } else {
      std::size_t b = rng() % tips.size();
      ps.push_back(name(tips[b]));
      if (tips.size() > 1 && chance(20)) {
        // The same tip may be drawn twice; then no second parent is added here.
        std::size_t o = rng() % tips.size();
        if (o != b) {
          ps.push_back(name(tips[o]));
          if (chance(50)) {  // the merged branch ends
            tips.erase(tips.begin() + long(o));
            // Erasing shifts the later tips down by one. With b = 3 and o = 1 the extended branch
            // is now at 2; without this step the assignment below would replace another branch's
            // tip or write past the end.
            if (b > o) --b;
          }
        }
        // This may name a parent the commit already has, so the layout also gets commits with a
        // repeated parent.
        if (chance(5)) ps.push_back(name(int(rng() % i)));  // octopus
      }
      tips[b] = i;
    }
    parents.push_back(std::move(ps));
  }
  History h;
  // A parent has a smaller creation index than its child and so gets a later row: of 400 commits,
  // c399 is row 0 and c0 is row 399.
  for (int i = count - 1; i >= 0; --i) h.add("c" + std::to_string(i), parents[i]);
  return h;
}

using LaneSet = std::set<std::pair<int, int>>;  // (lane, colour)

TEST(LayoutWith, InvariantsOnGeneratedHistories) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // The low limit turns many edges into jumps, the high one keeps most of them as lanes.
    for (std::uint32_t max_jump : {3u, 120u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " max " + std::to_string(max_jump));
      History h = generate(seed, 400);
      Layout got = h.layout(max_jump);
      ASSERT_EQ(got.rows.size(), h.oids.size());
      std::map<std::string, std::size_t> row_of;
      for (std::size_t r = 0; r < h.oids.size(); ++r) row_of[h.oids[r]] = r;

      // Empty at the start, so nothing may enter the first row from above.
      LaneSet leaving;  // lanes leaving the bottom of the previous row
      for (std::size_t r = 0; r < got.rows.size(); ++r) {
        const RowLayout& row = got.rows[r];
        ASSERT_LT(row.lane, got.max_lanes);
        ASSERT_LT(row.color, 8);
        // A Through lane counts on both sides of the row, Top only above, Bottom only below, and
        // jumps on neither.
        LaneSet entering, out;
        std::vector<GraphSeg> edges;  // one per known parent, in parent order
        for (const GraphSeg& s : row.segs) {
          ASSERT_LT(s.from, got.max_lanes);
          ASSERT_LT(s.to, got.max_lanes);
          switch (s.kind) {
            case SegKind::Through:
              ASSERT_EQ(s.from, s.to);
              entering.insert({s.from, s.color});
              out.insert({s.to, s.color});
              break;
            case SegKind::Top:
              ASSERT_EQ(s.to, row.lane);
              entering.insert({s.from, s.color});
              break;
            case SegKind::Bottom:
              ASSERT_EQ(s.from, row.lane);
              out.insert({s.to, s.color});
              edges.push_back(s);
              break;
            case SegKind::JumpDown:
              ASSERT_EQ(s.from, row.lane);
              edges.push_back(s);
              break;
            case SegKind::JumpUp:
              ASSERT_EQ(s.from, row.lane);
              break;
          }
        }
        // Lanes and colours must meet at the border between two rows. Sets are used because two
        // segments may share a lane there: a Through in lane 0 and a merge edge joining it count
        // once.
        ASSERT_EQ(entering, leaving) << "row " << r;
        leaving = out;

        std::vector<std::size_t> known;
        for (const auto& p : h.parents[r]) {
          if (auto it = row_of.find(p); it != row_of.end()) known.push_back(it->second);
        }
        // A repeated parent counts each time, so it needs an edge of its own. The sizes must agree
        // before edges[k] is paired with known[k].
        ASSERT_EQ(edges.size(), known.size()) << "row " << r;
        for (std::size_t k = 0; k < known.size(); ++k) {
          std::size_t prow = known[k];
          // Also keeps the unsigned difference below from wrapping around.
          ASSERT_GT(prow, r);
          const GraphSeg& e = edges[k];
          // With a limit of 3, a parent 3 rows below must hold a lane and one 4 rows below may
          // jump. Colour is not compared on arrival, since several jumps to one parent share the
          // first one's JumpUp.
          if (prow - r > max_jump) {
            if (e.kind == SegKind::JumpDown) {
              bool arrives = false;
              for (const auto& s : got.rows[prow].segs) arrives |= s.kind == SegKind::JumpUp;
              EXPECT_TRUE(arrives) << "jump from row " << r << " to row " << prow;
            }
            continue;
          }
          // A near parent's lane runs through every row in between and ends in its node.
          ASSERT_EQ(e.kind, SegKind::Bottom) << "row " << r;
          // Does not run for a parent in the very next row; only the Top check applies there.
          for (std::size_t m = r + 1; m < prow; ++m) {
            bool passes = false;
            for (const auto& s : got.rows[m].segs) {
              passes |= s.kind == SegKind::Through && s.from == e.to && s.color == e.color;
            }
            ASSERT_TRUE(passes) << "edge " << r << "->" << prow << " broken at row " << m;
          }
          bool ends = false;
          // Only from and colour are compared, as the switch above asserts for each row that a Top
          // ends in the node's lane.
          for (const auto& s : got.rows[prow].segs) {
            ends |= s.kind == SegKind::Top && s.from == e.to && s.color == e.color;
          }
          ASSERT_TRUE(ends) << "edge " << r << "->" << prow << " does not reach its parent";
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvalent::graph
