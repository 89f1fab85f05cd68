/*
 * Paints a themed skin over a surface as nine child entities cut from one sheet: fixed corners,
 * edges stretched one way and a centre stretched both ways. When the theme or a SkinnedSurface
 * marker changes, sync_surface_skins removes the old slices, gives the parent its own paint back
 * and, if a sheet is available, attaches new slices and hides that paint again. The SkinSliceSet
 * on the parent links the two systems, holding the slice ids, the paint put aside and the padding
 * the slices were placed for. When only the padding changes, fit_skin_slices shifts the existing
 * slices by the difference.
 */
#include "vorla_framework/world/panel/skin_slices.hpp"

#include <utility>

#include "ecs/relationship.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::world::panel {

namespace {

namespace rs = reactive_render::surface;
namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowPosition;
using ui_layout::flow::UiFlow;

// Along one axis: the three bands' start insets, end insets and lengths
// (absent length: stretched between the insets).
struct Band {
  float start, end;     // insets from the parent's edges; < 0: unset
  float length;         // < 0: stretched
  // Start and extent of the band in the sheet, as fractions of the sheet's size.
  float uv_min, uv_size;
};

// Splits one axis into a fixed leading band, a stretched middle and a fixed trailing band. Size
// 100 with lead 10 and trail 20 gives UV ranges 0 to 0.1, 0.1 to 0.8 and 0.8 to 1; the middle band
// has insets 10 and 20 and no length. `size` is a divisor and must not be zero.
std::array<Band, 3> bands(float size, float lead, float trail) {
  return {{
      {0, -1, lead, 0, lead / size},
      {lead, trail, -1, lead / size, (size - lead - trail) / size},
      {-1, 0, trail, (size - trail) / size, trail / size},
  }};
}

// Moves a set inset out by `by` (an unset one stays unset).
void reach(FlowLength& inset, float by) {
  // Subtracting moves the slice outward, since a larger inset would push it further in.
  if (inset.kind == ui_layout::flow::FlowLengthKind::Px) inset.value -= by;
}

// Moves a slice placed for padding `from` to its place for padding `to`.
void refit(UiFlow& flow, const SkinPadding& from, const SkinPadding& to) {
  // Only the change in padding is applied, so the sheet's own insets are kept. Left padding going
  // from 8 to 12 moves a left inset of -8 to -12.
  reach(flow.left, to[0] - from[0]);
  reach(flow.top, to[1] - from[1]);
  reach(flow.right, to[2] - from[2]);
  reach(flow.bottom, to[3] - from[3]);
}

}  // namespace

// Order is left, top, right, bottom, the same as the sheet's insets and the indices used in refit.
// A padding that is not in pixels counts as 0.
SkinPadding skin_padding(const UiFlow& flow) {
  const auto px = [](const FlowLength& l) { return l.kind == ui_layout::flow::FlowLengthKind::Px ? l.value : 0.0F; };
  return {px(flow.padding_left), px(flow.padding_top), px(flow.padding_right), px(flow.padding_bottom)};
}

// Slices come out row by row from the top left: index 0 is the top left corner, 4 the centre and 8
// the bottom right corner.
std::array<SkinSlice, 9> skin_slices(const widgets::theme::SkinSheets::Painted& sheet, SkinPadding padding) {
  const float w = static_cast<float>(sheet.width), h = static_cast<float>(sheet.height);
  const auto xs = bands(w, sheet.insets[0], sheet.insets[2]);
  const auto ys = bands(h, sheet.insets[1], sheet.insets[3]);
  std::array<SkinSlice, 9> out;
  for (size_t row = 0; row < 3; ++row) {
    for (size_t col = 0; col < 3; ++col) {
      const Band& x = xs[col];
      const Band& y = ys[row];
      UiFlow flow = UiFlow::column();
      flow.position = FlowPosition::Absolute;
      // Negative band values mean unset and must not reach the flow; a stretched band gets both
      // insets and no length, a fixed one a single inset and its length.
      if (x.start >= 0) flow.left = FlowLength::px(x.start);
      if (x.end >= 0) flow.right = FlowLength::px(x.end);
      if (x.length >= 0) flow.width = FlowLength::px(x.length);
      if (y.start >= 0) flow.top = FlowLength::px(y.start);
      if (y.end >= 0) flow.bottom = FlowLength::px(y.end);
      if (y.length >= 0) flow.height = FlowLength::px(y.length);
      rs::paint::ImageRegion region;
      region.image = sheet.image;
      region.uv_min = {x.uv_min, y.uv_min};
      region.uv_size = {x.uv_size, y.uv_size};
      // The flow was built for no padding, so it is moved from zero to the real padding with the
      // same function that later handles changes. A middle column with left inset 10 and padding
      // 12 ends at -2.
      refit(flow, {}, padding);
      out[row * 3 + col] = SkinSlice{std::move(flow), std::move(region)};
    }
  }
  return out;
}

// Spawns the nine slices under `parent` and returns their ids in the order of skin_slices. It
// leaves the parent's own paint alone; the caller has to hide that.
std::array<ecs::Entity, 9> attach_skin_slices(ecs::Commands& commands, ecs::Entity parent,
                                              const widgets::theme::SkinSheets::Painted& sheet,
                                              SkinPadding padding) {
  std::array<ecs::Entity, 9> slices{};
  const std::array<SkinSlice, 9> parts = skin_slices(sheet, padding);
  for (size_t i = 0; i < 9; ++i) {
    rs::ReactiveSurface surface = NativePanel::default_surface();
    surface.fills = {parts[i].region};
    // Sheet pixels land on whole layout units: an anti-aliased edge would
    // fade the outline and let the parent show through the seams.
    surface.disable_antialias = 1;
    slices[i] = commands
                    .spawn(sp::Name{"vorla_skin_slice"}, node::LayoutNode{}, parts[i].flow, std::move(surface),
                           // Paint only: clicks go to the surface and its content.
                           sp::Pickable{false, false}, SkinSliceOf{parent})
                    .id();
    // Inserting at index i puts the slices in the first nine child positions, ahead of the content
    // already there.
    commands.entity(parent).insert_child(i, slices[i]);
  }
  return slices;
}

namespace {

// Puts the parent's own paint aside under the slices (`set` receives it);
// a button stops painting its state colours meanwhile.
void hide_own_paint(rs::ReactiveSurface* surface, ecs::Maybe<ecs::Mut<button::WorldButton>>& button,
                    SkinSliceSet& set) {
  if (surface != nullptr) {
    set.fills = std::exchange(surface->fills, {});
    set.border = std::exchange(surface->border, {});
    set.shadows = std::exchange(surface->shadows, {});
  }
  // Recorded only for a button that was painting, so that restoring does not switch painting on
  // for one that had it off.
  if (button && (*button).get().paints_surface) {
    set.button_painted = true;
    (*button)->paints_surface = false;
  }
}

// Copies rather than moves the saved paint, because the set is read-only here and goes away by a
// queued command.
void restore_own_paint(rs::ReactiveSurface* surface, ecs::Maybe<ecs::Mut<button::WorldButton>>& button,
                       const SkinSliceSet& set) {
  if (surface != nullptr) {
    surface->fills = set.fills;
    surface->border = set.border;
    surface->shadows = set.shadows;
  }
  if (button && set.button_painted) (*button)->paints_surface = true;
}

}  // namespace

void sync_surface_skins(
    ecs::Option<ecs::Res<widgets::theme::Theme>> theme_res,
    ecs::Option<ecs::ResMut<widgets::theme::SkinSheets>> sheets,
    ecs::Option<ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>>> images,
    ecs::Query<ecs::Entity, const SkinnedSurface&, ecs::Opt<const SkinSliceSet&>, ecs::Opt<const UiFlow&>> skinned,
    ecs::Query<ecs::Entity, ecs::Changed<SkinnedSurface>> added,
    ecs::Query<ecs::Mut<rs::ReactiveSurface>, ecs::Opt<ecs::Mut<button::WorldButton>>, ecs::With<SkinnedSurface>>
        painted,
    ecs::Commands commands) {
  // Without a theme nothing is touched, and slices that exist already stay as they are.
  if (!theme_res) return;
  const ecs::Res<widgets::theme::Theme>& theme = *theme_res;
  // Tears down and rebuilds the skin of one entity. `set` is null if it has no slices yet, and
  // `flow` is null if it has no layout of its own.
  const auto resync = [&](ecs::Entity e, const SkinnedSurface& marker, const SkinSliceSet* set, const UiFlow* flow) {
    auto own = painted.get(e);
    // Surface and button may each be absent; a null surface or an empty button makes the hide and
    // restore helpers skip that part.
    rs::ReactiveSurface* surface = nullptr;
    if (own) surface = &std::get<0>(*own).get_mut();
    ecs::Maybe<ecs::Mut<button::WorldButton>> no_button;
    ecs::Maybe<ecs::Mut<button::WorldButton>>& button = own ? std::get<1>(*own) : no_button;
    if (set != nullptr) {
      for (ecs::Entity slice : set->slices) commands.entity(slice).try_despawn();
      // Must happen before hide_own_paint below. Otherwise that would save the already emptied
      // fills as the parent's own paint, and the real ones would be lost.
      restore_own_paint(surface, button, *set);
      commands.entity(e).remove<SkinSliceSet>();
    }
    // Without a skin the work ends here, with the parent showing its own paint again. The same
    // goes for a sheet that cannot be had below.
    if (!theme->skin || !sheets || !images) return;
    // Bypassing change detection lets the sheets be accessed mutably without marking the resource
    // as changed.
    const auto sheet = widgets::theme::skin_sheet_image((*sheets).bypass_change_detection(),
                                                        (*images).get_mut(), *theme, marker.kind, marker.tint);
    if (!sheet) return;
    const SkinPadding padding = flow != nullptr ? skin_padding(*flow) : SkinPadding{};
    SkinSliceSet next{attach_skin_slices(commands, e, *sheet, padding)};
    next.padding = padding;
    hide_own_paint(surface, button, next);
    // Queued after the removal above, so the new set is the one that stays on the entity.
    commands.entity(e).insert(std::move(next));
  };
  if (theme.is_changed()) {
    skinned.for_each([&](ecs::Entity e, const SkinnedSurface& marker, ecs::Maybe<const SkinSliceSet&> set,
                         ecs::Maybe<const UiFlow&> flow) {
      resync(e, marker, set ? &*set : nullptr, flow ? &*flow : nullptr);
    });
    // The pass over every skinned entity already includes those with a changed marker. Handling
    // one twice in a run would read the old set again, as commands are still pending, and leave
    // the first batch of new slices without a set that lists them.
    return;
  }
  added.for_each([&](ecs::Entity e) {
    auto item = skinned.get(e);
    if (!item) return;
    auto& [entity, marker, set, flow] = *item;
    resync(entity, marker, set ? &*set : nullptr, flow ? &*flow : nullptr);
  });
}

// Both queries touch UiFlow, one reading and one writing; excluding SkinSliceSet from the slices
// keeps them from overlapping on an entity.
void fit_skin_slices(ecs::Query<const UiFlow&, ecs::Mut<SkinSliceSet>, ecs::Changed<UiFlow>> parents,
                     ecs::Query<ecs::Mut<UiFlow>, ecs::With<SkinSliceOf>, ecs::Without<SkinSliceSet>> slices) {
  parents.for_each([&](const UiFlow& flow, ecs::Mut<SkinSliceSet> set) {
    const SkinPadding padding = skin_padding(flow);
    // A flow changes for many reasons other than padding; those end here without marking the set
    // as changed.
    if (padding == set.get().padding) return;
    for (ecs::Entity slice : set.get().slices) {
      if (auto f = slices.get(slice)) refit(f->get_mut(), set.get().padding, padding);
    }
    // Stored after the loop, because each refit needs the old padding to work out the difference.
    set->padding = padding;
  });
}

}  // namespace vorla_framework::world::panel
