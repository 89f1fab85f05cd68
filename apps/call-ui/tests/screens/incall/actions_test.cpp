// In-call actions to call-state commands and overlay modes.

#include "screens/incall/view.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "screens/picker/view.hpp"
#include "command_log.hpp"

namespace quon_call_ui::active {
namespace {

using command_log::Log;
using command_log::on_incall;
using command_log::on_settings;
using command_log::on_share;
using vorla_framework::widgets::button::ButtonActivated;

// Runs the in-call action handler in a bare world: one root with its state, one overlay host, and
// observers that write down the commands. Nothing answers those commands, so a test sees what a
// press sends and what it changes in the state or the overlay by itself.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    app.init_resource<Log>();
    app.add_observer<&handle_action>();
    app.add_observer<&on_incall>();
    app.add_observer<&on_share>();
    app.add_observer<&on_settings>();
    // The host is spawned before the root because the root's parts carry its entity id. It starts
    // without a child, which mounted() reports as nullopt.
    overlay = app.world().spawn(MountedChild{});
    InCallParts parts{};
    parts.overlay_host = overlay;
    InCallState state;
    // 77 and abc come back in the leave and copy lines, which shows that the handler reads them
    // from the state. The microphone starts on and the camera is left at its default, so the two
    // toggles cover both directions: track 0 off and track 1 on.
    state.call_code = 77;
    state.call_code_text = "abc";
    state.microphone_on = true;
    root = app.world().spawn(std::move(state), parts);
  }
  // Activates a fresh action entity of `code` (with an optional pending source).
  std::vector<std::string> press(ActionCode code, std::optional<std::uint64_t> pending = std::nullopt) {
    const ecs::Entity action = app.world().spawn(InCallAction{root, code});
    if (pending) {
      PendingShareSource s;
      s.source.id = *pending;
      app.world().insert(action, s);
    }
    // Cleared after the spawn and just before the trigger, so the returned lines belong to this
    // press alone. The state is not reset and carries over from one press to the next.
    app.world().resource_mut<Log>()->lines.clear();
    app.world().trigger(ButtonActivated::on(action, action));
    return app.world().resource<Log>().lines;
  }
  // Dereferenced unchecked: the root must still hold its InCallState.
  const InCallState& state() { return *app.world().get<InCallState>(root); }
  std::optional<ecs::Entity> mounted() { return app.world().get<MountedChild>(overlay)->child; }
  ecs::App app;
  ecs::Entity root, overlay;
};

TEST_F(Actions, CodesBecomeCommands) {
  using V = std::vector<std::string>;
  // The rows run in order on one fixture, so each press meets the state the earlier ones left.
  const std::pair<ActionCode, V> cases[] = {
      {ActionCode::ToggleMicrophone, {"track 0 off"}},
      {ActionCode::ToggleCamera, {"track 1 on"}},
      {ActionCode::ToggleScreenShare, {"track 2 on"}},
      {ActionCode::EnableDataTrack, {"track 3 on"}},
      {ActionCode::StopScreenShare, {"track 2 off"}},
      {ActionCode::LeaveCall, {"leave 77"}},
      {ActionCode::CopyCallCode, {"copy abc"}},
      {ActionCode::ToggleRecording, {"record"}},
      {ActionCode::ToggleCaptions, {"captions"}},
      {ActionCode::ShareChosenSource, {}},  // nothing chosen yet
  };
  for (const auto& [code, lines] : cases) EXPECT_EQ(press(code), lines) << int(code);
  EXPECT_FALSE(mounted());
}

TEST_F(Actions, ShareAndOverlayModes) {
  EXPECT_EQ(press(ActionCode::ToggleSettings), std::vector<std::string>{});
  EXPECT_TRUE(state().settings_open);
  ASSERT_TRUE(mounted());
  // Kept so that the test can check below that this entity is gone from the world, not merely
  // unmounted.
  const ecs::Entity settings = *mounted();

  // Opening the picker logs no line, while closing it does. The same press also clears
  // settings_open, as the host holds one child at a time.
  EXPECT_TRUE(press(ActionCode::OpenPicker).empty());
  EXPECT_FALSE(state().settings_open);
  EXPECT_TRUE(state().picker_open);
  EXPECT_FALSE(app.world().contains(settings)) << "the picker replaces the dialog";

  const auto* picker = app.world().get<picker::PickerRoot>(*mounted());
  ASSERT_NE(picker, nullptr) << "mode 1 mounts the share picker";
  EXPECT_EQ(app.world().get<InCallAction>(picker->share_action)->action, ActionCode::ShareChosenSource);
  EXPECT_EQ(app.world().get<InCallAction>(picker->cancel_action)->action, ActionCode::CancelPicker);

  // Closing the picker removes its root, which says the picker is hidden once more.
  EXPECT_EQ(press(ActionCode::ShareChosenSource, 9),
            (std::vector<std::string>{"picker off", "pick 9", "track 2 on", "picker off"}));
  EXPECT_FALSE(state().picker_open);
  EXPECT_FALSE(mounted());

  // Each press spawns a new action entity, so the second one can know that the dialog is open only
  // from the root's state.
  press(ActionCode::ToggleSettings);
  press(ActionCode::ToggleSettings);
  EXPECT_FALSE(state().settings_open) << "pressed again: closed";
  EXPECT_FALSE(mounted());

  press(ActionCode::OpenPicker);
  EXPECT_EQ(press(ActionCode::CancelPicker), (std::vector<std::string>{"picker off", "picker off"}));
  EXPECT_FALSE(state().picker_open);
  EXPECT_FALSE(mounted());
}

TEST_F(Actions, ActionsWithoutARootAreIgnored) {
  // The action points at an empty entity that has no InCallState. It is triggered directly because
  // press() ties its actions to the fixture's root.
  const ecs::Entity stray = app.world().spawn(InCallAction{app.world().spawn(), ActionCode::ToggleMicrophone});
  app.world().trigger(ButtonActivated::on(stray, stray));
  EXPECT_TRUE(app.world().resource<Log>().lines.empty());
}

}  // namespace
}  // namespace quon_call_ui::active
