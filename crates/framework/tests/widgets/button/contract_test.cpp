// The button contract: gestures on hit targets become button events.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/expect_panic.hpp"
#include "base/testing/log_capture.hpp"
#include "button_scene.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::widgets::button {
namespace {

using testing::ButtonScene;
using testing::Heard;
using Heards = std::vector<Heard>;

// Each row gets its own scene and taps a child that carries the action components, while the
// components name the parent as target. The order of the expected events counts: with both
// actions, activated must come before toggled.
TEST(ButtonContract, TapForwardingTable) {
  struct Row {
    const char* name;
    bool action, toggle, disabled, loading, checked;
    std::vector<std::string> events;
    bool checked_after;
  } rows[] = {
      {"action: activated", true, false, false, false, false, {"activated"}, false},
      {"disabled: nothing, checked kept", true, true, true, false, true, {}, true},
      {"loading: no activation, but it toggles", true, true, false, true, false, {"toggled"}, true},
      {"both actions: both events", true, true, false, false, false, {"activated", "toggled"}, true},
      {"checked toggle unchecks", false, true, false, false, true, {"toggled"}, false},
      {"no action component: nothing", false, false, false, false, false, {}, false},
  };
  for (const Row& r : rows) {
    ButtonScene s;
    ecs::World& w = s.world();
    const ecs::Entity root = w.spawn();
    const ecs::Entity part = w.spawn(ecs::ChildOf(root));
    if (r.action) w.insert(part, ButtonAction{root});
    if (r.toggle) w.insert(part, ToggleAction{root});
    if (r.disabled) w.insert(part, sp::InteractionDisabled{});
    if (r.loading) w.insert(part, ButtonLoading{});
    if (r.checked) w.insert(part, sp::Checked{});
    s.raise<gesture::Tapped>(part);
    std::vector<std::string> names;
    for (const Heard& h : s.heard()) {
      names.push_back(h.event);
      EXPECT_EQ(h.entity, root) << r.name << ": raised on the action's target";
      EXPECT_EQ(h.source, part) << r.name;
      // The event reports the state after the toggle. In the loading row the part starts without
      // Checked, so the event must carry true and the part must end up with the component.
      if (h.event == "toggled") {
        EXPECT_EQ(h.checked, r.checked_after) << r.name;
      }
    }
    EXPECT_EQ(names, r.events) << r.name;
    EXPECT_EQ(w.has<sp::Checked>(part), r.checked_after) << r.name;
  }
}

// Counts activations that reach an observer bound to the part itself. It is a resource of its own
// because the scene's journal also hears events raised on other entities.
struct PartLog {
  int count = 0;
};
void on_part(ecs::On<ButtonActivated>, ecs::ResMut<PartLog> log) { ++log->count; }

TEST(ButtonContract, EventsGoToTheTargetNotThePart) {
  ButtonScene s;
  ecs::World& w = s.world();
  s.app.init_resource<PartLog>();
  const ecs::Entity root = w.spawn();
  const ecs::Entity part = w.spawn(ButtonAction{root});
  // The entity observer is attached through a command queue, so the queue has to be applied before
  // the tap; otherwise the count would stay at zero without proving anything.
  ecs::CommandQueue q;
  ecs::Commands c(q, w);
  c.entity(part).observe<&on_part>();
  q.apply(w);
  {
    // The capture lives only for this block, so the single debug line must come from the tap and
    // not from the setup. rfind with position 0 returns 0 only when the line starts with the given
    // text.
    base::testing::LogCapture log({"vorla::input"}, base::log::Level::debug);
    s.raise<gesture::Tapped>(part);
    ASSERT_EQ(log.at("debug").size(), 1u);
    EXPECT_EQ(log.at("debug")[0].rfind("button tap activated", 0), 0u);
  }
  EXPECT_EQ(s.heard(), (Heards{{"activated", root, part}}));
  EXPECT_EQ(w.resource<PartLog>().count, 0);
}

TEST(ButtonContract, LongPressForwarding) {
  ButtonScene s;
  ecs::World& w = s.world();
  const ecs::Entity target = w.spawn();
  const ecs::Entity part = w.spawn(ButtonLongPressAction{target});
  s.raise<gesture::LongPressed>(part);
  EXPECT_EQ(s.heard(), (Heards{{"long pressed", target, part}}));
  // Loading and disabled are tried one at a time, with loading removed before disabled is added,
  // so each must block the long press alone. Every heard call also empties the journal for the
  // next step.
  w.insert(part, ButtonLoading{});
  s.raise<gesture::LongPressed>(part);
  EXPECT_TRUE(s.heard().empty());
  w.remove<ButtonLoading>(part);
  w.insert(part, sp::InteractionDisabled{});
  s.raise<gesture::LongPressed>(part);
  EXPECT_TRUE(s.heard().empty());
}

TEST(ButtonPluginFinish, NamesTheFirstMissingPlugin) {
  {
    ecs::App app;
    app.add_plugins(ButtonPlugin{});
    QUON_EXPECT_PANIC(app.finish(), "ButtonPlugin requires CorePlugin");
  }
  // Each row has every plugin before the missing one.
  const char* order[] = {"WorldButtonPlugin", "SpinnerPlugin", "PaintPlugin", "ThemePlugin", "GesturePlugin"};
  // missing is the index in order of the plugin left out. At 0 no widget plugins are added; at 2
  // the scene is built with false, and the spinner is present but paint is not; at 4 the theme is
  // added and only the gesture plugin is lacking. finish is called directly on a plugin that was
  // never added to the app, so the check runs against exactly this set.
  for (size_t missing = 0; missing < 5; ++missing) {
    world::testing::SceneApp s(missing != 2);
    if (missing > 0) {
      s.app.add_plugins(sp::HeadlessWidgetsPlugin{})
          .add_plugins(world::interaction::InteractionPlugin{})
          .add_plugins(world::button::WorldButtonPlugin{});
    }
    if (missing > 1) s.app.add_plugins(spinner::SpinnerPlugin{});
    if (missing > 3) s.app.add_plugins(theme::ThemePlugin{});
    ButtonPlugin plugin;
    QUON_EXPECT_PANIC(plugin.finish(s.app), std::string("ButtonPlugin requires ") + order[missing]);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::button
