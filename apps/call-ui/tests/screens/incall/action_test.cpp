// In-call actions to call-state commands and overlay modes; the control
// bar's controls; the layout and device menus' entries and picks.

#include "screens/incall/action.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "screens/incall/menu.hpp"
#include "screens/control_bar/view.hpp"
#include "screens/picker/view.hpp"
#include "screens/settings/panes/devices.hpp"

namespace quon_call_ui::active {
namespace {

using session::InCallCommand;
using quon_call_engine::state::share::ShareCommand;
using vorla_framework::widgets::button::ButtonActivated;

// Each command as a short text, in trigger order.
struct Log {
  // Filled by the observers below, which all append here, so the order between different kinds of
  // command can be checked as well.
  std::vector<std::string> lines;
};
// Turns each in-call command into one line. The last branch takes whatever alternative the others
// don't name and logs it as "captions", so a new kind of command needs a branch of its own to be
// told apart.
void on_incall(ecs::On<InCallCommand> c, ecs::ResMut<Log> log) {
  std::string line;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, InCallCommand::TrackEnabled>) {
          // The kind is logged as its wire byte; in the cases below 0 is the microphone, 1 the
          // camera, 2 the screen and 3 the data track.
          line = "track " + std::to_string(fenk_protocol::entity::wire_byte(v.kind)) + (v.enabled ? " on" : " off");
        } else if constexpr (std::is_same_v<V, InCallCommand::Layout>) {
          line = "layout " + std::to_string(v.layout);
        } else if constexpr (std::is_same_v<V, InCallCommand::PinTile>) {
          line = "pin " + std::to_string(v.tile);
        } else if constexpr (std::is_same_v<V, InCallCommand::Leave>) {
          line = "leave " + std::to_string(v.call_id);
        } else if constexpr (std::is_same_v<V, InCallCommand::CopyCallCode>) {
          line = "copy " + *v.text;
        } else if constexpr (std::is_same_v<V, InCallCommand::ToggleRecording>) {
          line = "record";
        } else {
          line = "captions";
        }
      },
      c->value);
  log->lines.push_back(line);
}
void on_share(ecs::On<ShareCommand> c, ecs::ResMut<Log> log) {
  if (const auto* pick = std::get_if<ShareCommand::Pick>(&c->value)) {
    log->lines.push_back("pick " + std::to_string(pick->entry.id));
  } else {
    // std::get throws for an alternative other than SetPickerVisible, so an unexpected share
    // command doesn't pass unnoticed.
    log->lines.push_back(std::string("picker ") + (std::get<ShareCommand::SetPickerVisible>(c->value).visible ? "on" : "off"));
  }
}
// One update can hold several edits, and each gets its own line. Microphone edits show their id,
// and " apply" if the update asks for it; the others show only their tag.
void on_settings(ecs::On<quon_call_engine::state::setting::CallSettingsUpdate> u, ecs::ResMut<Log> log) {
  for (const auto& e : u->edits) {
    if (const auto* mic = std::get_if<quon_call_engine::state::setting::CallSettingEdit::MicId>(&e.value)) {
      log->lines.push_back("mic " + std::string(mic->id.as_str()) + (u->apply ? " apply" : ""));
    } else {
      log->lines.push_back("edit " + std::to_string(e.tag()));
    }
  }
}

// A world with one in-call root, whose parts point to an overlay host that starts with no child.
// press() sends a button activation through handle_action and returns the commands it caused,
// while state() and mounted() show what the press changed on the root and in the overlay.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The observers take Log as a resource, so it has to exist before the first command is
    // triggered.
    app.init_resource<Log>();
    app.add_observer<&handle_action>();
    app.add_observer<&on_incall>();
    app.add_observer<&on_share>();
    app.add_observer<&on_settings>();
    overlay = app.world().spawn(MountedChild{});
    InCallParts parts{};
    parts.overlay_host = overlay;
    InCallState state;
    state.call_code = 77;
    state.call_code_text = "abc";
    // The microphone starts on while camera and screen start off, so the toggles are seen in both
    // directions.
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
    // Cleared after the entity is set up and just before the trigger, so the result holds only
    // what this press caused.
    app.world().resource_mut<Log>()->lines.clear();
    // The log is read straight after this with no update in between: the handler and the commands
    // it sends have to run within the trigger.
    app.world().trigger(ButtonActivated::on(action, action));
    return app.world().resource<Log>().lines;
  }
  const InCallState& state() { return *app.world().get<InCallState>(root); }
  // The overlay's present child, or nothing when no overlay is open.
  std::optional<ecs::Entity> mounted() { return app.world().get<MountedChild>(overlay)->child; }
  ecs::App app;
  ecs::Entity root, overlay;
};

TEST_F(Actions, CodesBecomeCommands) {
  using V = std::vector<std::string>;
  // A toggle sends the opposite of the present state: the microphone is on, so it gives "track 0
  // off", and the camera is off, so it gives "track 1 on". StopScreenShare is no toggle and sends
  // "off" even though the screen is not shared here.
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
  // None of these codes opens an overlay.
  EXPECT_FALSE(mounted());
}

TEST_F(Actions, ShareAndOverlayModes) {
  // Opening the settings sends no command; it only sets the flag and mounts the dialog.
  EXPECT_EQ(press(ActionCode::ToggleSettings), std::vector<std::string>{});
  EXPECT_TRUE(state().settings_open);
  ASSERT_TRUE(mounted());
  // Kept so that the dialog's entity can be looked up after the picker has taken its place.
  const ecs::Entity settings = *mounted();

  EXPECT_TRUE(press(ActionCode::OpenPicker).empty());
  // The two flags exclude each other, as the overlay host holds a single child.
  EXPECT_FALSE(state().settings_open);
  EXPECT_TRUE(state().picker_open);
  EXPECT_FALSE(app.world().contains(settings)) << "the picker replaces the dialog";

  const auto* picker = app.world().get<picker::PickerRoot>(*mounted());
  // An ASSERT, because the next lines read the picker's action entities through this pointer.
  ASSERT_NE(picker, nullptr) << "mode 1 mounts the share picker";
  EXPECT_EQ(app.world().get<InCallAction>(picker->share_action)->action, ActionCode::ShareChosenSource);
  EXPECT_EQ(app.world().get<InCallAction>(picker->cancel_action)->action, ActionCode::CancelPicker);

  // Closing the picker removes its root, which says the picker is hidden once more.
  EXPECT_EQ(press(ActionCode::ShareChosenSource, 9),
            (std::vector<std::string>{"picker off", "pick 9", "track 2 on", "picker off"}));
  // The source is picked before the screen track is switched on. Without a pending source the same
  // code sends nothing, as CodesBecomeCommands shows.
  EXPECT_FALSE(state().picker_open);
  EXPECT_FALSE(mounted());

  press(ActionCode::ToggleSettings);
  press(ActionCode::ToggleSettings);
  EXPECT_FALSE(state().settings_open) << "pressed again: closed";
  EXPECT_FALSE(mounted());

  press(ActionCode::OpenPicker);
  // Cancelling hides the picker and removes its root, and each of these logs "picker off". No pick
  // and no track line may appear.
  EXPECT_EQ(press(ActionCode::CancelPicker), (std::vector<std::string>{"picker off", "picker off"}));
  EXPECT_FALSE(state().picker_open);
  EXPECT_FALSE(mounted());
}

TEST_F(Actions, ActionsWithoutARootAreIgnored) {
  // The root named here is a live entity but has no InCallState, so there is no microphone state
  // to toggle and no command may follow.
  const ecs::Entity stray = app.world().spawn(InCallAction{app.world().spawn(), ActionCode::ToggleMicrophone});
  app.world().trigger(ButtonActivated::on(stray, stray));
  EXPECT_TRUE(app.world().resource<Log>().lines.empty());
}

// The ControlBar test in control_bar/project_test.cpp expects the same table, so a change to
// control_specs has to be made in both.
TEST(ControlBar, GlyphsColoursAndCodes) {
  using control::ControlRole;
  InCallState s;
  struct Row {
    std::uint32_t glyph;
    ControlRole role;
    std::optional<ActionCode> code;
  };
  // Keeps only the three compared fields of each control, in the order of the bar.
  const auto rows = [](const InCallState& st) {
    std::vector<Row> out;
    for (const auto& c : control::control_specs(st)) out.push_back({c.glyph, c.role, c.action});
    return out;
  };
  const auto off = rows(s);
  // Stops the test on a wrong count, before the loop indexes the rows.
  ASSERT_EQ(off.size(), 9u);
  const Row expect_off[] = {
      {0xE02B, ControlRole::Error, ActionCode::ToggleMicrophone}, {0xE04C, ControlRole::Error, ActionCode::ToggleCamera},
      {0xE0E2, ControlRole::Surface, ActionCode::OpenPicker},     {0xE871, ControlRole::Surface, std::nullopt},
      {0xE40A, ControlRole::Surface, std::nullopt},
      {0xE061, ControlRole::Surface, ActionCode::ToggleRecording}, {0xE996, ControlRole::Surface, ActionCode::ToggleCaptions},
      {0xE8B8, ControlRole::Surface, ActionCode::ToggleSettings}, {0xE0B1, ControlRole::Error, ActionCode::LeaveCall},
  };
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(off[i].glyph, expect_off[i].glyph) << i;
    EXPECT_EQ(off[i].role, expect_off[i].role) << i;
    EXPECT_EQ(off[i].code, expect_off[i].code) << i;
  }
  // All switched on at once; since the rows are read by index, each check still concerns one
  // control: 0 microphone, 1 camera, 2 screen, 5 recording, 6 captions.
  s.microphone_on = s.camera_on = s.screen_on = true;
  s.recording.active = true;
  s.transcript.status.kind = CaptionStatus::Kind::Listening;
  const auto on = rows(s);
  EXPECT_EQ(on[0].glyph, 0xE029u);
  EXPECT_EQ(on[0].role, ControlRole::Surface);
  EXPECT_EQ(on[1].glyph, 0xE04Bu);
  EXPECT_EQ(on[2].glyph, 0xE0E3u);
  EXPECT_EQ(on[2].role, ControlRole::Error);
  EXPECT_EQ(on[2].code, ActionCode::StopScreenShare);
  EXPECT_EQ(on[5].glyph, 0xE047u);
  EXPECT_EQ(on[5].role, ControlRole::Error);
  EXPECT_EQ(on[6].glyph, 0xE01Cu);
  // Pausing alone brings back the glyph of captions that are off, although the status still says
  // Listening.
  s.transcript.paused = true;
  EXPECT_EQ(rows(s)[6].glyph, 0xE996u) << "paused while listening";

  // The camera control names a missing camera.
  InCallState missing;
  EXPECT_EQ(control::control_specs(missing)[1].text, "incall.device.camera");
  // Set with the camera off, which is the default state, so the changed text comes from this flag
  // alone.
  missing.camera_missing = true;
  EXPECT_EQ(control::control_specs(missing)[1].text, "incall.camera.missing");
  EXPECT_EQ(control::control_specs(missing)[1].action, ActionCode::ToggleCamera) << "pressing it tries again";
}

TEST(LayoutMenu, EntriesMarkTheChoice) {
  // The argument is the layout's number and also the index of its entry: 0 is auto, 1 is grid and
  // 2 is focus, so 2 marks the last entry.
  const auto entries = layout_menu_entries(2);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text, "incall.layout.auto");
  EXPECT_EQ(entries[1].text, "incall.layout.grid");
  EXPECT_EQ(entries[2].text, "incall.layout.focus");
  EXPECT_FALSE(entries[0].selected);
  EXPECT_TRUE(entries[2].selected);
  EXPECT_TRUE(layout_menu_entries(0)[0].selected);
  const auto config = menu_config();
  EXPECT_EQ(config.side, vorla_framework::world::popover::AnchorSide::Above);
  EXPECT_EQ(config.align, vorla_framework::world::popover::AnchorAlign::Center);
  // The menu starts closed, and it is modal but can be dismissed.
  EXPECT_TRUE(config.pointer && !config.pointer_centered && config.modal && config.dismissible && !config.open);
  EXPECT_EQ(config.depth, 20.0F);
}

namespace dev = ::fenk_protocol::entity::state::app::call::devices;
// Builds a device list from kind, id and label, keeping the given order. In these tests kind 0 is
// a camera, 1 a microphone and 2 a speaker.
CallDevicesState listing(const std::vector<std::tuple<std::uint8_t, std::string, std::string>>& list) {
  std::vector<dev::DeviceRecord> records;
  for (const auto& [kind, id, label] : list) records.push_back(dev::DeviceRecord::new_(kind, id, label));
  auto state = CallDevicesState::default_();
  state.set_entries(records);
  return state;
}

TEST(DeviceMenu, EntriesFingerprintAndPick) {
  auto settings = CallSettingState::default_();
  settings.set_microphone_id(quon_engine::features::call::settings::DeviceText::from_str_truncated("m2"));
  // The camera stands between the microphones on purpose: the menu for kind 1 must skip it and
  // keep the order, so m1, m2 and m3 become entries 0, 1 and 2, with the stored m2 marked at 1.
  const auto devices = listing({{1, "m1", "USB"}, {0, "c1", "Cam"}, {1, "m2", "Desk"}, {1, "m3", "Head"}});
  CallLiveDevices live;
  // The records refer to `live` and don't copy it, which is why changes made to it below are seen
  // through the same object.
  const DeviceRecords records{settings, devices, live};
  const auto mics = device_menu_entries(1, records);
  ASSERT_EQ(mics.size(), 3u);
  EXPECT_EQ(mics[0].text, "USB");
  EXPECT_EQ(mics[2].text, "Head");
  EXPECT_TRUE(mics[1].selected);
  EXPECT_FALSE(mics[0].selected || mics[2].selected);
  // No speaker is listed, so the menu for kind 2 has no entries.
  EXPECT_TRUE(device_menu_entries(2, records).empty());

  // The live microphone wins over the stored choice.
  live.mic = quon_engine::features::call::settings::devices::live::LiveDevice{"m3", "Head"};
  EXPECT_TRUE(device_menu_entries(1, records)[2].selected);
  // The fingerprint stands for what the menu shows, so it must change when the device in use does,
  // though the list and the stored choice are the same.
  const std::uint64_t with_live = menu_fingerprint(1, records);
  live.mic.reset();
  EXPECT_NE(menu_fingerprint(1, records), with_live);

  const auto renamed = listing({{1, "m1", "USB 2"}, {0, "c1", "Cam"}, {1, "m2", "Desk"}, {1, "m3", "Head"}});
  // Taken after live.mic is reset, so the comparisons below differ from it in one thing each:
  // first a label, then the input volume.
  const std::uint64_t before = menu_fingerprint(1, records);
  EXPECT_NE(menu_fingerprint(1, DeviceRecords{settings, renamed, live}), before);
  auto other = settings;
  // The sum is an int, hence the cast back to the byte that the setter is given.
  other.set_input_volume(static_cast<std::uint8_t>(settings.input_volume() + 1));
  EXPECT_EQ(menu_fingerprint(1, DeviceRecords{other, devices, live}), before) << "an unrelated setting";

  ecs::App app;
  app.init_resource<Log>();
  app.add_observer<&on_settings>();
  app.add_observer<&pick_quick_device>();
  const ecs::Entity panel = app.world().spawn();
  const ecs::Entity row = app.world().spawn(QuickDeviceChoice{"m3", panel, 1});
  // Kind 3 has no device setting to edit, so pressing this row must send nothing.
  const ecs::Entity none = app.world().spawn(QuickDeviceChoice{"x", panel, 3});
  app.world().trigger(ButtonActivated::on(row, row));
  app.world().trigger(ButtonActivated::on(none, none));
  // Both presses write to the same log, so a single line proves that the first was applied and the
  // second ignored.
  EXPECT_EQ(app.world().resource<Log>().lines, std::vector<std::string>{"mic m3 apply"});
}

// The settings pickers show the device in use over the stored choice: the
// open capture, and for the speaker the output the call's playback plays on
// (the sound server may route or move it elsewhere). With none in use they
// show the stored choice, else the first listed, which is the default.
TEST(DeviceMenu, TheSettingsPickerShowsTheSpeakerThePlaybackPlaysOn) {
  using quon_engine::features::call::settings::DeviceText;
  using quon_engine::features::call::settings::devices::live::LiveDevice;
  namespace picker = quon_call_ui::settings::devices;
  // A microphone sits among the speakers, so the picker has to filter by kind as well as look up
  // the id.
  const auto devices = listing({{2, "sink-main", "Speakers"}, {2, "sink-usb", "USB"}, {1, "m1", "Mic"},
                                {2, "sink-desk", "Desk"}});
  auto settings = CallSettingState::default_();
  CallLiveDevices live;
  // With nothing stored and nothing in use, the first entry of kind 2 is shown.
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-main");
  settings.set_output_id(DeviceText::from_str_truncated("sink-usb"));
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-usb");
  // The fingerprint with sink-usb stored and no live speaker, to compare with the one after
  // playback starts elsewhere.
  const std::uint64_t stored = picker::device_fingerprint(settings, devices, live, 2);

  live.speaker = LiveDevice{"sink-desk", "Desk"};
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-desk");
  EXPECT_NE(picker::device_fingerprint(settings, devices, live, 2), stored) << "the row is rebuilt";
  // The id sink-desk-2 is not in the list, but its label "Desk" belongs to sink-desk, so that
  // entry is shown and not the stored sink-usb.
  live.speaker = LiveDevice{"sink-desk-2", "Desk"};
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-desk") << "an id the list lacks, by its label";
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 1), "m1") << "the speaker is not the microphone";
  // The stored choice was not touched by the live speaker, so it shows again once that is gone.
  live.speaker.reset();
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-usb");
}

}  // namespace
}  // namespace quon_call_ui::active
