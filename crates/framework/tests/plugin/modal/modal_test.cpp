/*
 * Drives the modal stack with synthetic Escape key messages and checks which entity is asked to
 * close. The fixture runs an app with the input and modal plugins, and an observer copies the
 * target of each DismissModal into a resource that the tests read back. A message takes effect
 * only at the next update, so every key event is followed by one. The last two tests need no
 * fixture: one pushes to a bare stack, the other finishes an app without input.
 */
#include "vorla_framework/plugin/modal/modal.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::plugin::modal {
namespace {

using ecs::std_plugins::ButtonState;
using ecs::std_plugins::Key;
using ecs::std_plugins::KeyboardInput;
using ecs::std_plugins::KeyCode;
using ecs::std_plugins::NamedKey;

// Records every DismissModal in order.
struct Dismissed {
  std::vector<ecs::Entity> targets;
};
void record_dismiss(ecs::On<DismissModal> ev, ecs::ResMut<Dismissed> out) { out->targets.push_back(ev->target); }

class ModalApp : public ::testing::Test {
 protected:
  ModalApp() {
    app.add_plugins(ecs::std_plugins::InputPlugin{});
    app.add_plugins(ModalPlugin{});
    app.init_resource<Dismissed>();
    app.add_observer<&record_dismiss>();
    // Constructed only once the plugins, resource and observer are in place, which is why the
    // member is optional.
    runner.emplace(app);
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  void escape(ButtonState s, bool repeat = false) {
    KeyboardInput k;
    k.key_code = KeyCode::Escape;
    k.logical_key = Key(NamedKey::Escape);
    k.state = s;
    k.repeat = repeat;
    w().resource<ecs::Messages<KeyboardInput>>().write(std::move(k));
  }
  // Presses and releases Escape over two updates; returns the dismissed
  // targets of the press.
  std::vector<ecs::Entity> press_escape() {
    w().resource<Dismissed>().targets.clear();
    escape(ButtonState::Pressed);
    runner->update();
    // Copied before the release is sent, so the result holds only what the press itself dismissed.
    auto out = w().resource<Dismissed>().targets;
    // Without the release the key would still count as held, and the next call's press would not
    // be a new one.
    escape(ButtonState::Released);
    runner->update();
    return out;
  }
  ModalStack& stack() { return w().resource<ModalStack>(); }
  ecs::Tick stack_tick() { return w().resource_mut<ModalStack>().last_changed(); }

  ecs::App app;
  // Declared after app, so it is destroyed first and never outlives the app it was built on.
  std::optional<ecs::ManualRunner> runner;
};

TEST_F(ModalApp, EmptyStackDoesNothingAndStaysUnmarked) {
  const ecs::Tick before = stack_tick();
  EXPECT_TRUE(press_escape().empty());
  EXPECT_EQ(stack_tick(), before);
}

TEST_F(ModalApp, DismissesTopOnlyThenTheNext) {
  const ecs::Entity menu = w().spawn_empty(), dialog = w().spawn_empty();
  stack().push(menu);
  stack().push(dialog);
  EXPECT_EQ(press_escape(), std::vector<ecs::Entity>{dialog});
  // Dismissal is only a request: the observer here just records it, so dialog stays on top until
  // the test removes it.
  EXPECT_EQ(stack().entries.size(), 2u);  // the owner removes its own entry
  stack().remove(dialog);
  EXPECT_EQ(press_escape(), std::vector<ecs::Entity>{menu});
}

TEST_F(ModalApp, StaleEntriesArePoppedAndMarkTheStack) {
  const ecs::Entity a = w().spawn_empty(), b = w().spawn_empty(), c = w().spawn_empty();
  stack().push(a);
  stack().push(b);
  stack().push(c);
  w().despawn(b);
  w().despawn(c);
  const ecs::Tick before = stack_tick();
  // One press gets past both dead entries, c and then b, and still dismisses a, the first live one
  // below them.
  EXPECT_EQ(press_escape(), std::vector<ecs::Entity>{a});
  EXPECT_EQ(stack().entries, std::vector<ecs::Entity>{a});
  EXPECT_NE(stack_tick(), before);

  w().despawn(a);
  EXPECT_TRUE(press_escape().empty());
  EXPECT_TRUE(stack().entries.empty());
}

TEST_F(ModalApp, HeldEscapeDismissesOnce) {
  const ecs::Entity menu = w().spawn_empty(), dialog = w().spawn_empty();
  stack().push(menu);
  stack().push(dialog);
  escape(ButtonState::Pressed);
  runner->update();
  for (int i = 0; i < 3; ++i) {
    // No release comes between these and the first press. If a repeat counted as a press, dialog,
    // still on top, would be recorded again.
    escape(ButtonState::Pressed, true);
    runner->update();
  }
  EXPECT_EQ(w().resource<Dismissed>().targets, std::vector<ecs::Entity>{dialog});
}

TEST(ModalStackPush, ReopeningMovesToTop) {
  ModalStack s;
  const ecs::Entity a{1, 0}, b{2, 0};
  s.push(a);
  s.push(b);
  // The stack goes from {a, b} to {b, a}: a second push moves the entry and leaves no duplicate
  // behind.
  s.push(a);
  EXPECT_EQ(s.entries, (std::vector<ecs::Entity>{b, a}));
}

TEST(ModalPluginFinish, RequiresInput) {
  ecs::App app;
  app.add_plugins(ModalPlugin{});
  // Adding the plugin alone succeeds; the missing input plugin is reported only when the app is
  // finished.
  QUON_EXPECT_PANIC(app.finish(),
                    "ModalPlugin requires the engine's input plugin: use the default plugin group or add "
                    "ecs::std_plugins::InputPlugin explicitly");
}

}  // namespace
}  // namespace vorla_framework::plugin::modal
