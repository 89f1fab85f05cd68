#pragma once
// The tile stage: a flow node that fills its place in the in-call view and
// holds one slot per visible tile, and the four systems that keep it in
// step with its inputs.
//
//  - `sync_inputs` (Update, before `drive`): for every stage whose
//    `TilingInput` changed, creates a slot for each new key, despawns the
//    slots of keys that left, orders the children (a shown
//    picture-in-picture last, so it is drawn above the others), lays the
//    stage out and retargets the tile motion. A slot keeps its entity for
//    as long as its key stays in the list.
//  - `drive` (Update): steps the motion by the frame clock's delta, writes
//    each slot's offset, size and scale, and keeps a 16 ms wake-up under
//    `TilingPacing` exactly while a tile still moves.
//  - `measure` (PostUpdate, after the layout's post-compute and transform
//    propagation): stores the stage's size in layout units in `Region`,
//    lays the animated stage out again when it changed, and while a call
//    recording runs sends `CallTilesMeasured` with every tile's rectangle as
//    fractions of the window surface, on every run.
//  - `pace_pending_step` (Last): the loop runs an update only when
//    something wakes it, and an input written after this update's
//    `sync_inputs` (the in-call screen writes it in PostUpdate) or a
//    retarget by `measure` waits for the next one: while either is pending
//    and no wake-up is held, it asks for one under `TilingPacing` (16 ms, a
//    full update). `drive` removes it once the tiles settle.
//
// Only one stage is animated at a time: the first `sync_inputs` run of a
// new stage resets `Tiling`. A missing stage, slot, layout root or surface
// and an unusable scale or size skip the affected step silently. Main
// thread; slot spawns, despawns, child order and the event go through
// deferred commands, `Tiling`, `Region` and the slots are written directly.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "event_loop_bridge/config.hpp"
#include "quon_call_ui/tile/layout.hpp"
#include "quon_call_ui/tile/physics.hpp"
#include "quon_engine/features/components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace quon_call_ui::tile {

using layout::TileLayout;
using layout::TileRect;

// The tile's picture ratio: anything not positive and finite counts as 16/9
// when the stage is laid out.
struct TileEntry {
  std::uint64_t key = 0;
  float aspect = layout::DEFAULT_ASPECT;
  friend constexpr bool operator==(const TileEntry&, const TileEntry&) = default;
};

// The stage's input, written by the in-call screen (compare before writing).
struct TilingInput {
  TileLayout layout = layout::Grid{};
  std::vector<TileEntry> tiles;  // the order the layout numbers them
  friend bool operator==(const TilingInput&, const TilingInput&) = default;
};

// The stage's size in layout units as last measured; (0, 0) when spawned.
struct Region {
  float width = 0.0F;
  float height = 0.0F;
  friend constexpr bool operator==(const Region&, const Region&) = default;
};

// (slot, key), one per tile in tile-list order.
struct TilingChildren {
  std::vector<std::pair<ecs::Entity, std::uint64_t>> slots;
};

// On each slot; its insertion is the in-call screen's cue to mount the
// tile's view.
struct TileSlot {
  ecs::Entity stage = ecs::Entity::PLACEHOLDER;
  std::uint64_t key = 0;
};

// The tile motion state, one per application.
struct Tiling {
  std::vector<physics::TileMotion> tiles;
  physics::SpringParams spring{1.0F, 220.0F, 26.0F};
  bool settled = true;
  std::optional<ecs::Entity> stage;
  bool active = false;  // targets were set or motion is under way
};

// Keys the pacer request of the tile animation.
struct TilingPacing {};

inline constexpr std::int64_t PACING_INTERVAL_NS = 16'000'000;

// A tile's current frame: top-left corner relative to the stage (y down),
// size and scale raised to at least 0 (a NaN gives 0).
struct TileFrame {
  std::uint64_t key = 0;
  float x = 0.0F, y = 0.0F, width = 0.0F, height = 0.0F, scale = 0.0F;
  friend constexpr bool operator==(const TileFrame&, const TileFrame&) = default;
};

// A tile's rectangle as fractions of the window surface's logical size.
struct MeasuredTile {
  std::uint64_t key = 0;
  float x = 0.0F, y = 0.0F, width = 0.0F, height = 0.0F;
  friend constexpr bool operator==(const MeasuredTile&, const MeasuredTile&) = default;
};

// Registers `Tiling` (default when absent) and the four systems. Its
// finish step stops start-up with "TilingPlugin requires CorePlugin's
// reactive update pacer" when the pacer resource is missing.
class TilingPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::tile::TilingPlugin"; }
};

// Queues a flow node that fills its parent, with `Region` (0, 0), the
// given input and empty `TilingChildren`; returns its reserved entity.
ecs::Entity spawn_tiling_stage(ecs::Commands& commands, std::vector<TileEntry> tiles, TileLayout mode);

// The layout's (key, rectangle) list: empty for no tiles, a non-finite side
// or a side below 1; unusable ratios count as 16/9.
std::vector<std::pair<std::uint64_t, TileRect>> layout_stage(std::span<const TileEntry> tiles, const TileLayout& mode,
                                                             float width, float height);

// One frame per motion entry, in list order, leaving tiles included.
std::vector<TileFrame> tile_frames(std::span<const physics::TileMotion> tiles);

// The frames relative to the surface: ((x + origin x) / sw, (y + origin y)
// / sh, width / sw, height / sh); the scale is not passed on.
std::vector<MeasuredTile> measured_tiles(std::span<const TileFrame> frames, float origin_x, float origin_y,
                                         float surface_width, float surface_height);

namespace sp = ecs::std_plugins;
namespace ui = vorla_framework::world::ui_layout;

void sync_inputs(ecs::Query<ecs::Entity, ecs::Ref<TilingInput>, const Region&, const TilingChildren&,
                            ecs::Changed<TilingInput>>
                     stages,
                 ecs::ResMut<Tiling> tiling, ecs::Commands commands);

void drive(ecs::ResMut<Tiling> tiling, ecs::Res<sp::Time<>> time,
           ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
           ecs::Query<const TilingChildren&> stages,
           ecs::Query<ecs::Mut<ui::flow::UiFlow>, ecs::Mut<sp::Transform>, ecs::With<TileSlot>> slots);

void pace_pending_step(ecs::Query<ecs::Entity, ecs::Changed<TilingInput>> changed, ecs::Res<Tiling> tiling,
                       ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer);

void measure(ecs::Query<const quon_engine::features::call::record::CallRecordState&> records,
             ecs::Query<ecs::Entity, ecs::Mut<Region>, const ui::Dimension&, const sp::GlobalTransform&> stages,
             ecs::Query<ecs::Opt<const ui::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>> ancestors,
             ecs::Query<ecs::Opt<const vorla_framework::world::surface::Surface&>,
                        ecs::Opt<const sp::GlobalTransform&>, ecs::Opt<const ecs::ChildOf&>>
                 surfaces,
             ecs::Query<const TilingInput&> inputs, ecs::ResMut<Tiling> tiling, ecs::Commands commands);

}  // namespace quon_call_ui::tile
