#pragma once
// Nine-slice drawing of a surface skin's sheet: nine child surfaces that
// cover their parent's content box, each filled with one region of the
// sheet. Corners keep the sheet's size (one layout unit per sheet pixel);
// the edges stretch along their side and the centre both ways.
//
// Slices are absolute flow nodes placed by their insets, so they take no
// part in the parent's flex layout; they go first among the parent's
// children, under its content. Main thread.

#include <array>
#include <cstdint>

#include "ecs/commands.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::panel {

// One slice: where it sits in its parent and which part of the sheet it
// shows (fractions of the sheet).
struct SkinSlice {
  ui_layout::flow::UiFlow flow;
  reactive_render::surface::paint::ImageRegion region;
};

// Row by row from the top-left: top-left, top, top-right, left, centre,
// right, bottom-left, bottom, bottom-right.
std::array<SkinSlice, 9> skin_slices(const widgets::theme::SkinSheets::Painted& sheet);

// On a slice surface.
struct SkinSliceOf {
  ecs::Entity parent;
};

// Queues the nine slice surfaces of `sheet` as the first children of
// `parent` and returns them in `skin_slices` order.
std::array<ecs::Entity, 9> attach_skin_slices(ecs::Commands& commands, ecs::Entity parent,
                                              const widgets::theme::SkinSheets::Painted& sheet);

}  // namespace vorla_framework::world::panel
