// The device menus' reads of CallDevicesState.

#include "quon_call_engine/state/setting.hpp"

#include <gtest/gtest.h>

namespace quon_call_engine::state::setting {
namespace {

namespace dev = st::app::call::devices;
using Kind = DeviceKind;

dev::CallDevicesState devices(const std::vector<std::tuple<std::uint8_t, std::string, std::string>>& list) {
  std::vector<dev::DeviceRecord> records;
  for (const auto& [kind, id, label] : list) records.push_back(dev::DeviceRecord::new_(kind, id, label));
  auto state = dev::CallDevicesState::default_();
  state.set_entries(records);
  return state;
}

TEST(DeviceFingerprint, SipHashOfTheKindsDevicesAndTheChoice) {
  const auto two = devices({{0, "cam1", "Front"}, {1, "mic1", "Headset"}, {0, "cam2", "Back"}});
  // PYTHONHASHSEED=0 python3 -c 'print(hex(hash(b"cam1\xffFront\xffcam2\xffBack\xffcam1\xff") % 2**64))'
  EXPECT_EQ(device_list_fingerprint(two, Kind::Camera, "cam1"), 0x229fcee38cc7bd8cu);
  // No device of the kind: only the text and its terminator.
  EXPECT_EQ(device_list_fingerprint(devices({}), Kind::AudioOutput, ""), 0x30406ea523c53defu);

  const auto more_mics = devices({{0, "cam1", "Front"}, {1, "mic1", "Headset"}, {1, "mic2", "Desk"}, {0, "cam2", "Back"}});
  EXPECT_EQ(device_list_fingerprint(more_mics, Kind::Camera, "cam1"), device_list_fingerprint(two, Kind::Camera, "cam1"));
  const auto swapped = devices({{0, "cam2", "Back"}, {1, "mic1", "Headset"}, {0, "cam1", "Front"}});
  EXPECT_NE(device_list_fingerprint(swapped, Kind::Camera, "cam1"), device_list_fingerprint(two, Kind::Camera, "cam1"));
  EXPECT_NE(device_list_fingerprint(two, Kind::Camera, "cam2"), device_list_fingerprint(two, Kind::Camera, "cam1"));
}

TEST(DeviceChoices, Table) {
  const auto list = devices({{1, "m1", "USB"}, {1, "m2", "USB"}, {1, "m3", "Desk"}, {0, "c1", "Cam"}});
  struct Case {
    const char* what;
    Kind kind;
    std::optional<LiveDevice> live;
    std::string chosen;
    std::string expect;
  };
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

}  // namespace
}  // namespace quon_call_engine::state::setting
