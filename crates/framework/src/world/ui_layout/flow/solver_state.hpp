#pragma once
// The per-run state of a FlowSolver: which inputs each node's measurement
// reads, the memo table, and scratch stacks that spare the recursion an
// allocation per call.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {

// Which of its inputs `measure_flow_node` (node, aw, ah, override) can read
// for one node, worked out from the node's settings and its subtree. Every
// flag errs on the side of "reads": a false flag is a proof that the input
// does not change the result.
struct FlowDependence {
  bool aw = false;                // without an override
  bool aw_with_override = false;  // with an override
  bool ah = false;                // either form
  bool width_override = false;    // false: an override measures as no override
  // False when the first baseline is the same in any space: an explicit
  // baseline, or one taken from a first child whose own baseline is so,
  // through pixel paddings and margins. Such a baseline needs no measuring.
  bool baseline_reads_size = true;
};

// Works out the dependence of node `i` into deps[i] from its in-flow
// children `kids`, whose own dependence must already be in `deps`.
void flow_node_dependence(std::span<const FlowNode> nodes, std::size_t i, std::span<const std::size_t> kids,
                          std::span<FlowDependence> deps);

// What a memo entry was computed for.
enum class MemoKind : std::uint8_t { Measure, MeasureWithOverride, Baseline };

// Memoised results per node. Each node has a few slots of its own, laid out
// in node order so that a lookup touches one or two cache lines near the
// node's neighbours; the rare node with more results chains the rest in a
// shared overflow array. Keys compare by bit pattern, so -0.0 and 0.0, or
// two NaNs, are told apart exactly as the arithmetic would tell them apart.
class FlowMemoTable {
 public:
  explicit FlowMemoTable(std::size_t node_count);

  struct Key {
    std::uint32_t aw;
    std::uint32_t ah;
    std::uint32_t width_override;
    MemoKind kind;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // Left-out inputs (nullopt) all share one pattern; any pattern would do,
  // as the node's kind and dependence fix which inputs are present.
  static Key key(MemoKind kind, std::optional<float> aw, std::optional<float> ah,
                 std::optional<float> width_override) {
    return {bits(aw), bits(ah), bits(width_override), kind};
  }

  const FlowVec2* find(std::size_t node, const Key& key) const {
    const Slot* own = slots_.get() + node * SLOTS;
    for (std::uint8_t i = 0; i < counts_[node]; ++i) {
      if (own[i].key == key) return &own[i].value;
    }
    for (std::uint32_t e = heads_[node]; e != NONE; e = overflow_[e].next) {
      if (overflow_[e].slot.key == key) return &overflow_[e].slot.value;
    }
    return nullptr;
  }

  void insert(std::size_t node, const Key& key, FlowVec2 value) {
    if (counts_[node] < SLOTS) {
      slots_[node * SLOTS + counts_[node]++] = {key, value};
      return;
    }
    overflow_.push_back({{key, value}, heads_[node]});
    heads_[node] = static_cast<std::uint32_t>(overflow_.size() - 1);
  }

 private:
  // Four covers the measurements and baseline of nearly every node in
  // nested rows and columns.
  static constexpr std::size_t SLOTS = 4;
  static constexpr std::uint32_t NONE = 0xFFFFFFFFU;
  struct Slot {
    Key key;
    FlowVec2 value;
  };
  struct Overflow {
    Slot slot;
    std::uint32_t next;
  };

  static std::uint32_t bits(std::optional<float> v) {
    return v ? std::bit_cast<std::uint32_t>(*v) : 0U;
  }

  std::vector<std::uint8_t> counts_;
  // Not value-initialised: a slot is read only below its node's count.
  std::unique_ptr<Slot[]> slots_;
  std::vector<std::uint32_t> heads_;
  std::vector<Overflow> overflow_;
};

struct FlowSolver::FlexItem {
  std::size_t node = 0;
  float measured_w = 0.0F;
  float measured_h = 0.0F;
  float base = 0.0F;  // main size before growing or shrinking
  // Absent margins are 0.
  float margin_left = 0.0F;
  float margin_right = 0.0F;
  float margin_top = 0.0F;
  float margin_bottom = 0.0F;

  float main_start(bool column) const { return column ? margin_top : margin_left; }
  float main_end(bool column) const { return column ? margin_bottom : margin_right; }
  float cross_start(bool column) const { return column ? margin_left : margin_top; }
  float cross_end(bool column) const { return column ? margin_right : margin_bottom; }
  float outer(bool column) const { return main_start(column) + base + main_end(column); }
};

struct FlowSolver::State {
  bool memo = true;
  std::vector<FlowDependence> dependence;
  std::optional<FlowMemoTable> table;
  // Stacks shared by the recursion: a call pushes its entries above the
  // current top, works on them by index (deeper calls may reallocate) and
  // pops them before returning.
  std::vector<FlowVec2> sizes;
  std::vector<FlexItem> items;
};

}  // namespace vorla_framework::world::ui_layout::flow
