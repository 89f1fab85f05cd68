#pragma once
// The flow solver: lays out one collected flow tree (see tree.hpp) and works
// out which translations and node sizes must be written back.
//
// The solver is a pure function of the node list: it touches no world and
// keeps nothing between runs. Within one run it memoises measurements and
// first baselines per (node, available size, width override). Keys hold the
// exact bit patterns of the floats, and leave out an input only where the
// node's settings and subtree show that measuring never reads it (a label
// without percentages measures the same in any space), so a hit returns
// exactly what measuring again would. Nested flexing rows then no longer
// measure whole subtrees again at every level: in a typical tree each node
// is measured a few times per run, a number set by the kinds of its
// ancestors, not by the size of the tree.
//
// It never fails on a well-formed node list: NaN and infinite settings give
// sizes of zero or are ignored as described per step; it allocates memory
// proportional to the node count plus, per grid node, its track count (at
// most about 100,000 tracks, the reach of 16-bit lines and spans).
//
// Thread: any; one solver instance belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

namespace vorla_framework::world::ui_layout::flow {

// A node's laid-out box: position from its parent's top-left corner (y
// down) and size, in layout units.
struct FlowBox {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  friend constexpr bool operator==(const FlowBox&, const FlowBox&) = default;
};

// What changed for one node: the new translation x and y (world units,
// centred on the parent, y up; the transform's z, rotation and scale stay),
// the new node size (world units), or both.
struct FlowWrite {
  std::size_t node = 0;
  std::optional<FlowVec2> translation;
  std::optional<FlowVec2> size;
};

struct FlowSolution {
  std::vector<FlowBox> boxes;    // one per node, in node order
  std::vector<FlowWrite> writes;  // only the nodes with a change, in node order
};

// Whether a solver memoises its measurements. `Off` exists for the
// benchmark's reference and for checking that memoising changes nothing.
enum class FlowMemo : std::uint8_t { On, Off };

// The size of a node from its settings, its available size (aw, ah) and its
// content size (cw, ch): preferred size, min/max clamps, aspect ratio, clamps
// again. May return a negative side when a maximum is negative; callers
// store max(side, 0).
FlowVec2 resolve_flow_size(const UiFlow& flow, float aw, float ah, float cw, float ch);

// Lays out one tree over a node list. Requires a well-formed list (every
// parent index below its node's, every child index above its parent's and
// in range, depth at most MAX_FLOW_TREE_DEPTH); a malformed list is a
// programming error and panics with "flow tree nodes must be in
// pre-order".
class FlowSolver {
 public:
  explicit FlowSolver(std::span<const FlowNode> nodes, FlowMemo memo = FlowMemo::On);

  // Sizes and places `node` and, recursively, its subtree; writes the boxes.
  // (x, y) is the node's position before its relative offset. `known` is
  // the size its parent decided; without it the node resolves its own.
  void layout_flow_node(std::size_t node, float aw, float ah, float x, float y,
                        std::optional<FlowVec2> known);

  // The node's size from its content, placing nothing.
  FlowVec2 measure_flow_node(std::size_t node, float aw, float ah,
                             std::optional<float> width_override = std::nullopt);

  // Distance from the node's top to its first baseline.
  float flow_first_baseline(std::size_t node, float aw, float ah);

  // The children that take part in flex or grid layout: not `None`, not
  // `Absolute`, in child order.
  std::span<const std::size_t> collect_in_flow_children(std::size_t node) const;

  std::span<const FlowBox> boxes() const { return boxes_; }
  std::vector<FlowBox> take_boxes() { return std::move(boxes_); }

 private:
  struct FlexItem;
  struct State;  // memo table, input dependence and scratch stacks

  FlowVec2 measure_uncached(std::size_t node, float aw, float ah,
                            std::optional<float> width_override);
  float baseline_uncached(std::size_t node, float aw, float ah, bool size_unread);
  FlowVec2 measure_line(std::size_t node, std::span<const std::size_t> kids, float aw, float ah,
                        float definite_width, bool has_definite_width, float ph);
  FlowVec2 measure_wrapped(std::size_t node, std::span<const std::size_t> kids, float aw,
                           float ah, float definite_width, float ph, float pv);
  FlowVec2 measure_grid(std::size_t node, std::span<const std::size_t> kids, float aw, float ah);

  FlexItem make_item(std::size_t child, float iw, float ih, bool column, bool wrapped);
  void layout_line(std::size_t node, std::span<const std::size_t> kids, float iw, float ih,
                   float pl, float pt);
  void layout_wrapped(std::size_t node, std::span<const std::size_t> kids, float iw, float ih,
                      float pl, float pt);
  // One wrapped line of `node`: its items at the shared item stack from
  // `begin` to the top, placed `cross_cursor` down the cross axis. Returns
  // the line's cross size.
  struct WrappedLine {
    std::size_t node;
    float iw, ih, pl, pt, main_gap;
  };
  float place_wrapped_line(const WrappedLine& line, std::size_t begin, float limit, float cross_cursor);
  void layout_grid(std::size_t node, std::span<const std::size_t> kids, float iw, float ih,
                   float pl, float pt);
  void layout_absolute(std::size_t node, float iw, float ih, float pl, float pt);

 public:
  // Sizes and places the absolutely placed `child` and its subtree inside
  // its parent's content box (inner size iw x ih, padding left pl, top pt).
  void place_absolute(std::size_t child, float iw, float ih, float pl, float pt);

 private:

  std::span<const FlowNode> nodes_;
  std::vector<FlowBox> boxes_;
  // In-flow children of every node, flattened: node i owns
  // in_flow_[in_flow_start_[i] .. in_flow_start_[i + 1]).
  std::vector<std::size_t> in_flow_;
  std::vector<std::size_t> in_flow_start_;
  std::unique_ptr<State> state_;

 public:
  ~FlowSolver();
  FlowSolver(const FlowSolver&) = delete;
  FlowSolver& operator=(const FlowSolver&) = delete;
};

// Lays out the tree in `nodes` (index 0 is the root) in the available space
// (width, height), layout units, and returns every box together with the
// writes that bring the nodes' translations and node sizes up to date;
// `scale` converts layout units to world units. A node whose translation and
// size already match gets no write, so solving an unchanged tree twice
// writes nothing the second time (unless a value is NaN, which always
// counts as a change). An empty list gives an empty solution.
FlowSolution solve_flow_tree(std::span<const FlowNode> nodes, float width, float height,
                             float scale, FlowMemo memo = FlowMemo::On);

// The box an absolutely placed node is laid out in: its parent's laid-out
// box and that box's padding, layout units.
struct FlowParentBox {
  float width = 0.0F;
  float height = 0.0F;
  float padding_left = 0.0F;
  float padding_right = 0.0F;
  float padding_top = 0.0F;
  float padding_bottom = 0.0F;
  friend constexpr bool operator==(const FlowParentBox&, const FlowParentBox&) = default;
};

// Lays out a subtree alone: `nodes` is collected under an absolutely placed
// node (index 0), whose parent was laid out in `parent`. Nothing outside it
// depends on such a node (it takes no part in its parent's measuring, lines
// or baseline), so when only the subtree changed this gives exactly the
// boxes and writes a solve of the whole tree would give it.
FlowSolution solve_placed_subtree(std::span<const FlowNode> nodes, const FlowParentBox& parent,
                                  float scale);

// A node of a solved tree that can later be laid out alone: absolutely
// placed, shown, below a parent that was laid out (no hidden ancestor), with
// the box it was placed in.
struct FlowPlacement {
  std::size_t node = 0;
  FlowParentBox parent;
};

// The nodes of `nodes` (as solved into `boxes`) that can be laid out alone,
// in node order; `from` skips the nodes before it.
std::vector<FlowPlacement> placed_nodes(std::span<const FlowNode> nodes, std::span<const FlowBox> boxes,
                                        std::size_t from = 0);

}  // namespace vorla_framework::world::ui_layout::flow
