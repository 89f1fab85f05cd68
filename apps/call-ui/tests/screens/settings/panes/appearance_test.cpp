// The appearance rows' pure choices: preset matching, percent rounding and
// the selected background, checked on plain records.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "screens/settings/panes/appearance.hpp"

namespace quon_call_ui::settings {
namespace {

TEST(SettingsRows, PresetMatching) {
  // One record serves all the cases, so each case sets resolution, frame rate and bitrate of its
  // target again before asking.
  auto s = CallSettingState::default_();
  struct Case {
    std::uint8_t target, resolution;
    std::uint16_t fps, bitrate;
    std::optional<std::size_t> preset;
  };
  // Resolution and frame rate decide the match: bitrates as odd as 1 and 9999 still find a preset,
  // while 25 fps finds none. The list depends on the target as well, as resolution 3 at 60 fps is
  // preset 3 for target 0 but preset 2 for target 1.
  for (const Case c : {Case{0, 3, 30, 5000, 2}, Case{0, 3, 60, 5000, 3}, Case{0, 3, 25, 4000, std::nullopt},
                       Case{1, 3, 60, 1, 2}, Case{0, 1, 30, 9999, 0}, Case{1, 4, 60, 10000, 3}}) {
    if (c.target == 0) {
      s.set_camera_resolution(c.resolution);
      s.set_camera_frame_rate(c.fps);
      s.set_camera_bitrate(c.bitrate);
    } else {
      s.set_screen_resolution(c.resolution);
      s.set_screen_frame_rate(c.fps);
      s.set_screen_bitrate(c.bitrate);
    }
    EXPECT_EQ(appearance::matching_preset(c.target, s), c.preset)
        << int(c.target) << " " << int(c.resolution) << "p" << c.fps;
  }
}

TEST(SettingsRows, PercentsRoundAndClamp) {
  struct Case {
    float value;
    std::uint16_t sent;
    const char* shown;
  };
  // The two results clamp differently. The sent value stops at 100 and the readout at 255, so
  // 100.6 sends 100 but shows "101%". A half rounds up: 2.5 becomes 3.
  for (const Case c : {Case{100.6F, 100, "101%"}, Case{-0.3F, 0, "0%"}, Case{40.0F, 40, "40%"}, Case{2.5F, 3, "3%"},
                       Case{300.0F, 100, "255%"}}) {
    EXPECT_EQ(appearance::strength_percent(c.value), c.sent) << c.value;
    EXPECT_EQ(appearance::percent_readout(c.value), c.shown) << c.value;
  }
}

TEST(SettingsRows, BackgroundSelection) {
  auto s = CallSettingState::default_();
  const auto& entries = appearance::background_entries();
  // Gathers the indexes of all selected entries, so a second selection would fail a test just as a
  // missing one does.
  const auto selected = [&] {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (appearance::background_selected(entries[i], s)) out.push_back(i);
    }
    return out;
  };
  EXPECT_EQ(selected(), std::vector<std::size_t>{0});
  s.set_background_mode(2);
  // In mode 2 the picture's name decides, and "dune" is entry 3.
  s.set_background_image(quon_engine::features::call::settings::DeviceText::from_str_truncated("dune"));
  EXPECT_EQ(selected(), std::vector<std::size_t>{3});
  s.set_background_image(quon_engine::features::call::settings::DeviceText::from_str_truncated("meadow"));
  EXPECT_EQ(selected(), std::vector<std::size_t>{}) << "an unknown picture selects no choice";
  // Mode 1 selects its own entry even though "meadow" is still stored as the picture.
  s.set_background_mode(1);
  EXPECT_EQ(selected(), std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace quon_call_ui::settings
