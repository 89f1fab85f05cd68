/*
 * Links tile lists on stage entities to animated slot entities. In Update, sync_inputs matches
 * slots to tile keys and sets new targets, then drive steps the motion and writes the frames into
 * the slots. In PostUpdate, measure reads the size the stage really got, sets targets again if it
 * changed, and reports tile positions while a call is being recorded. All of them share the one
 * Tiling resource, which follows a single stage at a time. The pacing entry is held while motion
 * is under way, so that updates keep coming.
 */
#include "quon_call_ui/tile/mod.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace quon_call_ui::tile {

namespace {

namespace flow = vorla_framework::world::flow;
namespace event = quon_engine::features::common::event;
using ui::flow::FlowLength;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

// The smallest usable layout root scale (world units per layout unit).
constexpr float MIN_SCALE = 1.1920929e-7F;

// Springs can overshoot below zero, which a size or scale must not show. A NaN gives 0 as well.
float non_negative(float v) { return v > 0.0F ? v : 0.0F; }

// The slot starts with zero size and no parent: sync_inputs attaches it to the stage, and drive
// gives it its first real frame.
ecs::Entity spawn_slot(ecs::Commands& commands, ecs::Entity stage, std::uint64_t key) {
  flow::FlowBuilder node = flow::new_column();
  node.flow.position = ui::flow::FlowPosition::Absolute;
  node.flow.left = FlowLength::px(0.0F);
  node.flow.top = FlowLength::px(0.0F);
  node.flow.width = FlowLength::px(0.0F);
  node.flow.height = FlowLength::px(0.0F);
  // The flow node's picking neither blocks entities below nor takes hover.
  const ecs::Entity slot = flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(node), commands);
  commands.entity(slot).insert(TileSlot{stage, key});
  return slot;
}

// The relative depth of the picture-in-picture tile's slot: above every
// part of the tiles it floats over.
constexpr float FLOATING_DEPTH = 1.0F;

// The index of the shown picture-in-picture tile, when the children put it
// last.
std::optional<std::size_t> floating_tile(const TilingInput& input) {
  const auto* share = std::get_if<layout::ShareFocus>(&input.layout);
  // A lone tile has nothing to float over, and an index past the end names no tile.
  if (share == nullptr || !share->pip || *share->pip >= input.tiles.size() || input.tiles.size() <= 1) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*share->pip);
}

// Holds the stage's wake-up: a full update every 16 ms.
void hold_pacing(Pacer& pacer) {
  pacer.set<TilingPacing>(event_loop_bridge::config::WaitDuration::from_nanos(PACING_INTERVAL_NS), false);
}

// Drops the motion of the former stage, so its tiles cannot glide into the new one. Tiles added
// afterwards are created in place and grow from scale 0.
void reset_motion(Tiling& tiling, ecs::Entity stage) {
  tiling.tiles.clear();
  // Must be set before tiles are added, since each channel stores its own copy of the spring when
  // it is created.
  tiling.spring = physics::SpringParams{1.0F, 220.0F, 26.0F};
  tiling.settled = true;
  tiling.stage = stage;
  tiling.active = true;
}

}  // namespace

void TilingPlugin::build(ecs::App& app) {
  app.init_resource<Tiling>();
  // The chain lets targets set by sync_inputs be stepped by drive in the same update.
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::system<&sync_inputs>().unchanged_skip(ecs::UnchangedSkip::Allow), ecs::system<&drive>()));
  // Both orderings matter: measure reads the computed size and the global transform, which would
  // be those of the previous frame if it ran earlier. Targets it sets are stepped by drive in the
  // next update.
  app.add_systems(ecs::PostUpdate, ecs::system<&measure>()
                                       .after(ui::UiLayoutSystems::PostCompute)
                                       .after(sp::TransformSystems::Propagate));
  // Runs in the last schedule so that it sees the work measure has just left for the next update.
  app.add_systems(ecs::Last, ecs::system<&pace_pending_step>());
}

// drive and pace_pending_step take the pacer as a resource they cannot do without, so its absence
// is reported here, before they run.
void TilingPlugin::finish(ecs::App& app) {
  if (app.world().get_resource<Pacer>() == nullptr) {
    base::fatal("TilingPlugin requires CorePlugin's reactive update pacer");
  }
}

// The empty TilingChildren and the default Region must be there from the start, because the query
// in sync_inputs matches only stages that have them all. measure fills in the region once the
// stage has a computed size.
ecs::Entity spawn_tiling_stage(ecs::Commands& commands, std::vector<TileEntry> tiles, TileLayout mode) {
  flow::FlowBuilder node = flow::new_column();
  node.flow.width = FlowLength::percent(1.0F);
  node.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity stage = flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(node), commands);
  commands.entity(stage).insert(Region{}, TilingInput{std::move(mode), std::move(tiles)}, TilingChildren{});
  return stage;
}

// Pairs each rectangle with its tile's key. An area below 1 in either direction, or one that is
// not finite, gives an empty list, and retarget_tiles takes that as every tile leaving.
std::vector<std::pair<std::uint64_t, TileRect>> layout_stage(std::span<const TileEntry> tiles, const TileLayout& mode,
                                                             float width, float height) {
  if (tiles.empty() || !std::isfinite(width) || !std::isfinite(height) || width < 1.0F || height < 1.0F) return {};
  std::vector<float> aspects;
  aspects.reserve(tiles.size());
  for (const TileEntry& t : tiles) {
    // Stricter than the check in the layout code, which lets an infinite ratio through.
    aspects.push_back(t.aspect > 0.0F && std::isfinite(t.aspect) ? t.aspect : layout::DEFAULT_ASPECT);
  }
  const std::vector<TileRect> rects = layout::layout_tiles(mode, aspects, width, height);
  const std::size_t n = std::min(rects.size(), tiles.size());
  std::vector<std::pair<std::uint64_t, TileRect>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(tiles[i].key, rects[i]);
  return out;
}

// Covers tiles that are on their way out too, since they stay in the motion list until they have
// shrunk. Positions may be negative; sizes and scale may not.
std::vector<TileFrame> tile_frames(std::span<const physics::TileMotion> tiles) {
  std::vector<TileFrame> out;
  out.reserve(tiles.size());
  for (const physics::TileMotion& t : tiles) {
    out.push_back(TileFrame{t.key, t.x.value, t.y.value, non_negative(t.width.value), non_negative(t.height.value),
                            non_negative(t.scale.value)});
  }
  return out;
}

// Turns frames into fractions of the surface: x = 100 with origin 50 on a surface 1000 wide gives
// 0.15. The scale is not applied, so a tile that is still growing is reported at its full frame
// size.
std::vector<MeasuredTile> measured_tiles(std::span<const TileFrame> frames, float origin_x, float origin_y,
                                         float surface_width, float surface_height) {
  std::vector<MeasuredTile> out;
  out.reserve(frames.size());
  for (const TileFrame& f : frames) {
    out.push_back(MeasuredTile{f.key, (f.x + origin_x) / surface_width, (f.y + origin_y) / surface_height,
                               f.width / surface_width, f.height / surface_height});
  }
  return out;
}

// Runs for stages whose input changed. Slots are matched by key and not by position, so a tile
// keeps its entity, and what hangs on it, when the list is reordered. Going from keys 7, 8 to 8, 9
// keeps the slot of 8, spawns one for 9 and despawns the one of 7.
void sync_inputs(ecs::Query<ecs::Entity, ecs::Ref<TilingInput>, const Region&, const TilingChildren&,
                            ecs::Changed<TilingInput>>
                     stages,
                 ecs::ResMut<Tiling> tiling, ecs::Commands commands) {
  stages.for_each([&](ecs::Entity stage, ecs::Ref<TilingInput> input_ref, const Region& region,
                      const TilingChildren& children) {
    const TilingInput& input = input_ref.get();
    TilingChildren next;
    next.slots.reserve(input.tiles.size());
    for (const TileEntry& entry : input.tiles) {
      const auto found = std::find_if(children.slots.begin(), children.slots.end(),
                                      [&](const auto& pair) { return pair.second == entry.key; });
      const ecs::Entity slot = found != children.slots.end() ? found->first : spawn_slot(commands, stage, entry.key);
      next.slots.emplace_back(slot, entry.key);
    }
    for (const auto& pair : children.slots) {
      const bool kept = std::any_of(input.tiles.begin(), input.tiles.end(),
                                    [&](const TileEntry& entry) { return entry.key == pair.second; });
      // The slot goes at once, although the motion of its tile lives on for a while; drive skips
      // frames that have no slot.
      if (!kept) commands.entity(pair.first).try_despawn();
    }

    std::vector<std::pair<ecs::Entity, std::uint64_t>> drawn = next.slots;
    std::optional<std::uint64_t> floating_key;
    if (const auto pip = floating_tile(input); pip && drawn.size() > 1) {
      const std::uint64_t pip_key = input.tiles[*pip].key;
      floating_key = pip_key;
      // Moves the floating tile to the end and keeps the order of the rest: keys 1, 2, 3 with 2
      // floating become 1, 3, 2.
      std::stable_partition(drawn.begin(), drawn.end(), [&](const auto& pair) { return pair.second != pip_key; });
    }
    // The floating tile lies a step in front of the others as well: the
    // renderer keeps no order among surfaces at one depth, so its place
    // among the children alone let the focused tile cover it.
    for (const auto& [slot, key] : next.slots) {
      // Every slot gets a depth, not just the floating one, so a tile that stops floating drops
      // back to 0. With no floating tile the key compares unequal to the empty optional.
      commands.entity(slot).insert(ui::UiDepth::relative(key == floating_key ? FLOATING_DEPTH : 0.0F));
    }
    // A repeated key shares its slot: the slot is placed once.
    std::vector<ecs::Entity> order;
    order.reserve(drawn.size());
    for (const auto& pair : drawn) {
      if (std::find(order.begin(), order.end(), pair.first) == order.end()) order.push_back(pair.first);
    }
    // This is also what gives freshly spawned slots their parent.
    commands.entity(stage).replace_children(order);
    commands.entity(stage).insert(std::move(next));

    // Uses the size from the last measurement. If that is still below 1, there are no targets yet,
    // and measure sets them when it finds the real size.
    const auto targets = layout_stage(input.tiles, input.layout, region.width, region.height);
    Tiling& motion = tiling.get_mut();
    if (!motion.stage || *motion.stage != stage) reset_motion(motion, stage);
    physics::retarget_tiles(motion, targets);
    // Set even if no target moved: new slots have zero size until drive has written a frame.
    motion.active = true;
  });
}

void drive(ecs::ResMut<Tiling> tiling, ecs::Res<sp::Time<>> time, ecs::ResMut<Pacer> pacer,
           ecs::Query<const TilingChildren&> stages,
           ecs::Query<ecs::Mut<ui::flow::UiFlow>, ecs::Mut<sp::Transform>, ecs::With<TileSlot>> slots) {
  // With nothing to animate, the pacing entry is removed and no slot is touched. Both flags count,
  // because active can ask for one more write while the motion is already settled.
  if (!tiling.get().active && tiling.get().settled) {
    if (pacer.get().contains<TilingPacing>()) pacer->remove<TilingPacing>();
    return;
  }
  Tiling& motion = tiling.get_mut();
  const bool settled = physics::step_tiles(motion, time->delta_secs());
  motion.active = !settled;
  // Taken after the step, so tiles that finished leaving in it are already gone.
  const std::vector<TileFrame> frames = tile_frames(motion.tiles);
  if (motion.stage) {
    if (auto children = stages.get(*motion.stage)) {
      const TilingChildren& pairs = *children;
      for (const TileFrame& frame : frames) {
        const auto found = std::find_if(pairs.slots.begin(), pairs.slots.end(),
                                        [&](const auto& pair) { return pair.second == frame.key; });
        // Expected for leaving tiles, whose slots sync_inputs has already dropped from the list.
        if (found == pairs.slots.end()) continue;
        auto slot = slots.get(found->first);
        if (!slot) continue;
        auto& [node, transform] = *slot;
        ui::flow::UiFlow& f = node.get_mut();
        f.left = FlowLength::px(frame.x);
        f.top = FlowLength::px(frame.y);
        f.width = FlowLength::px(frame.width);
        f.height = FlowLength::px(frame.height);
        transform.get_mut().scale = sp::Vec3{frame.scale, frame.scale, 1.0F};
      }
    }
  }
  // The entry must go as soon as the motion ends, or full updates would go on with nothing to
  // draw.
  if (settled) {
    if (pacer.get().contains<TilingPacing>()) pacer->remove<TilingPacing>();
  } else {
    hold_pacing(pacer.get_mut());
  }
}

// Covers changes made after drive has run: an input edited later in the same update, or new
// targets from measure. Without the entry, nothing here would ask for the update that starts the
// motion.
void pace_pending_step(ecs::Query<ecs::Entity, ecs::Changed<TilingInput>> changed, ecs::Res<Tiling> tiling,
                       ecs::ResMut<Pacer> pacer) {
  if (changed.is_empty() && !tiling.get().active) return;
  if (!pacer.get().contains<TilingPacing>()) hold_pacing(pacer.get_mut());
}

void measure(ecs::Query<const quon_engine::features::call::record::CallRecordState&> records,
             ecs::Query<ecs::Entity, ecs::Mut<Region>, const ui::Dimension&, const sp::GlobalTransform&> stages,
             ecs::Query<ecs::Opt<const ui::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>> ancestors,
             ecs::Query<ecs::Opt<const vorla_framework::world::surface::Surface&>,
                        ecs::Opt<const sp::GlobalTransform&>, ecs::Opt<const ecs::ChildOf&>>
                 surfaces,
             ecs::Query<const TilingInput&> inputs, ecs::ResMut<Tiling> tiling, ecs::Commands commands) {
  // One active recording among all records is enough.
  bool recording = false;
  records.for_each([&](const quon_engine::features::call::record::CallRecordState& r) { recording |= r.recording; });

  auto parent_of = [&](ecs::Entity e) -> std::optional<ecs::Entity> {
    auto node = ancestors.get(e);
    if (!node) return std::nullopt;
    auto& [root, up] = *node;
    if (!up) return std::nullopt;
    return up->parent;
  };

  stages.for_each([&](ecs::Entity stage, ecs::Mut<Region> region, const ui::Dimension& computed,
                      const sp::GlobalTransform& world) {
    // The nearest layout root above the stage gives world units per layout
    // unit.
    std::optional<float> scale;
    // The walk begins at the stage's parent, so a layout root on the stage itself is not
    // considered.
    for (auto at = parent_of(stage); at; at = parent_of(*at)) {
      auto node = ancestors.get(*at);
      if (!node) break;
      auto& [root, up] = *node;
      if (root) {
        scale = root->absolute_scale;
        break;
      }
    }
    // The size is divided by this scale, so zero, negative and barely positive values are turned
    // away together with a missing root.
    if (!scale || !std::isfinite(*scale) || !(*scale > MIN_SCALE)) return;
    const float s = *scale;
    // A computed width of 800 at scale 2 is 400 layout units, the unit that the tile frames use.
    const Region size{computed.width / s, computed.height / s};
    // A size that cannot be laid out would compare as changed on every run.
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;

    if (size.width != region.get().width || size.height != region.get().height) {
      region.get_mut() = size;
      const Tiling& current = tiling.get();
      // sync_inputs reacts to a changed TilingInput but not to a changed Region, so a resize has
      // to set the new targets here.
      if (current.stage) {
        if (auto input = inputs.get(*current.stage)) {
          const TilingInput& in = *input;
          const auto targets = layout_stage(in.tiles, in.layout, size.width, size.height);
          Tiling& motion = tiling.get_mut();
          physics::retarget_tiles(motion, targets);
          motion.active = true;
        }
      }
    }

    if (!recording) return;
    // Looks for the nearest ancestor that has both a surface and a transform; others are passed
    // over.
    for (auto at = parent_of(stage); at; at = parent_of(*at)) {
      auto node = surfaces.get(*at);
      if (!node) break;
      auto& [surface, surface_world, up] = *node;
      if (!surface || !surface_world) continue;
      // Brings the stage's centre into the surface's own space, where the origin is the surface's
      // centre and y points up.
      const sp::Vec3 centre = surface_world->affine.inverse().transform_point(world.translation());
      const float cx = centre.x / s;
      const float cy = centre.y / s;
      const auto sw = static_cast<float>(surface->logical_width);
      const auto sh = static_cast<float>(surface->logical_height);
      // Converts centre-based coordinates to the stage's top left corner, measured from that of
      // the surface; y changes sign because layout counts downwards. Surface 1000 by 600, stage
      // 400 by 200 and centre (100, 50) give 500 + 100 - 200 = 400 and 300 - 50 - 100 = 150.
      const float origin_x = sw / 2.0F + cx - size.width / 2.0F;
      const float origin_y = sh / 2.0F - cy - size.height / 2.0F;
      const std::vector<TileFrame> frames = tile_frames(tiling.get().tiles);
      const std::vector<MeasuredTile> tiles = measured_tiles(frames, origin_x, origin_y, sw, sh);
      // An empty list triggers no event.
      if (tiles.empty()) return;
      event::CallTilesMeasured measured;
      measured.tiles.reserve(tiles.size());
      for (const MeasuredTile& t : tiles) {
        measured.tiles.push_back(event::TileMeasurement{t.key, t.x, t.y, t.width, t.height});
      }
      commands.trigger(std::move(measured));
      return;
    }
  });
}

}  // namespace quon_call_ui::tile
