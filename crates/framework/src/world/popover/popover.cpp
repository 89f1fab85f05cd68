/*
 * Attaches a popover panel to an owner entity and takes it down again.
 * attach_command_anchored_panel builds an overlay root holding a full-size barrier and the panel,
 * hides it, and records both root and panel in an AnchoredPanel on the owner. Opening is a
 * separate SetAnchoredPanelOpen event, and the systems registered by the plugin handle it along
 * with dismissal and placement. When the AnchoredPanel is replaced or removed, its hook hides the
 * popover at once and queues the root for despawning.
 */
#include "vorla_framework/world/popover/popover.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/inputs_changed.hpp"
#include "ecs/std_plugins/name.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/popover/placement.hpp"
#include "vorla_framework/world/popover/system.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"

namespace vorla_framework::world::popover {

namespace sp = ecs::std_plugins;
using reactive_render::surface::ReactivePointer;
using reactive_render::surface::ReactiveSurface;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

namespace {

// Only a provisional position along the edge, used by initial_pointer; place_popover computes the
// real one.
constexpr float POINTER_OFFSET = 4.0F;
constexpr float POINTER_WIDTH = 8.0F;
constexpr float POINTER_LENGTH = 8.0F;
// The pointer keeps this far from the panel's corners.
constexpr float POINTER_INSET = ARROW_INSET;

bool vertical(AnchorSide s) { return s == AnchorSide::Above || s == AnchorSide::Below; }

// The pointer sits on the panel edge that faces the anchor, so a panel above its anchor has it at
// the bottom.
uint8_t facing_edge(AnchorSide s) {
  switch (s) {
    case AnchorSide::Above: return ReactivePointer::SIDE_BOTTOM;
    case AnchorSide::Below: return ReactivePointer::SIDE_TOP;
    case AnchorSide::Left: return ReactivePointer::SIDE_RIGHT;
    case AnchorSide::Right: return ReactivePointer::SIDE_LEFT;
  }
  return ReactivePointer::SIDE_TOP;
}

}  // namespace

AnchorSide opposite(AnchorSide side) {
  switch (side) {
    case AnchorSide::Above: return AnchorSide::Below;
    case AnchorSide::Below: return AnchorSide::Above;
    case AnchorSide::Left: return AnchorSide::Right;
    case AnchorSide::Right: return AnchorSide::Left;
  }
  return AnchorSide::Above;
}

// Checks a configuration before anything is built from it. Gap and margin may be zero, depth may
// not, and a dismissible popover has to be modal.
void validate_config(const AnchoredPanelConfig& c) {
  QUON_CHECK(std::isfinite(c.gap) && c.gap >= 0.0F, "assertion failed: config.gap.is_finite() && config.gap >= 0.0");
  QUON_CHECK(std::isfinite(c.margin) && c.margin >= 0.0F,
             "assertion failed: config.margin.is_finite() && config.margin >= 0.0");
  QUON_CHECK(std::isfinite(c.offset.x) && std::isfinite(c.offset.y), "assertion failed: config.offset.is_finite()");
  QUON_CHECK(std::isfinite(c.depth) && c.depth > 0.0F,
             "assertion failed: config.depth.is_finite() && config.depth > 0.0");
  QUON_CHECK(c.modal || !c.dismissible, "assertion failed: config.modal || !config.dismissible");
}

// Adds the pointer to the plain placement. The side in the result can be the opposite of the
// configured one, so the pointer's edge is taken from the placed side.
PopoverPlacement place_popover(const AnchorRect& a, float w, float h, float sw, float sh, const AnchoredPanelConfig& c) {
  const PanelPlacementSettings settings{c.offset, c.gap, c.margin, c.side, c.align, c.pointer, c.pointer_centered};
  const PanelPlacement placed = place_anchored_panel(a, w, h, sw, sh, settings);
  const PopoverVec2 p{placed.x, placed.y};
  const AnchorSide side = placed.side;
  PopoverPlacement out{p.x, p.y, side, {}};
  if (c.pointer) {
    const bool v = vertical(side);
    const float extent = v ? w : h;
    // A centred pointer stays at the middle of the panel, wherever the anchor is.
    float along = extent / 2.0F;
    if (!c.pointer_centered) {
      // The anchor's centre measured from the panel's own origin. An anchor from 100 to 140 and a
      // panel at x = 60 give 60.
      const float centre = v ? (a.x0 + a.x1) / 2.0F - p.x : (a.y0 + a.y1) / 2.0F - p.y;
      const float t = std::min(extent / 2.0F, POINTER_INSET);
      // The clamp is still needed after placement, since pushing the panel inside the margins can
      // move it away from the anchor. The inner max keeps the bounds in order, as std::clamp
      // requires.
      along = std::clamp(centre, t, std::max(t, extent - t));
    }
    out.pointer = ReactivePointer{along, POINTER_WIDTH, POINTER_LENGTH, facing_edge(side)};
  }
  return out;
}

// Pointer for a panel that has not been placed yet, on the edge that suits the configured side.
ReactivePointer initial_pointer(const AnchoredPanelConfig& c) {
  if (!c.pointer) return ReactivePointer{};
  return ReactivePointer{POINTER_OFFSET, POINTER_WIDTH, POINTER_LENGTH, facing_edge(c.side)};
}

void AnchoredPanel::on_replace(ecs::DeferredWorld w, ecs::HookContext ctx) {
  const AnchoredPanel* p = w.get<AnchoredPanel>(ctx.entity);
  if (!p) return;
  // Copied first, because the pointer leads into world storage and the calls below go on to modify
  // the world.
  const AnchoredPanel copy = *p;
  // The stack is keyed by the owner, the entity that carries this component. A world without a
  // modal stack is accepted.
  if (w.get_resource<plugin::modal::ModalStack>()) w.resource_mut<plugin::modal::ModalStack>()->remove(ctx.entity);
  // Despawning has to wait for the command queue, so hiding both entities now takes the popover
  // out of view in the meantime.
  for (const ecs::Entity e : {copy.root, copy.panel}) {
    if (ecs::Mut<sp::Visibility> v = w.get_mut<sp::Visibility>(e)) v->kind = sp::VisibilityKind::Hidden;
  }
  const ecs::Entity root = copy.root;
  w.commands().queue([root](ecs::World& world) {
    // By the time the command runs the root may already be gone, for example despawned together
    // with its owner.
    if (world.contains(root)) world.despawn(root);
  });
}

void attach_command_anchored_panel(ecs::Commands& commands, const widgets::theme::Theme& theme,
                                   const widgets::theme::ThemeSurfacePattern* pattern,
                                   direction::LayoutDirection direction, ecs::Entity owner, ecs::Entity panel,
                                   const AnchoredPanelConfig& config) {
  // Comes before the first command, so a bad configuration leaves nothing half built in the queue.
  validate_config(config);
  using C = node::SceneComponents;
  const auto fills = panel::surface_paint(theme, pattern, panel::linear_color(theme.raised_surface));
  const ReactivePointer pointer = initial_pointer(config);
  // Done as a queued command because the panel itself may still be waiting in the same queue, as
  // it is when build_native_panel has just spawned it. Fills and pointer are captured by value, so
  // the theme and pattern need not outlive this call.
  commands.queue(
      [panel, fills, pointer](ecs::World& world) {
        // A panel entity without a surface is left as it is; one that has a surface loses the
        // fills it was spawned with.
        if (ecs::Mut<ReactiveSurface> s = world.get_mut<ReactiveSurface>(panel)) {
          s->fills = fills;
          s->pointer = pointer;
        }
      },
      "attach_command_anchored_panel::surface");
  // Overwrites the marker from new_surface_panel, so the panel is skinned as kind 1 instead of 0.
  // The relative depth of 1 lifts the panel within the overlay.
  commands.entity(panel).insert(sp::Visibility::hidden(), ui_layout::UiDepth::relative(1.0F), sp::Pickable{true, true},
                                panel::SkinnedSurface{1, std::nullopt});
  flow::FlowBuilder barrier_flow = flow::new_column();
  barrier_flow.flow.width = FlowLength::percent(1.0F);
  barrier_flow.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity barrier = flow::spawn_flow_node<C>(std::move(barrier_flow), commands);
  // The barrier exists for every popover but blocks and receives the pointer only when modal;
  // otherwise clicks pass through to what lies behind.
  commands.entity(barrier).insert(sp::Pickable{config.modal, config.modal});
  overlay::OverlayLayer(barrier).left(0).right(0).top(0).bottom(0).spawn(commands, direction);
  // Pinned to the top left corner as a starting point for placement.
  overlay::OverlayLayer(panel).left(0).top(0).spawn(commands, direction);
  overlay::OverlayNode node;
  node.flow = UiFlow{};
  node.flow.width = FlowLength::percent(1.0F);
  node.flow.height = FlowLength::percent(1.0F);
  node.depth = config.depth;
  const ecs::Entity root = overlay::spawn_overlay_node(std::move(node), commands);
  commands.entity(root).add_child(barrier).add_child(panel);
  commands.entity(root).insert(C::name("vorla_world_popover"), ui_layout::UiDepth::absolute(config.depth),
                               sp::Visibility::hidden());
  // Links the barrier back to its owner; a popover that is not modal has no such link.
  if (config.modal) commands.entity(barrier).insert(AnchoredBarrier{owner});
  // If the owner already has an AnchoredPanel, this insert replaces it, and on_replace then takes
  // down the earlier popover.
  commands.entity(owner).insert(AnchoredPanel{root, panel, owner, config, config.side, false, false});
  commands.entity(root).insert(overlay::PendingSurfaceOverlay{owner}, owner::OwnedBy(owner));
  // Queued last, so the owner has its AnchoredPanel and the overlay is assembled when the event is
  // handled.
  if (config.open) commands.trigger(SetAnchoredPanelOpen{{owner}, true});
}

void WorldPopoverPlugin::build(ecs::App& app) {
  app.init_resource<system::Pacer>();
  app.add_observer<&system::set_open>();
  app.add_observer<&system::set_target>();
  app.add_observer<&system::dismiss_barrier>();
  app.add_observer<&system::dismiss_modal>();
  // The placement follows the anchors, panels and surfaces it reads; a
  // reveal (which takes a second update) or a host without a pacer runs it
  // in every update.
  app.add_systems(ecs::PostUpdate, ecs::system_if_inputs_changed_or<&system::place_panels, &system::reveal_pending>()
                                       .in_set(ui_layout::UiLayoutSystems::PostCompute)
                                       .after(scroll::ScrollSystems::Systems));
}

// The required plugins are checked here rather than in build, so they can be added in any order. A
// missing one stops the app with a message that names it.
void WorldPopoverPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("WorldPopoverPlugin requires CorePlugin");
  if (!app.is_plugin_added<plugin::modal::ModalPlugin>()) {
    base::fatal("WorldPopoverPlugin requires vorla_framework::ModalPlugin");
  }
  if (!app.is_plugin_added<paint::PaintPlugin>()) base::fatal("WorldPopoverPlugin requires PaintPlugin");
  if (!app.is_plugin_added<overlay::OverlayLayoutPlugin>()) base::fatal("WorldPopoverPlugin requires OverlayLayoutPlugin");
  if (!app.is_plugin_added<widgets::theme::ThemePlugin>()) base::fatal("WorldPopoverPlugin requires ThemePlugin");
}

}  // namespace vorla_framework::world::popover
