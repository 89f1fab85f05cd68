#include "internal/input_cells.hpp"

#include <algorithm>

#include "ecs/multi_threaded_executor.hpp"
#include "ecs/params.hpp"

namespace ecs {

namespace {

bool archetype_matches(const Archetype& a, const AccessFilter& f) {
  if (f.with.any_of([&](ComponentId c) { return !a.contains(c); })) return false;
  return !f.without.any_of([&](ComponentId c) { return a.contains(c); });
}

bool any_alternative(const Archetype& a, const FilteredAccess& acc) {
  for (const AccessFilter& f : acc.filters) {
    if (archetype_matches(a, f)) return true;
  }
  return false;
}

bool is_resource_access(const FilteredAccess& acc, ComponentId resource_marker) {
  return acc.filters.empty() || acc.requires_component(resource_marker);
}

// A message store is read by its newest message: an import or a rotation
// marks it changed without giving a reader anything new.
InputCells::WrittenTick message_written(World& w, TypeId type) {
  const MessageRegistry* reg = w.get_resource<MessageRegistry>();
  if (!reg) return nullptr;
  for (const MessageRegistry::Entry& e : reg->entries) {
    if (e.type == type) return e.written;
  }
  return nullptr;
}

// The tick a skip test compares for the resource at `p`.
Tick resource_tick(const ResourcePlace& p, InputCells::WrittenTick written) {
  if (Tick t = 0; written && written(p.value, t)) return t;
  // A loop that wrote every row of a table left one tick for them all.
  const Tick* bulk = p.column ? p.column->bulk() : nullptr;
  return bulk ? *bulk : *p.changed;
}

// The epoch to keep a resource's reading at: none (0) for a type whose
// writes the epoch does not count.
uint64_t kept_at(const World& w, ComponentId c, uint64_t epoch) {
  return w.component_info(c).writes_uncounted ? 0 : epoch;
}

// Whether the resource of a cell changed, its lookups inlined: the test of
// a system gated on its inputs is mostly these. Read through the cell's own
// slot: a copy of the slot on the stack, read back field by field, costs a
// stalled load per test. The tick found is kept while the world's resource
// write epoch stays.
[[gnu::flatten]] bool resource_cell_changed(World& w, const InputCells::Slow& c, Tick last_run, Tick this_run) {
  if (is_newer_than(w.presence_tick(c.id), last_run, this_run)) return true;
  if (const uint64_t epoch = w.resource_write_epoch(); c.epoch != epoch) {
    ResourcePlace p;
    c.present = w.locate_resource(c.slot, c.id, c.type, p, false);
    if (c.present) c.changed = resource_tick(p, c.written);
    c.epoch = kept_at(w, c.id, epoch);
  }
  return c.present && is_newer_than(c.changed, last_run, this_run);
}

bool resource_changed(World& w, ComponentId c, TypeId type, Tick last_run, Tick this_run) {
  const Entity holder = w.resource_entity(type);
  Tick *added = nullptr, *changed = nullptr;
  Column* col = nullptr;
  if (holder == Entity::PLACEHOLDER || !w.ticks_erased(holder, c, added, changed, col)) return false;
  if (const InputCells::WrittenTick written = message_written(w, type)) {
    Tick t = 0;
    if (written(w.get_resource_erased(type), t)) return is_newer_than(t, last_run, this_run);
  }
  return is_newer_than(*changed, last_run, this_run);
}

// A table column of a matching archetype: its summary when it keeps one,
// else every row. Empty columns count for nothing.
bool column_changed(const Column& col, bool summary, Tick last_run, Tick this_run) {
  const size_t rows = col.size();
  if (rows == 0) return false;
  if (summary) return is_newer_than(col.summary(), last_run, this_run);
  // A loop that wrote every row left one tick for them all.
  if (const Tick* bulk = col.bulk()) return is_newer_than(*bulk, last_run, this_run);
  const ComponentTicks* ticks = const_cast<Column&>(col).row_ticks();
  for (size_t r = 0; r < rows; ++r) {
    if (is_newer_than(ticks[r].changed, last_run, this_run)) return true;
  }
  return false;
}

bool sparse_rows_changed(const World& w, SparseSet& set, const Archetype& a, Tick last_run, Tick this_run) {
  // A shared table holds other archetypes' entities too.
  const bool mixed = !a.owns_every_row();
  for (Entity e : a.entities) {
    if (mixed && w.archetype_of_row(e) != a.id) continue;
    if (set.contains(e) && is_newer_than(*set.changed(e), last_run, this_run)) return true;
  }
  return false;
}

// The components an entity access filters on (With, Without) that it does
// not read: an entity that gains or loses one enters or leaves the query
// with its read columns untouched, so only their presence shows it. The
// resource and internal markers every query hides are left out.
template <class F>
bool any_filter_component(World& w, const FilteredAccess& acc, ComponentId resource_marker, F&& f) {
  const ComponentId internal = w.component_id<Internal>();
  for (const AccessFilter& alt : acc.filters) {
    auto visit = [&](ComponentId c) {
      if (c == resource_marker || c == internal || acc.read.contains(c)) return false;
      return f(c);
    };
    if (alt.with.any_of(visit) || alt.without.any_of(visit)) return true;
  }
  return false;
}

template <class Changed>
bool filter_presence_changed(World& w, const FilteredAccess& acc, ComponentId resource_marker, Changed&& changed) {
  return any_filter_component(w, acc, resource_marker, [&](ComponentId c) { return changed(w.presence_tick(c)); });
}

}  // namespace

// The reference form: walks the accesses and the archetypes each time.
bool system_inputs_unchanged(World& w, const System& s) {
  const Tick last_run = s.last_run();
  const Tick this_run = w.change_tick();
  auto changed = [&](Tick t) { return is_newer_than(t, last_run, this_run); };
  const auto& accesses = s.meta().access.accesses;
  if (accesses.empty()) return false;
  const ComponentId resource_marker = w.component_id<IsResource>();
  bool examined = false;
  for (const FilteredAccess& acc : accesses) {
    if (acc.read_all) return false;
    const bool resource = is_resource_access(acc, resource_marker);
    // Stops at the first change (the visitor returns true).
    const bool found = acc.read.any_of([&](ComponentId c) {
      if (c >= w.component_count()) return false;
      const ComponentInfo& info = w.component_info(c);
      if (resource) {
        examined = true;
        // Inserting or removing the resource stamps its presence: a reader
        // of one that went away (an optional parameter) sees it gone.
        return changed(w.presence_tick(c)) || resource_changed(w, c, info.type, last_run, this_run);
      }
      if (changed(w.presence_tick(c))) return true;
      examined = true;
      if (!info.is_send) {
        NonSendSlot* slot = w.non_send_slot(info.type);
        return slot && changed(slot->ticks.changed);
      }
      if (info.storage == StorageKind::SparseSet) {
        SparseSet* set = w.sparse_set(c);
        for (const auto& a : w.archetypes()) {
          if (a->own_rows() == 0 || !a->contains(c) || !any_alternative(*a, acc)) continue;
          if (sparse_rows_changed(w, *set, *a, last_run, this_run)) return true;
        }
        return false;
      }
      for (const auto& a : w.archetypes()) {
        if (a->own_rows() == 0 || !any_alternative(*a, acc)) continue;
        Column* col = a->column(c);
        if (col && column_changed(*col, col->tracks_changes(), last_run, this_run)) return true;
      }
      return false;
    });
    if (found) return false;
    const bool presence = acc.archetypal.any_of([&](ComponentId c) {
      if (acc.read.contains(c)) return false;
      examined = true;
      return !resource && changed(w.presence_tick(c));
    });
    if (presence) return false;
    if (!resource && filter_presence_changed(w, acc, resource_marker, changed)) return false;
  }
  return examined;
}

void InputCells::resolve(World& w, const System& s) {
  resolved_ = true;
  world_id_ = w.id();
  always_runs_ = false;
  archetypes_seen_ = 0;
  cells_.clear();
  slow_.clear();
  entity_reads_.clear();
  groups_.clear();
  const auto& accesses = s.meta().access.accesses;
  const ComponentId resource_marker = w.component_id<IsResource>();
  std::vector<ComponentId> presence;
  bool examined = false;
  for (const FilteredAccess& acc : accesses) {
    if (acc.read_all) always_runs_ = true;
    const bool resource = is_resource_access(acc, resource_marker);
    acc.read.any_of([&](ComponentId c) {
      if (c >= w.component_count()) return false;
      examined = true;
      const ComponentInfo& info = w.component_info(c);
      if (resource) {
        slow_.push_back(Slow{Slow::Kind::Resource, c, info.type, nullptr, nullptr, message_written(w, info.type), {}});
        return false;
      }
      presence.push_back(c);
      if (!info.is_send) {
        slow_.push_back(Slow{Slow::Kind::NonSend, c, info.type, nullptr, nullptr, nullptr, {}});
      } else {
        const bool sparse = info.storage == StorageKind::SparseSet;
        uint32_t group = NO_GROUP;
        if (!sparse && info.tracks_column_changes) {
          // One group per type, whichever accesses read it.
          for (const EntityRead& r : entity_reads_) {
            if (r.id == c && r.group != NO_GROUP) group = r.group;
          }
          if (group == NO_GROUP) {
            group = static_cast<uint32_t>(groups_.size());
            groups_.push_back(Group{&info.changed_summary.value, {}});
          }
        }
        entity_reads_.push_back(EntityRead{&acc, c, sparse, group});
      }
      return false;
    });
    acc.archetypal.any_of([&](ComponentId c) {
      if (acc.read.contains(c)) return false;
      examined = true;
      if (!resource) presence.push_back(c);
      return false;
    });
    if (!resource) {
      any_filter_component(w, acc, resource_marker, [&](ComponentId c) {
        presence.push_back(c);
        return false;
      });
    }
  }
  if (accesses.empty() || !examined) always_runs_ = true;
  std::sort(presence.begin(), presence.end());
  presence.erase(std::unique(presence.begin(), presence.end()), presence.end());
  // Presence first: one compare each, and the likeliest change after a
  // structural operation.
  for (ComponentId c : presence) cells_.push_back(Cell{nullptr, c, Cell::Kind::Presence});
  // Slow cells keep their index in slow_ here; `append_to` turns it into
  // the place itself.
  for (size_t i = 0; i < slow_.size(); ++i) cells_.push_back(Cell{nullptr, static_cast<uint32_t>(i), Cell::Kind::Slow});
}

void InputCells::add_archetype(World& w, const Archetype& a) {
  const size_t first = cells_.size();
  const size_t first_slow = slow_.size();
  for (const EntityRead& r : entity_reads_) {
    if (!any_alternative(a, *r.access)) continue;
    if (r.sparse) {
      if (!a.contains(r.id)) continue;
      SparseSet* set = w.sparse_set(r.id);
      const bool listed = std::any_of(slow_.begin() + static_cast<long>(first_slow), slow_.end(),
                                      [&](const Slow& c) { return c.set == set; });
      if (listed) continue;
      cells_.push_back(Cell{nullptr, static_cast<uint32_t>(slow_.size()), Cell::Kind::Slow});
      slow_.push_back(Slow{Slow::Kind::Sparse, r.id, {}, set, &a, nullptr, {}});
      continue;
    }
    const Column* col = const_cast<Archetype&>(a).column(r.id);
    if (!col) continue;
    if (r.group != NO_GROUP) {
      std::vector<const Column*>& columns = groups_[r.group].columns;
      if (columns.empty() || columns.back() != col) columns.push_back(col);
      continue;
    }
    const bool listed = std::any_of(cells_.begin() + static_cast<long>(first), cells_.end(),
                                    [&](const Cell& c) { return c.place == col; });
    if (listed) continue;
    cells_.push_back(Cell{col, r.id, Cell::Kind::Rows});
  }
}

void InputCells::refresh(World& w, const System& s) {
  if (!resolved_ || world_id_ != w.id()) resolve(w, s);
  if (always_runs_) return;
  const auto& archetypes = w.archetypes();
  for (; archetypes_seen_ < archetypes.size(); ++archetypes_seen_) add_archetype(w, *archetypes[archetypes_seen_]);
}

[[gnu::noinline]] bool InputCells::slow_changed(World& w, const Slow& c, Tick last_run, Tick this_run) {
  switch (c.kind) {
    case Slow::Kind::Resource:
      return resource_cell_changed(w, c, last_run, this_run);
    case Slow::Kind::NonSend: {
      NonSendSlot* slot = w.non_send_slot(c.type);
      return slot && is_newer_than(slot->ticks.changed, last_run, this_run);
    }
    case Slow::Kind::Sparse:
      return sparse_rows_changed(w, *c.set, *c.archetype, last_run, this_run);
  }
  return true;
}

void InputCells::read_resource(World& w, SharedResource& r, uint64_t pass, uint64_t epoch) {
  r.pass = pass;
  r.epoch = kept_at(w, r.id, epoch);
  ResourcePlace p;
  r.present = w.locate_resource(r.slot, r.id, r.type, p, false);
  if (!r.present) return;
  r.changed = resource_tick(p, r.written);
}

bool InputCells::group_changed(const Group& group, Tick last_run, Tick this_run) {
  if (!Column::summary_cell_newer(*group.type_summary, last_run, this_run)) return false;
  for (const Column* col : group.columns) {
    if (column_changed(*col, true, last_run, this_run)) return true;
  }
  return false;
}

InputCells::Range InputCells::append_to(Lists& out) const {
  Range r;
  r.presence_begin = static_cast<uint32_t>(out.presence.size());
  r.groups_begin = static_cast<uint32_t>(out.groups.size());
  r.rows_begin = static_cast<uint32_t>(out.rows.size());
  r.others_begin = static_cast<uint32_t>(out.others.size());
  for (const Group& g : groups_) {
    if (g.columns.empty()) continue;
    const auto begin = static_cast<uint32_t>(out.summaries.size());
    out.summaries.insert(out.summaries.end(), g.columns.begin(), g.columns.end());
    out.groups.push_back(SummaryGroup{g.type_summary, begin, static_cast<uint32_t>(out.summaries.size())});
  }
  r.resources_begin = static_cast<uint32_t>(out.resource_refs.size());
  for (Cell c : cells_) {
    switch (c.kind) {
      case Cell::Kind::Presence:
        out.presence.push_back(c.id);
        break;
      case Cell::Kind::Slow: {
        const Slow& slow = slow_[c.id];
        if (slow.kind == Slow::Kind::Resource) {
          // One entry per resource, shared by every system that reads it.
          uint32_t at = 0;
          while (at < out.resources.size() && out.resources[at].id != slow.id) ++at;
          if (at == out.resources.size()) out.resources.push_back(SharedResource{slow.id, slow.type, {}, slow.written});
          out.resource_refs.push_back(at);
          break;
        }
        c.place = &slow;
        out.others.push_back(c);
        break;
      }
      case Cell::Kind::Rows:
        out.rows.push_back(static_cast<const Column*>(c.place));
        break;
    }
  }
  r.presence_end = static_cast<uint32_t>(out.presence.size());
  r.groups_end = static_cast<uint32_t>(out.groups.size());
  r.rows_end = static_cast<uint32_t>(out.rows.size());
  r.others_end = static_cast<uint32_t>(out.others.size());
  r.resources_end = static_cast<uint32_t>(out.resource_refs.size());
  return r;
}

bool InputCells::others_unchanged(World& w, const Cell* begin, const Cell* end, Tick last_run, Tick this_run) {
  // Table rows have a list of their own (Lists::rows): only slow places
  // are left here.
  for (const Cell* c = begin; c != end; ++c) {
    if (slow_changed(w, *static_cast<const Slow*>(c->place), last_run, this_run)) return false;
  }
  return true;
}

// Flattened: the resource, presence and summary tests run in this one frame.
[[gnu::flatten]] bool InputCells::unchanged(World& w, Tick last_run, Tick this_run) const {
  if (always_runs_) return false;
  const Tick since_last = std::min<Tick>(this_run - last_run, MAX_CHANGE_AGE);
  auto newer = [&](Tick t) { return static_cast<Tick>(this_run - t) < since_last; };
  for (const Cell& c : cells_) {
    switch (c.kind) {
      case Cell::Kind::Presence:
        if (newer(w.presence_tick(c.id))) return false;
        break;
      case Cell::Kind::Rows:
        if (column_changed(*static_cast<const Column*>(c.place), false, last_run, this_run)) return false;
        break;
      case Cell::Kind::Slow: {
        const Slow& slow = slow_[c.id];
        if (slow.kind == Slow::Kind::Resource ? resource_cell_changed(w, slow, last_run, this_run)
                                              : slow_changed(w, slow, last_run, this_run)) {
          return false;
        }
        break;
      }
    }
  }
  for (const Group& g : groups_) {
    // The type's summary first, inline: while it is no change, no column is.
    if (Column::summary_cell_newer(*g.type_summary, last_run, this_run) && group_changed(g, last_run, this_run)) {
      return false;
    }
  }
  return true;
}

}  // namespace ecs
