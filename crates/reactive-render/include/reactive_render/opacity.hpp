#pragma once
// Opacity propagation in the main world.
//
// The computed UI opacity of an entity is the product of the sanitised UI
// opacity factors of the entity and all its ancestors (1.0 when none carry
// one). Sanitising: a non-finite factor counts as 1.0, others are clamped to
// [0, 1]. `propagate_reactive_opacity` (PostUpdate, after transform
// propagation) recomputes only the subtrees under dirty roots: entities
// whose UI opacity was added or changed, whose parent link was added or
// changed, whose computed opacity was just added, or that lost their UI
// opacity or parent link. Each root's inherited product is read from its
// ancestors, then the subtree is walked with an explicit stack.
//
// Writes go through commands (an insert of the computed value) and only for
// values that differ from the stored one (compared as f32; a stored NaN
// always differs). An entity without the computed component is walked
// through but not written. Nothing is reported; a despawned root or child
// is skipped, and an insert that finds its entity gone is dropped.

#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/relationship.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/ui.hpp"

namespace reactive_render::opacity {

// A factor as it enters the product.
float sanitize_opacity(float v);

// Scratch kept between runs (empty between runs, storage kept).
struct OpacityScratch {
  std::vector<ecs::Entity> roots;
  struct Item {
    ecs::Entity entity;
    float inherited;
  };
  std::vector<Item> stack;
};

using DirtyOpacityRoots =
    ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<ecs::std_plugins::UiOpacity>, ecs::Changed<ecs::ChildOf>,
                                    ecs::Added<ecs::std_plugins::ComputedUiOpacity>>>;
using OpacityNodes = ecs::Query<ecs::Opt<const ecs::std_plugins::UiOpacity&>,
                                ecs::Opt<const ecs::std_plugins::ComputedUiOpacity&>, ecs::Opt<const ecs::Children&>>;

void propagate_reactive_opacity(DirtyOpacityRoots dirty, ecs::Query<const ecs::ChildOf&> parents, OpacityNodes nodes,
                                ecs::Commands commands, ecs::Local<OpacityScratch> scratch,
                                ecs::RemovedComponents<ecs::std_plugins::UiOpacity> removed_opacity,
                                ecs::RemovedComponents<ecs::ChildOf> removed_parent);

}  // namespace reactive_render::opacity
