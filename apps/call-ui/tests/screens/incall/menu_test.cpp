// The layout and device menus: their entries, fingerprints and picks, and
// the device the settings pickers show.

#include "screens/incall/menu.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "ecs/app/app.hpp"
#include "screens/settings/panes/devices.hpp"
#include "command_log.hpp"

namespace quon_call_ui::active {
namespace {

using command_log::Log;
using command_log::on_settings;
using vorla_framework::widgets::button::ButtonActivated;

TEST(LayoutMenu, EntriesMarkTheChoice) {
  // The argument is the current layout choice and doubles as the index of the marked entry: 2
  // marks focus, 0 marks auto.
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
  EXPECT_TRUE(config.pointer && !config.pointer_centered && config.modal && config.dismissible && !config.open);
  EXPECT_EQ(config.depth, 20.0F);
}

namespace dev = ::fenk_protocol::entity::state::app::call::devices;
// Each triple is kind, id and label, and the given order is kept, because the menus and the
// fallback to the first device depend on it. In these tests kind 0 is a camera, 1 a microphone and
// 2 a speaker.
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
  // The camera sits between the microphones, so the menu index is not the list index: the stored
  // m2 is third in the list but entry 1 of the microphone menu.
  const auto devices = listing({{1, "m1", "USB"}, {0, "c1", "Cam"}, {1, "m2", "Desk"}, {1, "m3", "Head"}});
  CallLiveDevices live;
  // The records refer to these three objects instead of copying them. Later changes to the live
  // devices show through without rebuilding it, and the objects must outlive it.
  const DeviceRecords records{settings, devices, live};
  const auto mics = device_menu_entries(1, records);
  ASSERT_EQ(mics.size(), 3u);
  EXPECT_EQ(mics[0].text, "USB");
  EXPECT_EQ(mics[2].text, "Head");
  EXPECT_TRUE(mics[1].selected);
  EXPECT_FALSE(mics[0].selected || mics[2].selected);
  EXPECT_TRUE(device_menu_entries(2, records).empty());

  // The live microphone wins over the stored choice.
  live.mic = quon_engine::features::call::settings::devices::live::LiveDevice{"m3", "Head"};
  EXPECT_TRUE(device_menu_entries(1, records)[2].selected);
  const std::uint64_t with_live = menu_fingerprint(1, records);
  live.mic.reset();
  // Only the live device differs between the two values, so the fingerprint must cover the device
  // in use, not just the list.
  EXPECT_NE(menu_fingerprint(1, records), with_live);

  // Only the label of m1 changes; its id and position stay. The menu shows labels, so its
  // fingerprint has to notice a rename.
  const auto renamed = listing({{1, "m1", "USB 2"}, {0, "c1", "Cam"}, {1, "m2", "Desk"}, {1, "m3", "Head"}});
  const std::uint64_t before = menu_fingerprint(1, records);
  EXPECT_NE(menu_fingerprint(1, DeviceRecords{settings, renamed, live}), before);
  auto other = settings;
  // The cast keeps the sum in one byte: 255 would wrap to 0, which still differs from the value
  // before.
  other.set_input_volume(static_cast<std::uint8_t>(settings.input_volume() + 1));
  EXPECT_EQ(menu_fingerprint(1, DeviceRecords{other, devices, live}), before) << "an unrelated setting";

  ecs::App app;
  app.init_resource<Log>();
  app.add_observer<&on_settings>();
  app.add_observer<&pick_quick_device>();
  const ecs::Entity panel = app.world().spawn();
  const ecs::Entity row = app.world().spawn(QuickDeviceChoice{"m3", panel, 1});
  // Kind 3 is none of the kinds used in these lists, so pressing this row must change no setting.
  const ecs::Entity none = app.world().spawn(QuickDeviceChoice{"x", panel, 3});
  app.world().trigger(ButtonActivated::on(row, row));
  app.world().trigger(ButtonActivated::on(none, none));
  // The whole log is compared, so this checks the line for m3 and also that the second press added
  // none.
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
  const auto devices = listing({{2, "sink-main", "Speakers"}, {2, "sink-usb", "USB"}, {1, "m1", "Mic"},
                                {2, "sink-desk", "Desk"}});
  auto settings = CallSettingState::default_();
  CallLiveDevices live;
  // Nothing is live or stored yet, so the first entry of kind 2 is shown.
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-main");
  settings.set_output_id(DeviceText::from_str_truncated("sink-usb"));
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-usb");
  const std::uint64_t stored = picker::device_fingerprint(settings, devices, live, 2);

  live.speaker = LiveDevice{"sink-desk", "Desk"};
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-desk");
  EXPECT_NE(picker::device_fingerprint(settings, devices, live, 2), stored) << "the row is rebuilt";
  live.speaker = LiveDevice{"sink-desk-2", "Desk"};
  // The live id sink-desk-2 is not in the list, but its label "Desk" matches sink-desk, and the
  // listed id is returned so that the picker can mark a row.
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-desk") << "an id the list lacks, by its label";
  // A live speaker must not leak into another kind: with no live or stored microphone, kind 1
  // still falls back to its first entry, m1.
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 1), "m1") << "the speaker is not the microphone";
  live.speaker.reset();
  EXPECT_EQ(picker::shown_device_id(settings, devices, live, 2), "sink-usb");
}

}  // namespace
}  // namespace quon_call_ui::active
