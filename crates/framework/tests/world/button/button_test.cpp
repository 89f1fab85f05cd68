// World buttons: attaching through a native panel, the state projection and
// presentation across hover, press and disabling, activation, and the
// plugin's finish checks.

#include "vorla_framework/world/button/button.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::world::button {
namespace {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
using interaction::InteractionState;
using widgets::button::ButtonAction;
using widgets::button::ButtonActivated;
using widgets::button::ButtonLoading;

// Four different greys, so that a painted fill tells which state was presented.
constexpr Color IDLE{0.1F, 0.1F, 0.1F, 1.0F};
constexpr Color HOVERED{0.2F, 0.2F, 0.2F, 1.0F};
constexpr Color PRESSED{0.3F, 0.3F, 0.3F, 1.0F};
constexpr Color DISABLED{0.4F, 0.4F, 0.4F, 1.0F};

rs::ReactivePaint solid(Color c) { return rs::paint::Solid{rs::ReactiveColor{c.r, c.g, c.b, c.a}}; }

WorldButton plain_button() {
  WorldButton b;
  b.label = "Call";
  b.idle_color = IDLE;
  b.hovered_color = HOVERED;
  b.pressed_color = PRESSED;
  b.disabled_color = DISABLED;
  b.focusable = true;
  return b;
}

// Filled by the observer below and emptied by the activation test between triggers.
struct Activations {
  std::vector<std::pair<ecs::Entity, ecs::Entity>> seen;  // (entity, source)
};
void note_activation(ecs::On<ButtonActivated> ev, ecs::ResMut<Activations> log) {
  log->seen.emplace_back(ev->entity, ev->source);
}

class WorldButtons : public ::testing::Test {
 protected:
  testing::SceneApp s;
  ecs::Entity button;
  // A second layer under test: the button may repaint only the first fill, so this one must come
  // through every state unchanged.
  const rs::ReactivePaint pattern = rs::paint::Image{};

  WorldButtons() {
    s.app.add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(interaction::InteractionPlugin{})
        .add_plugins(WorldButtonPlugin{});
    s.app.init_resource<Activations>();
    s.app.add_observer<&note_activation>();
    // The first layer starts with a default colour instead of IDLE, so finding IDLE there proves
    // that the button painted it.
    button = spawn(plain_button(), {solid(Color{}), pattern});
    // Added by hand so that the presentation has a node into which it can write the label and the
    // disabled flag.
    s.world().insert(button, sp::AccessibilityNode{});
  }

  ecs::Entity spawn(WorldButton b, std::vector<rs::ReactivePaint> fills) {
    // The button and the fills are captured by reference and moved from, so this lambda is good
    // for one run only.
    return s.with_commands([&](ecs::Commands& c) {
      auto panel = panel::new_panel().set_width(40.0F).set_height(20.0F).set_button(std::move(b));
      panel.surface.fills = std::move(fills);
      return std::move(panel).spawn(c);
    });
  }
  // Writes the interaction state directly in place of a real pointer; the next update presents it.
  void set_state(bool hovered, bool pressed) { s.edit<InteractionState>(button) = {hovered, pressed}; }
  const std::vector<rs::ReactivePaint>& fills() { return s.get<rs::ReactiveSurface>(button).fills; }
  // The argument serves only to name the component type; its value is not looked at.
  bool has(auto tag) { return s.world().get<decltype(tag)>(button) != nullptr; }
};

TEST_F(WorldButtons, AttachedThroughAPanelWithItsEngineState) {
  // The initial colour is painted when the command applies, before any update.
  EXPECT_EQ(fills(), (std::vector<rs::ReactivePaint>{solid(IDLE), pattern}));
  s.update();
  // A button without a target of its own acts on itself.
  EXPECT_EQ(s.get<ButtonAction>(button).target, button);
  EXPECT_TRUE(s.get<sp::Pickable>(button).should_block_lower);
  EXPECT_TRUE(s.get<sp::Pickable>(button).is_hoverable);
  EXPECT_TRUE(has(sp::TabIndex{}));
  EXPECT_TRUE(has(sp::Button{}));
  EXPECT_EQ(s.get<cursor::HoverCursor>(button).icon, sp::CursorIcon{sp::SystemCursorIcon::Pointer});
  EXPECT_EQ(s.get<sp::AccessibilityNode>(button).label, std::optional<std::string>("Call"));
}

TEST_F(WorldButtons, FillFollowsThePointerStateAndKeepsLaterLayers) {
  s.update();
  struct Step {
    bool hovered, pressed;
    Color fill;
  };
  // While pressed the pointer is also over the button, so the second step shows that pressed wins
  // over hovered. The last two steps check that each state is left again.
  for (const Step& step : {Step{true, false, HOVERED}, Step{true, true, PRESSED}, Step{true, false, HOVERED},
                           Step{false, false, IDLE}}) {
    set_state(step.hovered, step.pressed);
    s.update();
    EXPECT_EQ(fills(), (std::vector<rs::ReactivePaint>{solid(step.fill), pattern}));
  }
}

TEST_F(WorldButtons, AnUnchangedColourWritesNothing) {
  // Makes hovering paint the colour that is already there, so the state changes and the fill does
  // not.
  s.edit<WorldButton>(button).hovered_color = IDLE;
  s.update();
  // Taken after the update that handled the edit, so only a write caused by the hover could move
  // it.
  const ecs::Tick before = s.changed_at<rs::ReactiveSurface>(button);
  set_state(true, false);
  s.update();
  EXPECT_EQ(s.changed_at<rs::ReactiveSurface>(button), before);
}

TEST_F(WorldButtons, DisablingDropsHoverCursorTabStopAndDecoration) {
  WorldButtonDecoration decoration;
  decoration.shadows = {rs::ReactiveShadow{{0, 2}, 4, 0, {0, 0, 0, 0.5F}, 0}};
  decoration.disabled_border = rs::ReactiveBorder{solid(DISABLED), 1, 1, 1, 1};
  s.world().insert(button, decoration);
  // Hovered and pressed before it is disabled, so that the cleared state checked further down is a
  // real change.
  set_state(true, true);
  s.update();
  EXPECT_EQ(s.get<rs::ReactiveSurface>(button).shadows, decoration.shadows);

  s.edit<WorldButton>(button).disabled = true;
  s.update();
  EXPECT_EQ(fills().front(), solid(DISABLED));
  // Disabling clears the state itself, although nothing moved or released the pointer.
  EXPECT_EQ(s.get<InteractionState>(button), (InteractionState{false, false}));
  EXPECT_FALSE(has(cursor::HoverCursor{}));
  EXPECT_FALSE(has(sp::TabIndex{}));
  EXPECT_TRUE(has(sp::InteractionDisabled{}));
  EXPECT_FALSE(s.get<sp::Pickable>(button).is_hoverable);
  EXPECT_TRUE(s.get<sp::AccessibilityNode>(button).disabled);
  // The shadows belong to the enabled look only; the border comes from the decoration's disabled
  // variant.
  EXPECT_TRUE(s.get<rs::ReactiveSurface>(button).shadows.empty());
  EXPECT_EQ(s.get<rs::ReactiveSurface>(button).border, decoration.disabled_border);

  // Presented once: an idle disabled button is not written again.
  const ecs::Tick state_at = s.changed_at<InteractionState>(button);
  s.update();
  // The state is cleared only when there is something to clear; writing it on every update would
  // mark it as changed each time.
  EXPECT_EQ(s.changed_at<InteractionState>(button), state_at);

  s.edit<WorldButton>(button).disabled = false;
  s.update();
  // The button returns to idle and not to pressed, because disabling has wiped the earlier pointer
  // state.
  EXPECT_EQ(fills().front(), solid(IDLE));
  EXPECT_TRUE(has(cursor::HoverCursor{}));
  EXPECT_TRUE(has(sp::TabIndex{}));
  EXPECT_FALSE(has(sp::InteractionDisabled{}));
  EXPECT_FALSE(s.get<sp::AccessibilityNode>(button).disabled);
}

// The ring follows the visible keyboard focus, after the button's own
// shadows, and survives the presentation rewriting them on a hover.
TEST_F(WorldButtons, FocusRingShowsWhileTheFocusIsOnTheButtonAndShown) {
  WorldButtonDecoration decoration;
  decoration.shadows = {rs::ReactiveShadow{{0, 2}, 4, 0, {0, 0, 0, 0.5F}, 0}};
  const rs::ReactiveShadow ring{{0, 0}, 0, 2, {0.9F, 0.9F, 0.9F, 1}, 1};
  s.world().insert(button, decoration, FocusRing{ring});
  // Has no FocusRing of its own; it only gives the focus somewhere else to go.
  const ecs::Entity other = spawn(plain_button(), {solid(Color{})});
  // set_focus writes to both resources, so they have to exist before its first call.
  s.world().init_resource<sp::InputFocus>();
  s.world().init_resource<sp::InputFocusVisible>();
  const auto set_focus = [&](std::optional<ecs::Entity> at, bool visible) {
    s.world().resource_mut<sp::InputFocus>()->focus = at;
    s.world().resource_mut<sp::InputFocusVisible>()->visible = visible;
  };
  const auto shadows = [&] { return s.get<rs::ReactiveSurface>(button).shadows; };
  set_state(true, false);
  s.update();
  const std::vector<rs::ReactiveShadow> with_ring{decoration.shadows[0], ring};
  struct Step {
    std::optional<ecs::Entity> focus;
    bool visible, hovered;
    bool ringed;
  };
  // The ring needs both the focus on this button and a visible focus. Going from step 1 to 2
  // changes only the hover, so the shadows are presented again and the ring must stay. Step 3
  // hides the focus without moving it, step 4 shows it again, and the last two move it away or
  // clear it while it is still marked visible.
  for (const Step& step : {Step{button, true, false, true}, Step{button, true, true, true},
                           Step{button, false, true, false}, Step{button, true, false, true},
                           Step{other, true, false, false}, Step{std::nullopt, true, false, false}}) {
    set_focus(step.focus, step.visible);
    set_state(step.hovered, false);
    s.update();
    EXPECT_EQ(shadows(), step.ringed ? with_ring : decoration.shadows)
        << "visible " << step.visible << " hovered " << step.hovered;
  }
  // Settled: another update writes nothing.
  const ecs::Tick before = s.changed_at<rs::ReactiveSurface>(button);
  s.update();
  EXPECT_EQ(s.changed_at<rs::ReactiveSurface>(button), before);
}

TEST_F(WorldButtons, ActivationRaisesButtonActivatedOnTheTarget) {
  s.update();
  // Triggers one activation, flushes so that deferred work is done, and returns only what that
  // activation logged.
  const auto activate = [&] {
    sp::Activate a;
    a.target = button;
    s.world().trigger(a);
    s.world().flush();
    auto seen = std::move(s.world().resource_mut<Activations>().get_mut().seen);
    // A moved-from vector has no guaranteed content, so it is cleared to keep these entries out of
    // the next result.
    s.world().resource_mut<Activations>().get_mut().seen.clear();
    return seen;
  };
  using Seen = std::vector<std::pair<ecs::Entity, ecs::Entity>>;
  EXPECT_EQ(activate(), (Seen{{button, button}}));

  const ecs::Entity screen = s.world().spawn();
  s.edit<WorldButton>(button).target = screen;
  // The update carries the new target over to ButtonAction; the event then names the screen as its
  // entity and the button as its source.
  s.update();
  EXPECT_EQ(s.get<ButtonAction>(button).target, screen);
  EXPECT_EQ(activate(), (Seen{{screen, button}}));

  s.world().insert(button, ButtonLoading{});
  // No update runs between adding ButtonLoading and this call, so loading is checked at the moment
  // of activation.
  EXPECT_TRUE(activate().empty());
  // Removed first, so that being disabled is the only reason left for the next activation to be
  // dropped.
  s.world().remove<ButtonLoading>(button);
  s.edit<WorldButton>(button).disabled = true;
  // Here too no update has run since the edit, so the button's own flag counts and not the
  // presented state.
  EXPECT_TRUE(activate().empty());
}

TEST_F(WorldButtons, SurfaceWithoutLayersOrNotPainted) {
  // With no layer to recolour, the button adds one, so the surface ends up with a single IDLE
  // fill.
  const ecs::Entity empty = spawn(plain_button(), {});
  WorldButton quiet = plain_button();
  // Turns off painting only: the fill stays as spawned even while hovered, but the button still
  // gets its cursor.
  quiet.paints_surface = false;
  const ecs::Entity untouched = spawn(quiet, {solid(Color{})});
  s.update();
  EXPECT_EQ(s.get<rs::ReactiveSurface>(empty).fills, (std::vector<rs::ReactivePaint>{solid(IDLE)}));
  s.edit<InteractionState>(untouched).hovered = true;
  s.update();
  EXPECT_EQ(s.get<rs::ReactiveSurface>(untouched).fills, (std::vector<rs::ReactivePaint>{solid(Color{})}));
  EXPECT_TRUE(s.world().get<cursor::HoverCursor>(untouched) != nullptr);
}

TEST(WorldButtonPlugin, FinishChecksInOrder) {
  struct Case {
    std::function<void(ecs::App&)> add;
    std::string message;
  };
  const auto core = [](ecs::App& app) { app.add_plugins(plugin::core::CorePlugin{}); };
  // Each case adds what the one before it lacked, so its message names the next check in the
  // order: core, headless widgets, paint, interaction.
  const std::vector<Case> cases = {
      {[](ecs::App&) {}, "WorldButtonPlugin requires CorePlugin"},
      {core,
       "WorldButtonPlugin requires the engine's headless widgets plugin (ecs::std_plugins::HeadlessWidgetsPlugin)"},
      {[&](ecs::App& app) {
         core(app);
         app.add_plugins(sp::HeadlessWidgetsPlugin{});
       },
       "WorldButtonPlugin requires PaintPlugin"},
      {[&](ecs::App& app) {
         core(app);
         app.add_plugins(sp::HeadlessWidgetsPlugin{})
             .add_plugins(reactive_render::ReactiveRenderPlugin{})
             .add_plugins(paint::PaintPlugin{});
       },
       "WorldButtonPlugin requires world::InteractionPlugin"},
  };
  for (const Case& c : cases) {
    ecs::App app;
    c.add(app);
    app.add_plugins(WorldButtonPlugin{});
    // Building the runner finishes the plugins, so the panic comes from the constructor and no
    // update is needed.
    QUON_EXPECT_PANIC(ecs::ManualRunner runner(app), c.message);
  }
}

}  // namespace
}  // namespace vorla_framework::world::button
