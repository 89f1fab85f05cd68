/*
 * Spawns the entities of an anchored menu and hangs its state on the owner. spawn_anchored_menu
 * makes a hidden root with a click barrier and a host, then builds the layers of each definition
 * and tags them with the row path that opens them. Those paths come from plan_layers, a separate
 * walk over the same items, so both walks must number the layers alike. The owner then receives an
 * empty menu state, the part list and the projection settings, which the input and projection
 * systems work from.
 */
#include "vorla_framework/widgets/menu/anchored/api.hpp"

#include <algorithm>
#include <utility>

#include "base/check.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/widgets/menu/anchored/view.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::menu::anchored {

namespace sp = ecs::std_plugins;
using C = world::node::SceneComponents;
using world::ui_layout::flow::FlowLength;

namespace {

constexpr float MENU_DEPTH = 80.0F;

// Numbers layers depth-first, parent before child. The index is read before the push, and row
// counts the rows ahead of the submenu in its own layer. A plain row followed by a submenu whose
// first item is another submenu gives, with the root, {none, 0}, {0, 1}, {1, 0}.
void plan_items(const std::vector<MenuItem>& items, size_t self, std::vector<PlannedLayer>& out) {
  uint32_t row = 0;
  for (const MenuItem& item : items) {
    if (const auto* sub = std::get_if<MenuSubmenu>(&item.value)) {
      const size_t index = out.size();
      out.push_back({self, row});
      plan_items(sub->items, index, out);
    }
    if (item.is_row()) ++row;
  }
}

std::optional<uint32_t> selected_row_of(const MenuDefinition& d) {
  if (const auto* a = std::get_if<PresentAutomatic>(&d.presentation)) return a->current_row;
  if (std::holds_alternative<PresentDropdown>(d.presentation)) return d.initial_row;
  return std::nullopt;
}

ecs::Entity full_overlay(ecs::Commands& commands, float depth) {
  world::overlay::OverlayNode node;
  node.flow.width = FlowLength::percent(1.0F);
  node.flow.height = FlowLength::percent(1.0F);
  node.depth = depth;
  return world::overlay::spawn_overlay_node(std::move(node), commands);
}

}  // namespace

// Returns true only when the selection really changed, so a caller can skip its own update on a
// reselect. The index must name an entry of keys.
bool PopupSelection::select(size_t index) {
  QUON_CHECK(index < keys.size(), "pop-up row index is out of bounds");
  if (selected && *selected == index) return false;
  selected = static_cast<uint32_t>(index);
  return true;
}

std::vector<PlannedLayer> plan_layers(const std::vector<MenuItem>& items) {
  std::vector<PlannedLayer> out{{std::nullopt, 0}};
  plan_items(items, 0, out);
  return out;
}

void check_layer_traversal(std::span<const PlannedLayer> plan, std::span<const ecs::Entity> layers,
                           ecs::Entity root_layer) {
  // Emptiness is tested before layers[0] is read. The plan and the built layers are later paired
  // by index, so a different count or root would give layers the wrong paths.
  QUON_CHECK(layers.size() == plan.size() && !layers.empty() && layers[0] == root_layer,
             "menu view and retained layer plan must have identical traversal");
}

void spawn_anchored_menu(ecs::Commands& commands, const MenuBuildContext& context, ecs::Entity owner,
                         bool right_to_left, std::vector<MenuDefinition> definitions) {
  QUON_CHECK(!definitions.empty(), "an anchored menu owner requires a definition");
  const direction::LayoutDirection dir =
      right_to_left ? direction::LayoutDirection::RightToLeft : direction::LayoutDirection::LeftToRight;
  // Placement and the starting selection come from the first definition, also when several are
  // passed.
  const PlacementCode placement = placement_code(definitions[0].presentation);
  const std::optional<uint32_t> selected = selected_row_of(definitions[0]);

  // A transparent sheet behind the layers: it blocks and takes the clicks
  // that land outside every panel.
  world::panel::NativePanel sheet = world::panel::set_fill_color(world::panel::new_panel(), sp::Color{0, 0, 0, 0});
  sheet.picking = world::panel::PanelPicking{true, true};
  const ecs::Entity barrier = std::move(sheet).spawn(commands);
  commands.entity(barrier).insert(AnchoredMenuBarrier{owner});

  const ecs::Entity host = full_overlay(commands, 0.0F);
  const ecs::Entity root = full_overlay(commands, MENU_DEPTH);
  world::overlay::OverlayLayer(barrier).left(0).right(0).top(0).bottom(0).spawn(commands, dir);
  world::overlay::OverlayLayer(host).start(0).end(0).top(0).bottom(0).spawn(commands, dir);
  commands.entity(root).add_child(barrier).add_child(host);
  // The root starts hidden and is shown once its layers have been measured and placed.
  commands.entity(root).insert(C::name("vorla_anchored_menu"), world::ui_layout::UiDepth::absolute(MENU_DEPTH),
                               sp::Visibility::hidden(), world::owner::OwnedBy(owner));

  AnchoredMenuParts parts;
  parts.root = root;
  parts.barrier = barrier;
  AnchoredMenuProjectionConfig config{placement.code, placement.payload, std::nullopt, MENU_DEPTH, right_to_left};
  for (size_t d = 0; d < definitions.size(); ++d) {
    const MenuDefinition& def = definitions[d];
    const std::vector<PlannedLayer> plan = plan_layers(def.items);
    std::vector<ecs::Entity> layers;
    std::vector<ecs::Entity> rows;
    MenuLayerBuild build{commands, context, owner, right_to_left, host, def, layers, rows};
    const ecs::Entity root_layer = build_menu_layer(build, std::nullopt, def.items);
    check_layer_traversal(plan, layers, root_layer);
    std::vector<std::vector<MenuRowKey>> paths(plan.size());
    // A parent's index is lower than its child's, so its path is complete when it is copied. With
    // the plan {none, 0}, {0, 1}, {1, 0}, layer 2 gets the path (layer 0, row 1), (layer 1, row
    // 0); the root layer's path stays empty.
    for (size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].parent) {
        paths[i] = paths[*plan[i].parent];
        paths[i].push_back({layers[*plan[i].parent], plan[i].row});
      }
      commands.entity(layers[i]).insert(AnchoredMenuLayer{paths[i], owner, static_cast<uint32_t>(d)});
    }
    commands.entity(root_layer).insert(AnchoredMenuRoot{def.presentation, owner, def.trigger, static_cast<uint32_t>(d)});
    if (d == 0 && selected) config.selected_row = MenuRowKey{root_layer, *selected};
    for (const ecs::Entity l : layers) {
      if (std::find(parts.layers.begin(), parts.layers.end(), l) == parts.layers.end()) parts.layers.push_back(l);
    }
  }
  commands.entity(owner).insert(AnchoredMenuState{}, AppliedMenuProjection{}, std::move(parts), config);
  commands.entity(root).insert(world::overlay::PendingSurfaceOverlay{owner});
}

}  // namespace vorla_framework::widgets::menu::anchored
