/*
 * Carries a menu's state over to what is drawn. project_changed_menus compares the state with the
 * projection it last applied and updates visibility, depth, row interaction and check marks when
 * they differ; smaller systems look after depths, indicators, the pop-up label and dropdown
 * colours. A newly opened menu stays hidden under PendingMenuPreparation while place_visible_menus
 * measures and positions its layers, and reveal_prepared_menus shows it after the layout has been
 * ready twice running. The write helpers compare a component before changing it, so equal values
 * don't count as changes.
 */
#include "vorla_framework/widgets/menu/anchored/project.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "vorla_framework/widgets/menu/anchored/input.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::menu::anchored {

using plugin::modal::ModalStack;
using reactive_render::surface::ReactiveSurface;
using world::ui_layout::Dimension;
using world::ui_layout::UiDepth;

namespace {

// Separates stacked menus in depth: with a base depth of 80 the first modal entry lies at 80, the
// second at 84.
constexpr float DEPTH_PER_MODAL = 4.0F;
constexpr uint64_t REVEAL_WAKE_NS = 1;

// Showing means Inherited, so a layer stays invisible while its root is hidden.
void set_visible(ecs::Query<ecs::Mut<sp::Visibility>>& visibility, ecs::Entity e, bool shown) {
  auto v = visibility.get(e);
  if (!v) return;
  const sp::VisibilityKind want = shown ? sp::VisibilityKind::Inherited : sp::VisibilityKind::Hidden;
  if (v->get().kind != want) v->get_mut().kind = want;
}

// An owner outside the stack gets 0, the same as the bottom entry.
float stack_position(const ModalStack& stack, ecs::Entity owner) {
  const auto it = std::find(stack.entries.begin(), stack.entries.end(), owner);
  return it == stack.entries.end() ? 0.0F : static_cast<float>(it - stack.entries.begin());
}

void write_depth(ecs::Query<ecs::Mut<UiDepth>>& depths, ecs::Entity root, float value) {
  auto d = depths.get(root);
  if (!d) return;
  const UiDepth want = UiDepth::absolute(value);
  if (!(d->get().form == want.form && d->get().value == want.value)) d->get_mut() = want;
}

// Holds the part of the state that affects the drawing. Type-ahead, press_origin, trigger and
// opened_frame are left out, so a change in just those doesn't start a new projection.
AppliedMenuProjection projection_of(const AnchoredMenuState& s) {
  AppliedMenuProjection p;
  p.active_definition = s.active_definition;
  p.path = s.path;
  p.highlighted = s.highlighted;
  p.hovered = s.hovered;
  if (s.pressed_row) p.pressed = s.pressed_row->row;
  p.open = s.open;
  return p;
}

bool finite_positive(float v) { return std::isfinite(v) && v > 0.0F; }

sp::Color with_alpha(const theme::ThemeColor& c, float a) {
  theme::ThemeColor x = c;
  x.a = a;
  return world::panel::linear_color(x);
}

using Corners = reactive_render::surface::ReactiveCornerRadii;

void write_corners(ecs::Query<ecs::Mut<ReactiveSurface>>& surfaces, ecs::Entity e, const Corners& corners) {
  auto s = surfaces.get(e);
  if (s && !(s->get().corners == corners)) s->get_mut().corners = corners;
}

Corners corners_of(const std::array<float, 8>& r) {
  return {{r[0], r[1], r[2], r[3]}, {r[4], r[5], r[6], r[7]}};
}

}  // namespace

// Gives the surface's transform, its size in logical pixels and the world units per pixel, or
// nothing while the surface has no usable size. The callers then skip the menu or wait.
std::optional<MenuSurfaceFrame> surface_frame(ecs::Entity root,
                                              const ecs::Query<const world::overlay::SurfaceOverlay&>& overlays,
                                              const ecs::Query<const world::surface::Surface&>& surfaces,
                                              const NodeGeometry& nodes) {
  const auto overlay = overlays.get(root);
  if (!overlay) return std::nullopt;
  const auto surface = surfaces.get(overlay->surface);
  const auto node = nodes.get(overlay->surface);
  if (!surface || !node) return std::nullopt;
  if (surface->logical_width == 0 || surface->logical_height == 0) return std::nullopt;
  const auto& [size, global] = *node;
  // A surface 8 world units wide showing 800 logical pixels has a scale of 0.01.
  const float scale = surface->world_width / static_cast<float>(surface->logical_width);
  if (!finite_positive(scale) || !finite_positive(size.width) || !finite_positive(size.height)) return std::nullopt;
  return MenuSurfaceFrame{global, static_cast<float>(surface->logical_width),
                          static_cast<float>(surface->logical_height), scale};
}

// Takes the four corners through world space into the surface's frame and then to pixels, and
// returns the box around them, so a rotated node still gets an upright rectangle. One non-finite
// corner discards the lot.
std::optional<MenuRect> project_node_rect(const Dimension& size, const sp::GlobalTransform& at,
                                          const MenuSurfaceFrame& frame) {
  if (!finite_positive(size.width) || !finite_positive(size.height)) return std::nullopt;
  const sp::Affine3 to_surface = frame.transform.affine.inverse();
  MenuRect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  const float hw = size.width / 2.0F;
  const float hh = size.height / 2.0F;
  for (const auto& [cx, cy] : {std::pair{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}}) {
    const sp::Vec3 q = to_surface.transform_point(at.transform_point({cx, cy, 0.0F}));
    // The surface's origin is its centre with y up, while pixels start at the top left with y
    // down. For an 800 by 600 view and scale 0.01, the point (1, 1) lands at x = 500, y = 200.
    const float x = frame.viewport_width / 2.0F + q.x / frame.scale;
    const float y = frame.viewport_height / 2.0F - q.y / frame.scale;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x), std::max(r.bottom, y)};
  }
  return r;
}

void project_changed_menus(MenuOwners owners, ecs::Res<ModalStack> stack, MenuLayers layers, MenuRows rows,
                           ecs::Query<ecs::Entity, const AnchoredMenuCheckView&> checks,
                           ecs::Query<ecs::Mut<sp::Visibility>> visibility, ecs::Query<ecs::Mut<UiDepth>> depths,
                           ecs::Commands commands) {
  std::vector<ecs::Entity> own_layers;
  for (auto [owner, state, parts, config, applied, pending] : owners) {
    const AppliedMenuProjection now = projection_of(state);
    // config isn't part of this comparison. A new selected_row still reaches the check marks,
    // since activate_requested closes the menu right after setting it and so changes the state.
    if (now == applied) continue;
    // 2: the root's visibility.
    if (!state.open) {
      set_visible(visibility, parts.root, false);
      commands.entity(owner).remove<PendingMenuPreparation>();
    } else if (!applied.open) {
      // Its layers may not be measured or placed yet, so the menu stays hidden and
      // reveal_prepared_menus shows it later.
      set_visible(visibility, parts.root, false);
      commands.entity(owner).insert(PendingMenuPreparation{false});
    } else if (!pending) {
      // A state change while the menu is still being prepared must not reveal it early, hence the
      // test for pending.
      set_visible(visibility, parts.root, true);
    }
    if (state.open) write_depth(depths, parts.root, config.depth + DEPTH_PER_MODAL * stack_position(*stack, owner));
    // 4: layers on the open path show; their rows take the pointer.
    own_layers.clear();
    for (auto [layer, model, view] : layers) {
      if (model.owner != owner || view.owner != owner) continue;
      own_layers.push_back(layer);
      const bool shows = open_layer_depth(state, model).has_value();
      set_visible(visibility, layer, shows);
      for (auto [row, rv, inert, interaction] : rows) {
        if (rv.owner != owner || rv.layer != layer) continue;
        // Rows of closed layers are made inert as well as disabled ones, so hidden rows don't take
        // the pointer.
        const bool interactive = shows && rv.enabled;
        if (interactive && inert) commands.entity(row).remove<sp::InteractionDisabled>();
        if (!interactive && !inert) commands.entity(row).insert(sp::InteractionDisabled{});
        if (interaction) {
          const MenuRowKey key = rv.key();
          // A row that isn't interactive is reset to the default state. For the others the
          // keyboard highlight is drawn as a hover.
          world::interaction::InteractionState want;
          if (interactive) {
            want.hovered = state.hovered == key || state.highlighted == key;
            want.pressed = now.pressed == key;
          }
          if (!(interaction->get() == want)) interaction->get_mut() = want;
        }
      }
    }
    // 5: the check mark follows the selected row.
    for (auto [e, check] : checks) {
      if (std::find(own_layers.begin(), own_layers.end(), check.row.layer) == own_layers.end()) continue;
      set_visible(visibility, e, config.selected_row == check.row);
    }
    commands.entity(owner).insert(now);
  }
}

void project_menu_depths(ecs::Query<const AnchoredMenuState&, const AnchoredMenuParts&,
                                    const AnchoredMenuProjectionConfig&, ecs::Entity>
                             owners,
                         ecs::Res<ModalStack> stack, ecs::Query<ecs::Mut<UiDepth>> depths) {
  for (auto [state, parts, config, owner] : owners) {
    // Another modal opening or closing shifts this menu's place in the stack without changing its
    // own state, which project_changed_menus would miss.
    if (state.open) write_depth(depths, parts.root, config.depth + DEPTH_PER_MODAL * stack_position(*stack, owner));
  }
}

void project_changed_indicators(
    ecs::Query<ecs::Entity, const MenuIndicatorState&, ecs::Changed<MenuIndicatorState>> changed,
    ecs::Query<const AnchoredMenuIndicatorView&, ecs::Mut<sp::Visibility>> views) {
  for (auto [indicator, on] : changed) {
    for (auto [view, vis] : views) {
      if (view.indicator != indicator) continue;
      const sp::VisibilityKind want = on.on ? sp::VisibilityKind::Inherited : sp::VisibilityKind::Hidden;
      if (vis.get().kind != want) vis.get_mut().kind = want;
    }
  }
}

void project_popup_selection(
    ecs::Query<const PopupSelection&, const PopupSelectionBinding&, ecs::Changed<PopupSelection>> changed,
    ecs::Commands commands) {
  for (auto [selection, binding] : changed) {
    // With no selection, or one beyond the labels, the label keeps its text.
    if (!selection.selected || *selection.selected >= binding.labels.size()) continue;
    ecs::EntityCommands label = commands.entity(binding.label);
    world::text::SetLabel{binding.labels[*selection.selected]}.apply(label);
  }
}

void project_dropdown_rows(
    ecs::Query<ecs::Entity, const AnchoredMenuProjectionConfig&, const DropdownShape&, const AnchoredMenuState&> owners,
    ecs::Query<const AnchoredMenuRowView&, ecs::Mut<world::button::WorldButton>> rows,
    ecs::Query<ecs::Mut<ReactiveSurface>> surfaces, ecs::Res<theme::Theme> theme) {
  const MenuLook look = menu_look(*theme);
  const sp::Color clear = with_alpha(look.normal_text, 0.0F);
  for (auto [owner, config, shape, state] : owners) {
    // Undoes the squared corners that place_visible_menus gives the trigger while the dropdown is
    // open.
    if (!state.open) write_corners(surfaces, shape.surface, corners_of(shape.radii));
    for (auto [view, button] : rows) {
      if (view.owner != owner) continue;
      sp::Color base = clear, hover, press;
      if (config.selected_row == view.key()) {
        base = with_alpha(look.selection, look.selected_opacity);
        // Hover adds to the selected opacity and stops at 1: 0.3 on top of 0.8 gives 1, not 1.1.
        hover = with_alpha(look.selection, std::min(look.hover_opacity + look.selected_opacity, 1.0F));
        press = with_alpha(look.selection, std::min(look.press_opacity + look.selected_opacity, 1.0F));
      } else {
        hover = with_alpha(look.normal_text, look.hover_opacity);
        press = with_alpha(look.normal_text, look.press_opacity);
      }
      const world::button::WorldButton& b = button.get();
      if (!(b.idle_color == base && b.hovered_color == hover && b.pressed_color == press && b.disabled_color == clear)) {
        world::button::WorldButton& m = button.get_mut();
        m.idle_color = base;
        m.hovered_color = hover;
        m.pressed_color = press;
        m.disabled_color = clear;
      }
    }
  }
}

void place_visible_menus(
    ecs::Query<ecs::Entity, const AnchoredMenuState&, const AnchoredMenuParts&, const AnchoredMenuProjectionConfig&,
               ecs::Opt<const DropdownShape&>>
        owners,
    ecs::Query<ecs::Entity, const AnchoredMenuLayer&, const AnchoredMenuLayerView&, ecs::Has<DropdownMenuLayer>> layers,
    ecs::Query<ecs::Entity, const AnchoredMenuRowView&> rows,
    ecs::Query<const world::overlay::SurfaceOverlay&> overlays, ecs::Query<const world::surface::Surface&> surfaces,
    NodeGeometry nodes, ecs::Query<const ecs::ChildOf&> parents, ecs::Query<ecs::Mut<sp::Transform>> transforms,
    ecs::Query<ecs::Mut<world::ui_layout::flow::UiFlow>> flows, ecs::Query<ecs::Mut<sp::Visibility>> visibility,
    ecs::Query<ecs::Mut<ReactiveSurface>> decorated, ecs::Commands commands) {
  auto row_entity = [&](const MenuRowKey& key) -> std::optional<ecs::Entity> {
    for (auto [e, view] : rows) {
      if (view.key() == key) return e;
    }
    return std::nullopt;
  };
  auto rect_of = [&](ecs::Entity e, const MenuSurfaceFrame& f) -> std::optional<MenuRect> {
    const auto node = nodes.get(e);
    if (!node) return std::nullopt;
    const auto& [size, global] = *node;
    return project_node_rect(size, global, f);
  };
  for (auto [owner, state, parts, config, shape] : owners) {
    // The overlay root joins the surface its owner lies on, so that it is
    // laid out over the whole surface. The layout notices a changed flow,
    // not a new parent: the root's flow is marked too.
    if (const auto overlay = overlays.get(parts.root)) {
      const auto link = parents.get(parts.root);
      if (!link || link->parent != overlay->surface) {
        commands.entity(parts.root).insert(ecs::ChildOf(overlay->surface)).queue([](ecs::World& w, ecs::Entity root) {
          if (ecs::Mut<world::ui_layout::flow::UiFlow> flow = w.get_mut<world::ui_layout::flow::UiFlow>(root)) {
            flow.set_changed();
          }
        });
        // The root's geometry is out of date until the layout has run with the new parent, so this
        // menu waits for a later pass.
        continue;
      }
    }
    if (!state.open || !state.trigger) continue;
    const std::optional<MenuSurfaceFrame> frame = surface_frame(parts.root, overlays, surfaces, nodes);
    if (!frame) continue;
    for (auto [layer, model, view, drawer] : layers) {
      if (model.owner != owner || view.owner != owner || !open_layer_depth(state, model)) continue;
      // a: the anchor and the placement code.
      ecs::Entity anchor = *state.trigger;
      uint32_t code = config.placement;
      uint32_t payload = config.payload;
      if (view.parent_row) {
        // A submenu is anchored to the row that opens it; the trigger stands in if that row no
        // longer exists.
        anchor = row_entity(*view.parent_row).value_or(*state.trigger);
        code = PLACE_SUBMENU;
        payload = 0;
      } else if (config.placement <= PLACE_OVER_ANCHOR) {
        // Codes up to PLACE_OVER_ANCHOR are decided anew here: automatic, unless this layer holds
        // the selected row and both can be measured.
        code = PLACE_AUTOMATIC;
        payload = 0;
        if (config.selected_row && config.selected_row->layer == layer) {
          const auto selected = row_entity(*config.selected_row);
          const auto row_rect = selected ? rect_of(*selected, *frame) : std::nullopt;
          const auto layer_rect = rect_of(layer, *frame);
          if (row_rect && layer_rect) {
            code = PLACE_OVER_ANCHOR;
            // The payload carries the float's bits: the distance from the layer's top to the
            // selected row's middle. A row from 130 to 150 in a layer starting at 100 gives 40,
            // and an over-anchor placement puts the layer's top 40 above the trigger's middle
            // before clamping, so the row lies over the trigger. Where the layer stands now
            // cancels out.
            payload = std::bit_cast<uint32_t>((row_rect->top + row_rect->bottom) / 2.0F - layer_rect->top);
          }
        }
      }
      // b: the layer's size in logical pixels.
      const auto node = nodes.get(layer);
      if (!node) continue;
      const float w = std::get<0>(*node).width / frame->scale;
      const float h = std::get<0>(*node).height / frame->scale;
      if (!finite_positive(w) || !finite_positive(h)) continue;
      // c: the anchor's box.
      const std::optional<MenuRect> a = rect_of(anchor, *frame);
      if (!a) continue;
      // d: a dropdown drawer takes its trigger's width first.
      if (drawer && std::fabs(w - (a->right - a->left)) > 0.5F) {
        // Half a pixel of tolerance keeps rounding from asking for a new width over and over.
        if (auto flow = flows.get(layer)) {
          const auto want = world::ui_layout::flow::FlowLength::px(a->right - a->left);
          if (!(flow->get().width == want)) flow->get_mut().width = want;
        }
        // The new width takes effect in a later layout, so the menu goes back to hidden and its
        // two ready passes start again.
        set_visible(visibility, parts.root, false);
        commands.entity(owner).insert(PendingMenuPreparation{false});
        continue;
      }
      // e: the placement.
      const PlacedMenu placed = place_menu({placement_kind(code, payload), a->left, a->top, a->right, a->bottom, w, h,
                                            frame->viewport_width, frame->viewport_height,
                                            static_cast<uint8_t>(config.right_to_left ? 1 : 0)});
      // f: the drawer joins its trigger with square corners where they meet.
      if (drawer && shape) {
        // A drawer above its trigger keeps its top corners and the trigger its bottom ones; below,
        // it is the other way round.
        const Corners t = corners_of(shape->radii);
        const sp::Vec4 zero{0, 0, 0, 0};
        const bool above = placed.side == MenuSide::Above;
        write_corners(decorated, shape->surface, above ? Corners{zero, t.bottom} : Corners{t.top, zero});
        write_corners(decorated, layer, above ? Corners{t.top, zero} : Corners{zero, t.bottom});
      }
      // g: the layer's centre, in its parent's frame.
      const sp::Vec3 local{(placed.x + w / 2.0F - frame->viewport_width / 2.0F) * frame->scale,
                           (frame->viewport_height / 2.0F - (placed.y + h / 2.0F)) * frame->scale, 0.0F};
      // local reverses the mapping in project_node_rect for the layer's centre. With a view 800
      // wide and scale 0.01, a layer at x = 100 and 200 wide has its centre at 200 px, so local.x
      // = -2.
      sp::Vec3 point = frame->transform.transform_point(local);
      if (const auto link = parents.get(layer)) {
        const auto parent = nodes.get(link->parent);
        if (!parent) continue;
        // Translation is relative to the parent, so the point goes back through the parent's
        // inverse. A parent scaled to zero has no inverse and can yield non-finite terms; the
        // layer then keeps its old place.
        const sp::Affine3 inv = std::get<1>(*parent).affine.inverse();
        const sp::Mat3& m = inv.matrix;
        const float terms[] = {m.x_axis.x, m.x_axis.y, m.x_axis.z, m.y_axis.x, m.y_axis.y,
                               m.y_axis.z, m.z_axis.x, m.z_axis.y, m.z_axis.z};
        if (!std::all_of(std::begin(terms), std::end(terms), [](float v) { return std::isfinite(v); })) continue;
        point = inv.transform_point(point);
      }
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
      if (auto t = transforms.get(layer)) {
        const sp::Vec3 now = t->get().translation;
        // z is left alone, and equal values aren't written, so a menu at rest doesn't mark its
        // transform.
        if (now.x != point.x || now.y != point.y) {
          sp::Transform& m = t->get_mut();
          m.translation.x = point.x;
          m.translation.y = point.y;
        }
      }
    }
  }
}

// A menu is shown on the second ready pass in a row. The first sets ready_seen and asks for
// another frame, which gives placement a further pass with the measured sizes; losing readiness in
// between starts the count again.
void reveal_prepared_menus(
    ecs::Query<ecs::Entity, const AnchoredMenuState&, const AnchoredMenuParts&, ecs::Mut<PendingMenuPreparation>> owners,
    ecs::Query<const AnchoredMenuLayer&> layers, ecs::Query<const world::overlay::SurfaceOverlay&> overlays,
    ecs::Query<const world::surface::Surface&> surfaces, NodeGeometry nodes,
    ecs::Query<ecs::Mut<sp::Visibility>> visibility, ecs::Option<ecs::ResMut<Pacer>> pacer, ecs::Commands commands) {
  bool wake = false;
  auto sized = [&](ecs::Entity e) {
    const auto node = nodes.get(e);
    return node && finite_positive(std::get<0>(*node).width) && finite_positive(std::get<0>(*node).height);
  };
  for (auto [owner, state, parts, pending] : owners) {
    if (!state.open) {
      commands.entity(owner).remove<PendingMenuPreparation>();
      continue;
    }
    bool ready = surface_frame(parts.root, overlays, surfaces, nodes).has_value() && state.trigger &&
                 sized(*state.trigger);
    for (size_t i = 0; ready && i < parts.layers.size(); ++i) {
      const auto layer = layers.get(parts.layers[i]);
      // Closed submenu layers don't hold up the reveal.
      if (layer && open_layer_depth(state, *layer) && !sized(parts.layers[i])) ready = false;
    }
    if (!ready) {
      if (pending.get().ready_seen) pending.get_mut().ready_seen = false;
    } else if (!pending.get().ready_seen) {
      pending.get_mut().ready_seen = true;
      wake = true;
    } else {
      set_visible(visibility, parts.root, true);
      commands.entity(owner).remove<PendingMenuPreparation>();
    }
  }
  if (!pacer) return;
  // Without input there might be no next frame to reveal the menu in, so a minimal wait is
  // requested. It is removed again on a pass where no menu has just become ready.
  if (wake) {
    (*pacer)->set<PendingMenuReveal>(event_loop_bridge::config::WaitDuration::from_nanos(REVEAL_WAKE_NS));
  } else if ((*pacer).get().contains<PendingMenuReveal>()) {
    (*pacer)->remove<PendingMenuReveal>();
  }
}

}  // namespace vorla_framework::widgets::menu::anchored
