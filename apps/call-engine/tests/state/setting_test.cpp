// The settings command and the device menus' reads of CallDevicesState.

#include "quon_call_engine/state/setting.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"

#include "quon_engine/features/common/event.hpp"

namespace quon_call_engine::state::setting {
namespace {

namespace dev = st::app::call::devices;
using Kind = DeviceKind;

// Builds a record from (kind, id, label) triples and keeps their order, which matters to both the
// fingerprint and the fallback to the first device.
dev::CallDevicesState devices(const std::vector<std::tuple<std::uint8_t, std::string, std::string>>& list) {
  std::vector<dev::DeviceRecord> records;
  for (const auto& [kind, id, label] : list) records.push_back(dev::DeviceRecord::new_(kind, id, label));
  auto state = dev::CallDevicesState::default_();
  state.set_entries(records);
  return state;
}

// The hashed bytes are the id and label of each device of the kind in list order, then the chosen
// id, each closed by 0xff. That byte cannot occur in UTF-8 text, so "ab" then "c" never hashes
// like "a" then "bc".
TEST(DeviceFingerprint, SipHashOfTheKindsDevicesAndTheChoice) {
  const auto two = devices({{0, "cam1", "Front"}, {1, "mic1", "Headset"}, {0, "cam2", "Back"}});
  // PYTHONHASHSEED=0 python3 -c 'print(hex(hash(b"cam1\xffFront\xffcam2\xffBack\xffcam1\xff") % 2**64))'
  EXPECT_EQ(device_list_fingerprint(two, Kind::Camera, "cam1"), 0x229fcee38cc7bd8cu);
  // No device of the kind: only the text and its terminator.
  EXPECT_EQ(device_list_fingerprint(devices({}), Kind::AudioOutput, ""), 0x30406ea523c53defu);

  // A second microphone must not disturb the camera fingerprint, while the same cameras in another
  // order or another chosen camera must change it.
  const auto more_mics = devices({{0, "cam1", "Front"}, {1, "mic1", "Headset"}, {1, "mic2", "Desk"}, {0, "cam2", "Back"}});
  EXPECT_EQ(device_list_fingerprint(more_mics, Kind::Camera, "cam1"), device_list_fingerprint(two, Kind::Camera, "cam1"));
  const auto swapped = devices({{0, "cam2", "Back"}, {1, "mic1", "Headset"}, {0, "cam1", "Front"}});
  EXPECT_NE(device_list_fingerprint(swapped, Kind::Camera, "cam1"), device_list_fingerprint(two, Kind::Camera, "cam1"));
  EXPECT_NE(device_list_fingerprint(two, Kind::Camera, "cam2"), device_list_fingerprint(two, Kind::Camera, "cam1"));
}

TEST(DeviceChoices, Table) {
  // m1 and m2 share a label, which makes a label match ambiguous, while "Desk" belongs to m3
  // alone.
  const auto list = devices({{1, "m1", "USB"}, {1, "m2", "USB"}, {1, "m3", "Desk"}, {0, "c1", "Cam"}});
  struct Case {
    const char* what;
    Kind kind;
    std::optional<LiveDevice> live;
    std::string chosen;
    std::string expect;
  };
  // The rules are tried in order: the live id, a live label that a single device of the kind has,
  // the chosen id if listed, the first device of the kind, and then the empty text. In the last
  // row m1 is a microphone and no camera is labelled "USB", so the camera menu falls through to
  // c1.
  const Case cases[] = {
      {"live id listed", Kind::Microphone, LiveDevice{"m3", "x"}, "m1", "m3"},
      {"live label unique", Kind::Microphone, LiveDevice{"gone", "Desk"}, "m1", "m3"},
      {"live label shared: chosen", Kind::Microphone, LiveDevice{"gone", "USB"}, "m2", "m2"},
      {"live label shared, chosen gone: first", Kind::Microphone, LiveDevice{"gone", "USB"}, "nope", "m1"},
      {"no live: chosen", Kind::Microphone, std::nullopt, "m2", "m2"},
      {"no device of the kind", Kind::AudioOutput, std::nullopt, "o1", ""},
      {"other kinds do not count", Kind::Camera, LiveDevice{"m1", "USB"}, "", "c1"},
  };
  for (const Case& c : cases) EXPECT_EQ(device_choices(list, c.kind, c.live, c.chosen), c.expect) << c.what;
}

struct Applied {
  int intents = 0;
};
void count_intent(ecs::On<quon_engine::features::common::event::CallSessionSettingUpdateIntent>, ecs::ResMut<Applied> a) {
  ++a->intents;
}

// One app shell with a default settings record and the observer, no engine.
class SettingsUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    app.add_observer<&apply_update>();
    app.add_observer<&count_intent>();
    app.init_resource<Applied>();
    shell = app.world().spawn(quon_engine::features::common::shell::AppShell{}, CallSettingState::default_());
    // Moves past the tick of the spawn, so that later writes can be told from the record's
    // creation.
    app.world().increment_change_tick();
  }
  // Triggers the update; true when it marked the record changed.
  bool send(std::vector<CallSettingEdit> edits, bool apply) {
    const ecs::Tick before = app.world().get_ref<CallSettingState>(shell).last_changed();
    // Without this step a write could carry the same tick as the one before it, and a real change
    // would be reported as none.
    app.world().increment_change_tick();
    app.world().trigger(CallSettingsUpdate{std::move(edits), apply});
    return app.world().get_ref<CallSettingState>(shell).last_changed() != before;
  }
  const CallSettingState& record() { return *app.world().get<CallSettingState>(shell); }
  int intents() { return app.world().resource<Applied>().intents; }
  ecs::App app;
  ecs::Entity shell;
};

TEST_F(SettingsUpdate, MarksAndAppliesOnlyRealChanges) {
  using E = CallSettingEdit;
  // Reads the default instead of assuming it, so the next edit restates whatever value the record
  // starts with.
  const std::uint8_t volume = record().input_volume();
  EXPECT_FALSE(send({E{E::InputVolume{volume}}}, true)) << "restating a value";
  EXPECT_EQ(intents(), 0);
  EXPECT_FALSE(send({}, true)) << "no edits";
  EXPECT_EQ(intents(), 0);

  EXPECT_TRUE(send({device_id_edit(1, "mic-2")}, false)) << "a change without apply";
  EXPECT_EQ(record().microphone_id(), "mic-2");
  EXPECT_EQ(intents(), 0);

  // Two edits in one update give a single intent, sent because the record changed and apply is
  // set.
  EXPECT_TRUE(send({device_id_edit(0, "cam-9"), E{E::InputVolume{40}}}, true));
  EXPECT_EQ(record().camera_id(), "cam-9");
  EXPECT_EQ(record().input_volume(), 40);
  EXPECT_EQ(intents(), 1);

  // Two edits of one field: the later wins; back to the stored value is no change.
  EXPECT_FALSE(send({E{E::InputVolume{7}}, E{E::InputVolume{40}}}, true));
  // The result of the whole list is compared with the stored record, not each edit. 40 to 7 and
  // back to 40 ends where it began, so there is neither a mark nor an intent.
  EXPECT_EQ(intents(), 1);
  EXPECT_TRUE(send({E{E::InputVolume{40}}, E{E::InputVolume{7}}}, true));
  EXPECT_EQ(record().input_volume(), 7);
  EXPECT_EQ(intents(), 2);
}

TEST_F(SettingsUpdate, NotExactlyOneShellDropsTheUpdate) {
  // The fixture's shell member still names the first shell, so the checks below show that it was
  // not picked over the second.
  app.world().spawn(quon_engine::features::common::shell::AppShell{}, CallSettingState::default_());
  EXPECT_FALSE(send({device_id_edit(2, "out-1")}, true));
  EXPECT_EQ(record().output_id(), "");
  EXPECT_EQ(intents(), 0);
}

TEST(DeviceIdEdit, KindSlotsAndTheCutAtACharacterBoundary) {
  using E = CallSettingEdit;
  EXPECT_TRUE(std::holds_alternative<E::CameraId>(device_id_edit(0, "a").value));
  EXPECT_TRUE(std::holds_alternative<E::MicId>(device_id_edit(1, "a").value));
  EXPECT_TRUE(std::holds_alternative<E::OutputId>(device_id_edit(2, "a").value));
  // Kind 3 has no slot of its own and falls to the output, as 2 does.
  EXPECT_TRUE(std::holds_alternative<E::OutputId>(device_id_edit(3, "a").value));

  const auto stored = [](const std::string& id) { return std::get<E::MicId>(device_id_edit(1, id).value).id; };
  // 128 bytes is the longest id that is kept whole.
  const std::string whole(128, 'x');
  EXPECT_EQ(stored(whole).as_str(), whole);
  // Bytes 127 to 129 hold one three-byte character: it goes, 127 bytes stay.
  const std::string split = std::string(127, 'y') + "\xe2\x82\xac";
  ASSERT_EQ(split.size(), 130u);
  // A plain cut at 128 would keep the first byte of the three-byte character and leave invalid
  // UTF-8, so the cut moves back to 127.
  EXPECT_EQ(stored(split).stored_length(), 127u);
  EXPECT_EQ(stored(split).as_str(), std::string(127, 'y'));
}

}  // namespace
}  // namespace quon_call_engine::state::setting
