#pragma once
// What an anchored menu's state looks like: which layers show, the rows'
// hover and press looks and whether they take the pointer, the check mark,
// the stacking depth of open menus (80, plus 4 per modal-stack position),
// the trigger label of a single-choice menu, the dropdown rows' colours, the
// placement of every open layer against its anchor and the surface, and the
// reveal of a newly opened menu.
//
// A menu opens hidden. Once every open layer has a laid-out size it is
// placed and, one post-layout pass later, shown; in between it asks the
// update pacer for a 1 ns wake under `PendingMenuReveal`. A dropdown drawer
// takes its trigger's width first (and waits again until that is laid out).
//
// Every projection compares before it writes: a resting menu writes
// nothing. A missing surface, trigger, size or transform skips the menu or
// the layer for that update. Main thread only.

#include <optional>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/menu/anchored/api.hpp"
#include "vorla_framework/widgets/menu/anchored/view.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::menu::anchored {

namespace sp = ecs::std_plugins;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

struct MenuSurfaceFrame {
  sp::GlobalTransform transform;
  float viewport_width = 0;
  float viewport_height = 0;
  float scale = 0;  // world units per logical pixel
};

struct MenuRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

using NodeGeometry = ecs::Query<const world::ui_layout::Dimension&, const sp::GlobalTransform&>;

std::optional<MenuSurfaceFrame> surface_frame(ecs::Entity root, const ecs::Query<const world::overlay::SurfaceOverlay&>& overlays,
                                              const ecs::Query<const world::surface::Surface&>& surfaces,
                                              const NodeGeometry& nodes);

// A node's box in the surface's logical pixels; none for a size that is not
// finite and positive or any value that is not finite.
std::optional<MenuRect> project_node_rect(const world::ui_layout::Dimension& size, const sp::GlobalTransform& at,
                                          const MenuSurfaceFrame& frame);

using MenuOwners = ecs::Query<ecs::Entity, const AnchoredMenuState&, const AnchoredMenuParts&,
                              const AnchoredMenuProjectionConfig&, const AppliedMenuProjection&,
                              ecs::Has<PendingMenuPreparation>>;
using MenuLayers = ecs::Query<ecs::Entity, const AnchoredMenuLayer&, const AnchoredMenuLayerView&>;
using MenuRows = ecs::Query<ecs::Entity, const AnchoredMenuRowView&, ecs::Has<sp::InteractionDisabled>,
                            ecs::Opt<ecs::Mut<world::interaction::InteractionState>>>;

void project_changed_menus(MenuOwners owners, ecs::Res<plugin::modal::ModalStack> stack, MenuLayers layers,
                           MenuRows rows, ecs::Query<ecs::Entity, const AnchoredMenuCheckView&> checks,
                           ecs::Query<ecs::Mut<sp::Visibility>> visibility,
                           ecs::Query<ecs::Mut<world::ui_layout::UiDepth>> depths, ecs::Commands commands);
void project_menu_depths(ecs::Query<const AnchoredMenuState&, const AnchoredMenuParts&,
                                    const AnchoredMenuProjectionConfig&, ecs::Entity>
                             owners,
                         ecs::Res<plugin::modal::ModalStack> stack,
                         ecs::Query<ecs::Mut<world::ui_layout::UiDepth>> depths);
void project_changed_indicators(
    ecs::Query<ecs::Entity, const MenuIndicatorState&, ecs::Changed<MenuIndicatorState>> changed,
    ecs::Query<const AnchoredMenuIndicatorView&, ecs::Mut<sp::Visibility>> views);
void project_popup_selection(
    ecs::Query<const PopupSelection&, const PopupSelectionBinding&, ecs::Changed<PopupSelection>> changed,
    ecs::Commands commands);
void project_dropdown_rows(
    ecs::Query<ecs::Entity, const AnchoredMenuProjectionConfig&, const DropdownShape&, const AnchoredMenuState&> owners,
    ecs::Query<const AnchoredMenuRowView&, ecs::Mut<world::button::WorldButton>> rows,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>> surfaces, ecs::Res<theme::Theme> theme);

void place_visible_menus(
    ecs::Query<ecs::Entity, const AnchoredMenuState&, const AnchoredMenuParts&, const AnchoredMenuProjectionConfig&,
               ecs::Opt<const DropdownShape&>>
        owners,
    ecs::Query<ecs::Entity, const AnchoredMenuLayer&, const AnchoredMenuLayerView&, ecs::Has<DropdownMenuLayer>> layers,
    ecs::Query<ecs::Entity, const AnchoredMenuRowView&> rows,
    ecs::Query<const world::overlay::SurfaceOverlay&> overlays, ecs::Query<const world::surface::Surface&> surfaces,
    NodeGeometry nodes, ecs::Query<const ecs::ChildOf&> parents, ecs::Query<ecs::Mut<sp::Transform>> transforms,
    ecs::Query<ecs::Mut<world::ui_layout::flow::UiFlow>> flows, ecs::Query<ecs::Mut<sp::Visibility>> visibility,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>> decorated, ecs::Commands commands);
void reveal_prepared_menus(
    ecs::Query<ecs::Entity, const AnchoredMenuState&, const AnchoredMenuParts&, ecs::Mut<PendingMenuPreparation>> owners,
    ecs::Query<const AnchoredMenuLayer&> layers, ecs::Query<const world::overlay::SurfaceOverlay&> overlays,
    ecs::Query<const world::surface::Surface&> surfaces, NodeGeometry nodes,
    ecs::Query<ecs::Mut<sp::Visibility>> visibility, ecs::Option<ecs::ResMut<Pacer>> pacer, ecs::Commands commands);

}  // namespace vorla_framework::widgets::menu::anchored
