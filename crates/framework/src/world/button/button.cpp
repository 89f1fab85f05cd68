/*
 * Gives an entity button behaviour and keeps its look in step with its state. `AttachWorldButton`
 * puts on the components, `project_button_state` carries later changes of the button over to them,
 * and `present_buttons` paints the colour, shadows and border for the current interaction. Focus
 * rings are added last, as one extra shadow. An activation passes through `activate_button`, which
 * sends `ButtonActivated` to the button's target. Most writes are preceded by a comparison, so
 * that settled buttons do not count as changed.
 */
#include "vorla_framework/world/button/button.hpp"

#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/paint/paint.hpp"

namespace vorla_framework::world::button {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
using widgets::button::ButtonAction;
using widgets::button::ButtonActivated;
using widgets::button::ButtonLoading;

namespace {

cursor::HoverCursor pointing_hand() { return cursor::HoverCursor{sp::CursorIcon{sp::SystemCursorIcon::Pointer}}; }

// A button without a target acts on itself.
ecs::Entity action_target(const WorldButton& button, ecs::Entity self) { return button.target.value_or(self); }

// Exact comparison where a NaN never equals anything.
bool same_float(float a, float b) { return a == b; }

// Order counts, as the lists are compared entry by entry. A NaN makes two otherwise identical
// lists differ, and the shadows are then written again.
bool same_shadows(const std::vector<ReactiveShadow>& a, const std::vector<ReactiveShadow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const ReactiveShadow& x = a[i];
    const ReactiveShadow& y = b[i];
    if (!same_float(x.offset.x, y.offset.x) || !same_float(x.offset.y, y.offset.y) || !same_float(x.blur, y.blur) ||
        !same_float(x.spread, y.spread) || !(x.color == y.color) || x.inset != y.inset) {
      return false;
    }
  }
  return true;
}

bool same_border(const ReactiveBorder& a, const ReactiveBorder& b) {
  return same_float(a.top, b.top) && same_float(a.right, b.right) && same_float(a.bottom, b.bottom) &&
         same_float(a.left, b.left) && a.paint == b.paint;
}

// The order of the tests sets the priority: disabled wins over pressed, and pressed over hovered,
// as a pressed button is usually hovered too.
Color state_color(const WorldButton& button, const interaction::InteractionState& state) {
  if (button.disabled) return button.disabled_color;
  if (state.pressed) return button.pressed_color;
  if (state.hovered) return button.hovered_color;
  return button.idle_color;
}

}  // namespace

// Owns only the first fill and leaves the layers after it alone. Returns whether anything changed,
// which callers use to decide if the surface must be written.
bool set_decoration_color(std::vector<ReactivePaint>& fills, Color color) {
  const ReactivePaint layer = rs::paint::Solid{rs::ReactiveColor{color.r, color.g, color.b, color.a}};
  if (fills.empty()) {
    fills.push_back(layer);
    return true;
  }
  if (fills.front() == layer) return false;
  fills.front() = layer;
  return true;
}

void AttachWorldButton::apply(ecs::World& world, ecs::Entity entity) const {
  // The command runs after it was queued, and the entity may be gone by then.
  if (!world.contains(entity)) return;
  const Color initial = button.disabled ? button.disabled_color : button.idle_color;
  if (button.paints_surface && world.get<ReactiveSurface>(entity)) {
    // Edits a copy, so the surface is opened for writing only if the colour differs.
    std::vector<ReactivePaint> fills = world.get<ReactiveSurface>(entity)->fills;
    if (set_decoration_color(fills, initial)) world.get_mut<ReactiveSurface>(entity)->fills = std::move(fills);
  }
  // A disabled button cannot be hovered but still blocks what lies below it, so a click does not
  // fall through to another widget.
  world.insert(entity, button, ButtonAction{action_target(button, entity)}, sp::Pickable{true, !button.disabled});
  // This only adds the parts for the current state; taking off those of an earlier state is the
  // work of `project_button_state`.
  if (button.disabled) {
    world.insert(entity, sp::InteractionDisabled{});
  } else {
    world.insert(entity, pointing_hand());
    if (button.focusable) world.insert(entity, sp::TabIndex{0});
  }
  if (const auto* node = world.get<sp::AccessibilityNode>(entity)) {
    if (node->disabled != button.disabled || node->label != button.label) {
      auto edit = world.get_mut<sp::AccessibilityNode>(entity);
      edit->disabled = button.disabled;
      edit->label = button.label;
    }
  }
}

void attach_world_button(ecs::Commands& commands, ecs::Entity entity, WorldButton button) {
  commands.queue([cmd = AttachWorldButton{std::move(button)}, entity](ecs::World& w) { cmd.apply(w, entity); },
                 "AttachWorldButton");
}

// Brings the companion components in line with the button. Each one is inserted or removed only if
// its presence is wrong, so running it twice on the same state queues nothing the second time.
void project_button_state(ecs::Commands commands, ChangedButtons buttons) {
  buttons.for_each([&](ecs::Entity e, const WorldButton& button, const auto& action, auto picking, auto node,
                       bool disabled_marker, bool tab_stop, const auto& hover_cursor) {
    auto entity = commands.entity(e);
    if (button.disabled) {
      if (!disabled_marker) entity.insert(sp::InteractionDisabled{});
      if (tab_stop) entity.remove<sp::TabIndex>();
      if (hover_cursor) entity.remove<cursor::HoverCursor>();
    } else {
      if (disabled_marker) entity.remove<sp::InteractionDisabled>();
      // A different cursor on an enabled button is replaced by the pointing hand.
      if (!hover_cursor || !(*hover_cursor == pointing_hand())) entity.insert(pointing_hand());
      if (button.focusable && !tab_stop) entity.insert(sp::TabIndex{0});
      if (!button.focusable && tab_stop) entity.remove<sp::TabIndex>();
    }
    const ecs::Entity target = action_target(button, e);
    // Also covers a retargeted button: the stored action is replaced as soon as its target
    // differs.
    if (!action || action->target != target) entity.insert(ButtonAction{target});
    if (picking) {
      const sp::Pickable wanted{true, !button.disabled};
      const sp::Pickable& now = picking->get();
      if (now.should_block_lower != wanted.should_block_lower || now.is_hoverable != wanted.is_hoverable) {
        picking->get_mut() = wanted;
      }
    }
    if (node) {
      if (node->get().disabled != button.disabled) node->get_mut().disabled = button.disabled;
      if (node->get().label != button.label) node->get_mut().label = button.label;
    }
  });
}

void present_buttons(PresentedButtons buttons) {
  buttons.for_each([](const WorldButton& button, ecs::Mut<interaction::InteractionState> state,
                      ecs::Mut<ReactiveSurface> surface, const auto& decoration) {
    // Clears a hover or press left from before the button was disabled, so it does not reappear on
    // enabling.
    if (button.disabled && (state.get().hovered || state.get().pressed)) *state = interaction::InteractionState{};
    const Color color = state_color(button, state.get());
    // Leaves shadows and border alone as well, as they belong to whoever paints the surface.
    if (!button.paints_surface) return;
    std::vector<ReactivePaint> fills = surface.get().fills;
    if (set_decoration_color(fills, color)) surface->fills = std::move(fills);
    if (!decoration) return;
    const auto& shadows = button.disabled ? decoration->disabled_shadows : decoration->shadows;
    const auto& border = button.disabled ? decoration->disabled_border : decoration->border;
    if (!same_shadows(surface.get().shadows, shadows)) surface->shadows = shadows;
    if (!same_border(surface.get().border, border)) surface->border = border;
  });
}

void present_focus_rings(ecs::Option<ecs::Res<sp::InputFocus>> focus, ecs::Option<ecs::Res<sp::InputFocusVisible>> visible,
                         RingedButtons buttons) {
  std::optional<ecs::Entity> ringed;
  // Stays empty if either resource is missing or focus is not to be shown, and then each ring
  // still present is taken off.
  if (focus && visible && (*visible)->visible) ringed = (*focus)->focus;
  buttons.for_each([&](ecs::Entity e, const FocusRing& ring, ecs::Mut<ReactiveSurface> surface) {
    const std::vector<ReactiveShadow>& now = surface.get().shadows;
    const bool wanted = ringed && *ringed == ring.of.value_or(e);
    // A ring counts as shown only as the last shadow, so anything appended after it would hide it
    // from this test.
    const bool shown = !now.empty() && now.back() == ring.ring;
    if (wanted == shown) return;
    if (wanted) {
      // With shadows [A] the focused button gets [A, ring], and `pop_back` returns it to [A] when
      // focus leaves.
      surface->shadows.push_back(ring.ring);
    } else {
      surface->shadows.pop_back();
    }
  });
}

void activate_button(ecs::On<sp::Activate> event,
                     ecs::Query<const WorldButton&, const ButtonAction&, ecs::Has<ButtonLoading>> buttons,
                     ecs::Commands commands) {
  const auto item = buttons.get(event.entity());
  if (!item) return;
  const auto& [button, action, loading] = *item;
  // Activations that arrive while the button is loading or disabled are dropped.
  if (loading || button.disabled) return;
  ButtonActivated activated;
  // The event is aimed at the target, while `source` names the button that was activated.
  activated.target = action.target;
  activated.entity = action.target;
  activated.source = event.entity();
  commands.trigger(activated);
}

void WorldButtonPlugin::build(ecs::App& app) {
  app.add_observer<&activate_button>();
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&project_button_state>(), ecs::system<&present_buttons>())
                                   .in_set(WorldButtonSystems::Present));
  // Must follow the presentation: `present_buttons` sees [A, ring] as different from a decoration
  // of [A] and writes [A] back, and this system then adds the ring again.
  app.add_systems(ecs::Update, ecs::system<&present_focus_rings>().after(WorldButtonSystems::Present));
}

void WorldButtonPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("WorldButtonPlugin requires CorePlugin");
  // The `Activate` event and the interaction state come from outside this code, so the plugins it
  // builds on are demanded by name at startup.
  if (!app.is_plugin_added<sp::HeadlessWidgetsPlugin>()) {
    base::fatal("WorldButtonPlugin requires the engine's headless widgets plugin (ecs::std_plugins::HeadlessWidgetsPlugin)");
  }
  if (!app.is_plugin_added<paint::PaintPlugin>()) base::fatal("WorldButtonPlugin requires PaintPlugin");
  if (!app.is_plugin_added<interaction::InteractionPlugin>()) {
    base::fatal("WorldButtonPlugin requires world::InteractionPlugin");
  }
}

}  // namespace vorla_framework::world::button
