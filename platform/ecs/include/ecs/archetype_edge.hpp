#pragma once
// Cached archetype moves.
//
// An edge records what inserting or removing one bundle does to an entity of
// one archetype: the archetype it ends in, where each of its table columns
// goes, where each bundle value is written and which lifecycle hooks the
// move can set off. Everything an edge records is fixed once the source and
// target archetypes exist (a requirement cannot be registered for a
// component that already has an archetype, and hooks are fixed by type), so
// an edge is built once and reused for the life of the world; only the
// observer check is made per operation.
//
// Edges are keyed by the bundle's component ids in the order the caller
// lists them, so a typed insert or remove finds its edge with one hash and
// one compare, without sorting. Two orders of one bundle make two edges to
// the same archetype.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/small_vec.hpp"

namespace ecs {

inline constexpr uint32_t NO_COLUMN = 0xFFFFFFFFu;

class Column;
class SparseSet;
struct Archetype;
struct Table;

struct ArchetypeEdge {
  SmallVec<ComponentId, 4> ids;  // the bundle, in the caller's order
  uint64_t hash = 0;
  ArchetypeId from = INVALID_ARCHETYPE;
  ArchetypeId to = INVALID_ARCHETYPE;
  // Per table column of the source: the column of `to` that takes its row,
  // or NO_COLUMN when the value is dropped.
  std::vector<uint32_t> column_map;
  // Per bundle item: present in the source archetype (insert: the value is
  // replaced; remove: it goes).
  std::vector<uint8_t> present;
  // Per bundle item: its table column (insert: in `to`; remove: in the
  // source), or NO_COLUMN for sparse-set components and absent ones.
  std::vector<uint32_t> columns;
  size_t present_count = 0;
  // Insert only: the required components the move adds, in the order they
  // are constructed, and their columns in `to` (NO_COLUMN when sparse).
  std::vector<const RequiredComponent*> required;
  std::vector<ComponentId> required_ids;
  std::vector<uint32_t> required_columns;
  // Some component the phase would name has that hook. Insert: `replace`
  // for present items, `add` for new and required ones, `insert` split by
  // present (only in replace mode) and new. Remove: `replace`, `remove`.
  bool replace_hook = false;
  bool add_hook = false;
  bool insert_hook_new = false;
  bool insert_hook_present = false;
  bool remove_hook = false;
  // A single component added or removed with nothing to react to (no hook
  // of its own, nothing required): the move needs none of the general
  // bookkeeping. `moves` pairs each source table column that keeps its
  // value with the column of `to` that takes the row; `drops` lists the
  // source columns whose value goes; `written` is the added component's
  // column in `to` (insert only). For a sparse-set component `sparse` is
  // its set, which takes or gives up the value, and `written` is null: the
  // two archetypes share a table, the row stays, and `moves` and `drops`
  // are empty.
  struct ColumnMove {
    Column* from;
    Column* to;
  };
  bool plain = false;
  // Plain edges only: every kept column holds a trivially relocatable type
  // and its destination keeps no summary (Column::move_trivial_row_to);
  // every dropped one a trivially relocatable, trivially destructible type
  // (Column::swap_remove_trivial).
  bool trivial_moves = false;
  bool trivial_drops = false;
  // Both: the whole row goes by byte copies (World::move_plain).
  bool byte_rows = false;
  // Either archetype counts its rows (Archetype::counted, fixed when it
  // is made): only then does a move between their tables count one.
  bool counts_rows = false;
  std::vector<ColumnMove> moves;
  std::vector<Column*> drops;
  Column* written = nullptr;
  SparseSet* sparse = nullptr;
  Archetype* source = nullptr;
  Archetype* target = nullptr;
  // Their tables, which the straight move reads (World::move_plain).
  Table* source_table = nullptr;
  Table* target_table = nullptr;

  bool matches(const ComponentId* key, size_t n) const {
    if (ids.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (ids[i] != key[i]) return false;
    }
    return true;
  }
};

inline uint64_t edge_hash(const ComponentId* ids, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (size_t i = 0; i < n; ++i) {
    h ^= ids[i];
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return h;
}

// The edges of one archetype for one kind of move: an open-addressing table
// over stable edge objects (an edge's address never changes, so callers may
// hold it across hooks that build further edges).
class EdgeMap {
 public:
  const ArchetypeEdge* find(const ComponentId* ids, size_t n, uint64_t h) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.edge == nullptr) return nullptr;
      if (s.hash == h && s.edge->matches(ids, n)) return s.edge;
    }
  }
  const ArchetypeEdge& add(std::unique_ptr<ArchetypeEdge> edge) {
    // At most half full, so probes stay short and always end at a free slot.
    if ((edges_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 8 : slots_.size() * 2);
    edges_.push_back(std::move(edge));
    place(edges_.back().get());
    return *edges_.back();
  }
  size_t size() const { return edges_.size(); }

 private:
  struct Slot {
    uint64_t hash = 0;
    const ArchetypeEdge* edge = nullptr;  // null: free
  };
  void place(const ArchetypeEdge* e) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(e->hash) & mask;
    while (slots_[i].edge != nullptr) i = (i + 1) & mask;
    slots_[i] = Slot{e->hash, e};
  }
  void rehash(size_t n) {
    slots_.assign(n, Slot{});
    for (const auto& e : edges_) place(e.get());
  }

  std::vector<std::unique_ptr<ArchetypeEdge>> edges_;
  std::vector<Slot> slots_;
};

}  // namespace ecs
