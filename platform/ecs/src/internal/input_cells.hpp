#pragma once
// Internal to quon_ecs: the multi-threaded executor and its tests.
//
// The unchanged test of one system, resolved ahead of time. A system's
// accesses name components; the test needs the places that hold their
// ticks: presence ticks, resource holders, non-send slots, the table
// columns of matching archetypes (their summary, or their rows when the
// column keeps none) and the sparse-set rows of matching archetypes.
// `InputCells` lists those places once and extends the list as archetypes
// are created, so a test is a short loop of tick comparisons.
//
// The answer is the one `system_inputs_unchanged` gives for the same world
// and ticks; that function stays the reference.

#include <cstdint>
#include <vector>

#include "ecs/system.hpp"

namespace ecs {

class InputCells {
 public:
  // Brings the cells up to date with `w`: resolves the accesses of `s` the
  // first time (or after a reset, or for another world), then looks only at
  // archetypes created since the last call.
  void update(World& w, const System& s);
  // Forgets everything; the next update resolves again.
  void reset() { resolved_ = false; }
  // True when nothing `s` reads changed since `last_run`, judged from
  // `this_run`. Call `update` first.
  bool unchanged(World& w, Tick last_run, Tick this_run) const;

 private:
  struct TableCell {
    Column* column;
    bool summary;  // the column keeps a summary; else its rows are read
  };
  struct SparseCell {
    SparseSet* set;
    const Archetype* archetype;
  };
  struct ResourceCell {
    ComponentId id;
    TypeId type;
  };
  // A component read by an entity access, with the access whose filters
  // decide which archetypes count.
  struct EntityRead {
    const FilteredAccess* access;
    ComponentId id;
    bool sparse;
  };
  void resolve(World& w, const System& s);
  void add_archetype(World& w, const Archetype& a);

  bool resolved_ = false;
  uint32_t world_id_ = 0;
  // Unbounded reads, no accesses, or nothing to examine: never skipped.
  bool always_runs_ = false;
  size_t archetypes_seen_ = 0;
  std::vector<ComponentId> presence_;
  std::vector<ResourceCell> resources_;
  std::vector<TypeId> non_send_;
  std::vector<EntityRead> entity_reads_;
  std::vector<TableCell> tables_;
  std::vector<SparseCell> sparse_;
};

}  // namespace ecs
