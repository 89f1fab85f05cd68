#pragma once
// Masonry: a world scroll area turned into a virtualised grid of
// variable-height cells. Items go into the shortest column (or, with a
// fixed row height, into a plain grid); the scroll content is sized to the
// total height; cells exist only for items inside the scrolled viewport
// widened by `overscan` above and below. Masonry builds no cells: for each
// visible item without one it raises `MasonryCellRequested` on the
// viewport, and the application answers with `mount_masonry_cell`.
//
// Lengths are layout units. Settings are constants of the screens that
// build them, so a bad setting stops the program ("masonry {} must be
// finite and non-negative"). Items come from outside data (screen sources,
// pictures): `sync_masonry` logs a duplicate key, a bad aspect ratio or a
// bad additional height at error level, once per layout, and leaves the
// item out (it gets no placement; indexes stay list positions).
//
// Layout is skipped when the items and the width are unchanged, so a scroll
// step only recomputes the visible window; placement writes into cells
// happen only on difference. A mounted cell joins the tree after that
// update's layout (the answer to a request raised behind it), so mounting
// asks a 1 ns wake under `MasonryLayoutPacing`; `settle_masonry`, after the
// next layout pass, drops it again. Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/schedule.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::masonry {

struct MasonryItem {
  uint64_t key = 0;
  uint64_t revision = 0;
  float aspect_ratio = 1.0F;
  float additional_height = 0.0F;

  // Stops with "masonry aspect ratio must be finite and positive".
  static MasonryItem new_item(uint64_t key, float aspect_ratio);
  // Stops with "masonry additional item height must be finite and non-negative".
  MasonryItem& with_additional_height(float height);
  friend bool operator==(const MasonryItem&, const MasonryItem&) = default;
};

struct MasonryLayout {
  std::vector<MasonryItem> items;
  std::optional<float> row_height;
  float max_cell_width = 0.0F;
  float horizontal_gap = 0.0F;
  float vertical_gap = 0.0F;
  float overscan = 400.0F;
  float top_inset = 0.0F;
  float bottom_inset = 0.0F;

  // Checks the width under "maximum cell width".
  static MasonryLayout new_layout(std::vector<MasonryItem> items, float max_cell_width);
};

// Returns `layout` with both gaps replaced; checks "horizontal gap", then
// "vertical gap"; nothing is stored when one is rejected.
MasonryLayout set_masonry_gaps(MasonryLayout layout, float horizontal, float vertical);

struct MasonryPlacement {
  uint64_t key = 0;
  uint64_t revision = 0;
  uint64_t index = 0;
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  friend bool operator==(const MasonryPlacement&, const MasonryPlacement&) = default;
};

// The smallest column count whose cells are no wider than `max_cell_width`
// (at least 1; an infinite or too large quotient saturates).
uint64_t masonry_columns(float width, float max_cell_width, float horizontal_gap);

struct MasonryGeometry {
  std::vector<MasonryPlacement> placements;
  float content = 0.0F;  // without the bottom inset
  // The text of the first item left out, empty when none was.
  std::string problem;
};

struct MasonrySettings {
  std::optional<float> row_height;
  float max_cell_width = 0.0F;
  float horizontal_gap = 0.0F;
  float vertical_gap = 0.0F;
  float top_inset = 0.0F;
};

// Places `items` in a viewport `width` wide. Running column heights are
// kept for at most as many columns as there are items: further columns
// would stay empty, so the placements are the same.
MasonryGeometry layout_masonry(std::span<const MasonryItem> items, float width, const MasonrySettings& settings);

struct PairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& p) const noexcept {
    return std::hash<uint64_t>{}(p.first * 0x9E3779B97F4A7C15ULL ^ p.second);
  }
};
using KeyRevisionSet = std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash>;

// Components of the viewport.
struct MasonryItems {
  static constexpr bool tracks_column_changes = true;
  std::vector<MasonryItem> items;
};

struct MasonryState {
  static constexpr bool tracks_column_changes = true;
  std::vector<MasonryPlacement> placements;
  std::vector<MasonryPlacement> visible;
  std::vector<uint64_t> released;
  std::vector<MasonryItem> laid_out_items;
  std::optional<float> row_height;
  std::optional<ecs::Entity> content;
  std::unordered_map<uint64_t, std::pair<ecs::Entity, uint64_t>> mounted;
  KeyRevisionSet requested;
  KeyRevisionSet visible_keys;
  float max_cell_width = 0.0F;
  float horizontal_gap = 0.0F;
  float vertical_gap = 0.0F;
  float overscan = 400.0F;
  float top_inset = 0.0F;
  float bottom_inset = 0.0F;
  float laid_out_width = -1.0F;
  float content_height = 0.0F;
};

// Entity event on the viewport: build a cell for this item.
struct MasonryCellRequested : ecs::EntityEvent {
  uint64_t key = 0;
  uint64_t revision = 0;
  uint64_t index = 0;
};

// The key of the wake that brings newly mounted cells a layout pass.
struct MasonryLayoutPacing {};

// Commands. `apply` runs them on the world.
struct AttachMasonry {
  MasonryLayout layout;
  ecs::Entity viewport = ecs::Entity::PLACEHOLDER;
  ecs::Entity content = ecs::Entity::PLACEHOLDER;
  void apply(ecs::World& world) const;
};
struct MountMasonryCell {
  ecs::Entity viewport = ecs::Entity::PLACEHOLDER;
  ecs::Entity cell = ecs::Entity::PLACEHOLDER;
  uint64_t key = 0;
  void apply(ecs::World& world) const;
};

void attach_masonry(ecs::Commands& commands, ecs::Entity viewport, ecs::Entity content, MasonryLayout layout);
void mount_masonry_cell(ecs::Commands& commands, ecs::Entity viewport, uint64_t key, ecs::Entity cell);

ECS_LABEL_ENUM(MasonrySystems, Sync)

void sync_masonry(
    ecs::Query<ecs::Entity, ecs::Mut<MasonryState>, const MasonryItems&, const scroll::ScrollArea&,
               const ui_layout::Dimension&,
               ecs::Or<ecs::Added<MasonryState>, ecs::Changed<MasonryItems>, ecs::Changed<scroll::ScrollArea>,
                       ecs::Changed<ui_layout::Dimension>>>
        viewports,
    ecs::Query<ecs::Mut<ui_layout::flow::UiFlow>> flows, ecs::Query<const ecs::ChildOf&> parents,
    ecs::Query<const surface::Surface&> surfaces, ecs::Commands commands);

// After the layout: the cells mounted before it are laid out, so the wake
// a mount asked for is dropped.
void settle_masonry(ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer);

class MasonryPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::masonry
