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
// The summaries of the columns of one tracked type are grouped behind the
// type's world-wide summary (ComponentInfo::changed_summary): while that is
// no change, none of them is, and the group costs one compare however many
// archetypes hold the type.
//
// A resource's changed tick is kept once read, with the world's resource
// write epoch it was read at (World::resource_write_epoch): while the epoch
// stays, no write could have moved the tick or the resource, and the kept
// tick is the one a lookup would find. Presence ticks are read every time.
//
// The answer is the one `system_inputs_unchanged` gives for the same world
// and ticks; that function stays the reference.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ecs/message.hpp"
#include "ecs/system.hpp"
#include "ecs/world.hpp"

namespace ecs {

class InputCells {
 public:
  // How a message store tells the tick of its newest message.
  using WrittenTick = bool (*)(const void* store, Tick& out);
  // Brings the cells up to date with `w`: resolves the accesses of `s` the
  // first time (or after a reset, or for another world), then looks only at
  // archetypes created since the last call.
  void update(World& w, const System& s) {
    if (resolved_ && world_id_ == w.id() && (always_runs_ || archetypes_seen_ == w.archetypes().size())) return;
    refresh(w, s);
  }
  // Forgets everything; the next update resolves again.
  void reset() { resolved_ = false; }
  // True when nothing `s` reads changed since `last_run`, judged from
  // `this_run`. Call `update` first.
  bool unchanged(World& w, Tick last_run, Tick this_run) const;

  // A place that needs a lookup or a walk: a resource holder, a non-send
  // slot, or the sparse-set rows of one archetype.
  struct Slow {
    enum class Kind : uint8_t { Resource, NonSend, Sparse };
    Kind kind;
    ComponentId id = INVALID_COMPONENT;    // Resource
    TypeId type;                           // Resource, NonSend
    SparseSet* set = nullptr;              // Sparse
    const Archetype* archetype = nullptr;  // Sparse
    WrittenTick written = nullptr;         // Resource: a message store's newest write
    mutable ResourceSlot slot;             // Resource: where it lives
    // Resource: what a lookup found at `epoch` (0: nothing kept).
    mutable uint64_t epoch = 0;
    mutable bool present = false;
    mutable Tick changed = 0;
  };
  // One place to compare, 16 bytes: four cells fill a cache line.
  struct Cell {
    enum class Kind : uint8_t { Presence, Rows, Slow };
    const void* place;  // Summary, Rows: the Column; Slow: the Slow place
    uint32_t id;        // Presence: the component
    Kind kind;
  };
  // True when the system never counts as unchanged (unbounded reads, no
  // accesses, nothing to examine). Valid after `update`.
  bool always_runs() const { return always_runs_; }
  // The columns that keep a summary, of one tracked type: columns[begin,
  // end) of the lists, behind the type's summary.
  struct SummaryGroup {
    const std::atomic<uint64_t>* type_summary;
    uint32_t begin, end;
  };
  // The cells of many systems, one block per system in each list, split
  // by kind so that the common cases are tight loops: presence ticks by
  // component id, the columns that keep a summary grouped by type, the
  // table columns without one (their rows: mostly a single row, such as a
  // component of a one-entity archetype), and everything else.
  // A resource that systems of the lists read, once however many read it.
  // Its changed tick is looked up again only when the world's resource
  // write epoch moved, and within one pass (`begin_pass` to `end_pass`)
  // once at most.
  struct SharedResource {
    ComponentId id;
    TypeId type;
    ResourceSlot slot;
    WrittenTick written = nullptr;  // a message store's newest write
    uint64_t pass = 0;       // the pass that read `changed`
    uint64_t epoch = 0;      // the resource write epoch `changed` was read at
    bool present = false;
    Tick changed = 0;
  };
  struct Lists {
    std::vector<ComponentId> presence;
    std::vector<SummaryGroup> groups;
    std::vector<const Column*> summaries;
    std::vector<const Column*> rows;
    std::vector<Cell> others;
    std::vector<SharedResource> resources;
    std::vector<uint32_t> resource_refs;  // indices into `resources`
    void clear() {
      presence.clear();
      groups.clear();
      summaries.clear();
      rows.clear();
      others.clear();
      resources.clear();
      resource_refs.clear();
      pass = 0;
    }
    // Starts a pass in which the caller changes nothing in the world (no
    // system, condition, sync point or write runs until `end_pass`): each
    // shared resource's tick is then read once. Outside a pass every test
    // reads it again.
    void begin_pass() { pass = ++passes; }
    void end_pass() { pass = 0; }
    uint64_t pass = 0;
    uint64_t passes = 0;
  };
  // Where one system's block lies in each list (its groups name their own
  // ranges of `summaries`).
  struct Range {
    uint32_t presence_begin = 0, presence_end = 0;
    uint32_t groups_begin = 0, groups_end = 0;
    uint32_t rows_begin = 0, rows_end = 0;
    uint32_t others_begin = 0, others_end = 0;
    uint32_t resources_begin = 0, resources_end = 0;
    // The last test that found nothing changed: the world's presence epoch
    // and the last run it judged for (0: none). While both stay, its
    // presence ticks are known to be no change and are not read again.
    mutable uint64_t presence_epoch = 0;
    mutable Tick presence_last_run = 0;
  };
  // Appends the cells, valid until the next `update` that changes them.
  Range append_to(Lists& out) const;
  // The test over cells appended by `append_to`.
  static bool unchanged(World& w, Lists& lists, const Range& r, Tick last_run, Tick this_run) {
    const Tick since_last = std::min<Tick>(this_run - last_run, MAX_CHANGE_AGE);
    auto newer = [&](Tick t) { return static_cast<Tick>(this_run - t) < since_last; };
    // A tick that was no change for `last_run` stays none as `this_run`
    // grows: with no presence tick written since the last test that found
    // none changed for the same last run, none is now.
    const uint64_t presence_epoch = w.presence_epoch();
    const bool presence_known = r.presence_epoch == presence_epoch && r.presence_last_run == last_run;
    if (!presence_known) {
      for (uint32_t k = r.presence_begin; k < r.presence_end; ++k) {
        if (newer(w.presence_tick(lists.presence[k]))) return false;
      }
    }
    // Read before any tick: a write after this moves it past what is kept.
    const uint64_t epoch = w.resource_write_epoch();
    for (uint32_t k = r.resources_begin; k < r.resources_end; ++k) {
      SharedResource& res = lists.resources[lists.resource_refs[k]];
      if (res.epoch != epoch && (lists.pass == 0 || res.pass != lists.pass)) read_resource(w, res, lists.pass, epoch);
      // Inserting or removing the resource stamps its presence.
      if ((!presence_known && newer(w.presence_tick(res.id))) || (res.present && newer(res.changed))) return false;
    }
    for (uint32_t g = r.groups_begin; g < r.groups_end; ++g) {
      const SummaryGroup& group = lists.groups[g];
      if (!Column::summary_cell_newer(*group.type_summary, last_run, this_run)) continue;
      for (uint32_t k = group.begin; k < group.end; ++k) {
        const Column& col = *lists.summaries[k];
        if (col.size() != 0 && newer(col.summary())) return false;
      }
    }
    for (uint32_t k = r.rows_begin; k < r.rows_end; ++k) {
      if (rows_changed(*lists.rows[k], newer)) return false;
    }
    if (r.others_begin != r.others_end &&
        !others_unchanged(w, lists.others.data() + r.others_begin, lists.others.data() + r.others_end, last_run,
                          this_run)) {
      return false;
    }
    r.presence_epoch = presence_epoch;
    r.presence_last_run = last_run;
    return true;
  }

 private:
  // Whether a row of table column `col` (which keeps no summary) holds a
  // changed tick for which `newer` is true: inlined into the test, as the
  // walk over the rows of one- or few-row columns is a few loads.
  template <class Newer>
  [[gnu::always_inline]] static bool rows_changed(const Column& col, const Newer& newer) {
    const size_t rows = col.size();
    if (rows == 0) return false;
    // A loop that wrote every row left one tick for them all.
    if (const Tick* bulk = col.bulk()) return newer(*bulk);
    const ComponentTicks* ticks = const_cast<Column&>(col).row_ticks();
    for (size_t r = 0; r < rows; ++r) {
      if (newer(ticks[r].changed)) return true;
    }
    return false;
  }
  // A component read by an entity access, with the access whose filters
  // decide which archetypes count.
  struct EntityRead {
    const FilteredAccess* access;
    ComponentId id;
    bool sparse;
    uint32_t group;  // index in groups_ for a table read of a tracked type, else NO_GROUP
  };
  static constexpr uint32_t NO_GROUP = ~uint32_t{0};
  // The columns of one tracked type that matching archetypes hold.
  struct Group {
    const std::atomic<uint64_t>* type_summary;
    std::vector<const Column*> columns;
  };
  // Whether `group` has a column that is a change.
  static bool group_changed(const Group& group, Tick last_run, Tick this_run);
  void refresh(World& w, const System& s);
  void resolve(World& w, const System& s);
  void add_archetype(World& w, const Archetype& a);
  static bool slow_changed(World& w, const Slow& c, Tick last_run, Tick this_run);
  // Reads the changed tick of a shared resource for `pass`, at resource
  // write epoch `epoch`.
  static void read_resource(World& w, SharedResource& r, uint64_t pass, uint64_t epoch);
  // Slow places (non-send slots, sparse-set rows), appended as `others`.
  static bool others_unchanged(World& w, const Cell* begin, const Cell* end, Tick last_run, Tick this_run);

  bool resolved_ = false;
  // Unbounded reads, no accesses, or nothing to examine: never skipped.
  bool always_runs_ = false;
  uint32_t world_id_ = 0;
  size_t archetypes_seen_ = 0;
  std::vector<Cell> cells_;
  std::vector<Slow> slow_;
  std::vector<EntityRead> entity_reads_;
  std::vector<Group> groups_;
};

}  // namespace ecs
