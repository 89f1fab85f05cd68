#pragma once
// Nine-slice drawing of a surface skin's sheet: nine child surfaces that
// cover their parent's whole box, its padding included, each filled with
// one region of the sheet. Corners keep the sheet's size (one layout unit
// per sheet pixel); the edges stretch along their side and the centre both
// ways. Slices have hard edges, so neighbouring slices meet without a seam
// and a sheet's outline keeps its full width. While they stand the sheet
// takes the place of the parent's own paint: the parent draws no fill,
// border or shadow of its own (a button stops painting its state colours),
// so the sheet's transparent pixels show what lies under the parent.
//
// Slices are absolute flow nodes placed by their insets, so they take no
// part in the parent's flex layout; an absolute node's insets count from
// its parent's content edges, so each slice reaches out over the parent's
// padding by that much (padding in pixels; a percentage counts as none).
// They go first among the parent's children, under its content. Main
// thread.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::panel {

// One slice: where it sits in its parent and which part of the sheet it
// shows (fractions of the sheet).
struct SkinSlice {
  ui_layout::flow::UiFlow flow;
  reactive_render::surface::paint::ImageRegion region;
};

// A parent's padding in pixels: left, top, right, bottom.
using SkinPadding = std::array<float, 4>;

// The padding of a parent's flow settings, as the slices reach over it.
SkinPadding skin_padding(const ui_layout::flow::UiFlow& flow);

// Row by row from the top-left: top-left, top, top-right, left, centre,
// right, bottom-left, bottom, bottom-right; for a parent of that padding.
std::array<SkinSlice, 9> skin_slices(const widgets::theme::SkinSheets::Painted& sheet, SkinPadding padding = {});

// On a slice surface.
struct SkinSliceOf {
  ecs::Entity parent;
};

// On a surface that a theme's skin may paint: the surface kind (0 panels of
// `new_surface_panel`, 1 anchored panels, 3 the in-call background, 4
// native buttons) and the tint the sheet is asked for.
struct SkinnedSurface {
  static constexpr bool tracks_column_changes = true;
  uint8_t kind = 0;
  std::optional<widgets::theme::ThemeColor> tint;
};

// On a skinned surface while its slices stand, with the parent's own paint
// put aside until they go.
struct SkinSliceSet {
  std::array<ecs::Entity, 9> slices{};
  std::vector<reactive_render::surface::ReactivePaint> fills;
  reactive_render::surface::ReactiveBorder border;
  std::vector<reactive_render::surface::ReactiveShadow> shadows;
  bool button_painted = false;  // the parent is a button that painted its surface
  SkinPadding padding{};        // the parent's padding the slices reach over
};

// Gives every skinned surface the slices of the theme skin's sheet, and
// takes them away when the theme has no skin (or the skin no sheet of that
// kind): for every skinned surface when the theme changed, else for the
// surfaces skinned or given another tint since the last run. Sheets come from `SkinSheets`, each
// painted once. Without a theme, an image store or `SkinSheets` nothing is
// drawn. Registered by `PaintPlugin` (in `Update`, before the layout).
void sync_surface_skins(
    ecs::Option<ecs::Res<widgets::theme::Theme>> theme_res,
    ecs::Option<ecs::ResMut<widgets::theme::SkinSheets>> sheets,
    ecs::Option<ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>>> images,
    ecs::Query<ecs::Entity, const SkinnedSurface&, ecs::Opt<const SkinSliceSet&>,
               ecs::Opt<const ui_layout::flow::UiFlow&>>
        skinned,
    ecs::Query<ecs::Entity, ecs::Changed<SkinnedSurface>> added,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::Opt<ecs::Mut<button::WorldButton>>,
               ecs::With<SkinnedSurface>>
        painted,
    ecs::Commands commands);

// Moves the slices of a skinned surface whose padding changed since they
// were placed, so that they keep covering its whole box. Registered with
// `sync_surface_skins`, after it.
void fit_skin_slices(
    ecs::Query<const ui_layout::flow::UiFlow&, ecs::Mut<SkinSliceSet>, ecs::Changed<ui_layout::flow::UiFlow>> parents,
    ecs::Query<ecs::Mut<ui_layout::flow::UiFlow>, ecs::With<SkinSliceOf>, ecs::Without<SkinSliceSet>> slices);

// Queues the nine slice surfaces of `sheet` as the first children of
// `parent` (of `padding`) and returns them in `skin_slices` order.
std::array<ecs::Entity, 9> attach_skin_slices(ecs::Commands& commands, ecs::Entity parent,
                                              const widgets::theme::SkinSheets::Painted& sheet,
                                              SkinPadding padding = {});

}  // namespace vorla_framework::world::panel
