#pragma once
// Change sets and diagnostic counters shared by the render plan's stages.
//
// A `ChangeSet<Id>` is how a preparing stage tells its consumer which keys
// changed. The producer holds it exclusively and calls `append` once per run
// with the ids it collected; the consumer holds it shared, takes the ids of
// every entry newer than the generation it last consumed and publishes that
// generation in `consumed_generation` (an atomic cell, since the consumer
// writes it under shared access). Appending prunes the entries the consumer
// has already taken, so with a consumer that runs every update the log holds
// one or two entries.
//
// Invariants: entry generations strictly increase; every entry holds at
// least one id, ascending and without repeats; after an append no entry is
// at or below `consumed_generation` as read during that append.
//
// Id order: entities by their 64-bit value; asset ids index ids first (by
// index, then generation), then UUID ids big-endian.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ecs/entity.hpp"
#include "ecs/std_plugins/asset.hpp"

namespace reactive_render::plan {

template <class Id>
struct ChangeSet {
  struct Entry {
    std::vector<Id> ids;
    uint64_t generation = 0;
  };

  std::vector<Entry> log;
  std::shared_ptr<std::atomic<uint64_t>> consumed_generation = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t generation = 0;

  // Takes the list; an empty list changes nothing (no pruning either).
  // Returns whether an entry was appended.
  bool append(std::vector<Id> ids) {
    if (ids.empty()) return false;
    if (ids.size() > 1) {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    const uint64_t consumed = consumed_generation->load(std::memory_order_acquire);
    std::erase_if(log, [consumed](const Entry& e) { return e.generation <= consumed; });
    ++generation;
    log.push_back(Entry{std::move(ids), generation});
    return true;
  }
};

// The consumer's side: the highest generation it has taken, kept outside
// the change set (in the consuming system's own state).
template <class Id>
struct ChangeSetCursor {
  uint64_t consumed = 0;

  // The ids of every entry above `consumed`, merged ascending without
  // repeats; raises `consumed` and publishes it to the change set.
  std::vector<Id> take(const ChangeSet<Id>& set) {
    std::vector<Id> out;
    uint64_t newest = consumed;
    for (const auto& e : set.log) {
      if (e.generation <= consumed) continue;
      out.insert(out.end(), e.ids.begin(), e.ids.end());
      newest = std::max(newest, e.generation);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    consumed = newest;
    set.consumed_generation->store(newest, std::memory_order_release);
    return out;
  }
};

using EntityChangeSet = ChangeSet<ecs::Entity>;
using AssetChangeSet = ChangeSet<ecs::std_plugins::UntypedAssetId>;

// The six entity-keyed change sets of the plan, each exactly one change set.
struct InstancePropertyChanges : EntityChangeSet {};
struct LitInstancePropertyChanges : EntityChangeSet {};
struct SurfaceInstancePropertyChanges : EntityChangeSet {};
struct ViewUniformChanges : EntityChangeSet {};
struct ViewRenderPropertyChanges : EntityChangeSet {};
struct ViewLightingChanges : EntityChangeSet {};

// A block of N 64-bit counters shared by every copy of its resource. Only
// atomic additions; nothing in the renderer reads them.
template <size_t N>
struct CounterBlock {
  std::shared_ptr<std::array<std::atomic<uint64_t>, N>> words = std::make_shared<std::array<std::atomic<uint64_t>, N>>();
  void add(size_t word, uint64_t amount) const { (*words)[word].fetch_add(amount, std::memory_order_relaxed); }
  uint64_t get(size_t word) const { return (*words)[word].load(std::memory_order_relaxed); }
};

// Runs of the plan stages: each system adds 1 to its word first thing.
struct ReactiveStageCounters : CounterBlock<6> {
  enum Word : size_t {
    prepare_mesh_assets_runs = 0,
    prepare_instances_runs = 1,
    prepare_views_runs = 2,
    queue_visible_draws_runs = 3,
    plan_gpu_writes_runs = 4,
    submit_retained_frame_runs = 5,
  };
};

// Keyed work (entities or asset ids handled) per run.
struct ReactiveKeyedWorkCounters : CounterBlock<7> {
  enum Word : size_t {
    instances_visited = 0,
    views_visited = 1,
    instance_property_keys_planned = 2,
    view_uniform_keys_planned = 3,
    mesh_assets_prepared = 4,
    mesh_assets_planned = 5,
    images_planned = 6,
  };
};

}  // namespace reactive_render::plan
