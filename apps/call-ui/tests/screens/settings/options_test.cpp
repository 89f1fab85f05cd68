/*
 * Checks three pure list builders: device options filtered by kind, enum options resolved through
 * a catalogue, and rail items with their selected flag. The tests feed hand-made records straight
 * into a builder and compare the returned list, so they need no app or world. Their catalogues
 * hold just some of the keys used, which covers a found text and a missing one in the same run.
 * Device labels come from a callback that pushes pieces into a sink, and the small functions at
 * the top serve as such callbacks.
 */
#include "screens/settings/options.hpp"

#include <gtest/gtest.h>

namespace quon_call_ui::settings {
namespace {

void name_only(const Device& d, LabelSink& sink) { sink.push(d.label); }
// Two pushes with no separator join directly, so "Webcam" and "cam" read "Webcamcam" below.
void name_and_id(const Device& d, LabelSink& sink) {
  sink.push(d.label);
  sink.push(d.id);
}
// A callback that pushes nothing still leaves its device an option, with an empty label.
void nothing(const Device&, LabelSink&) {}

std::vector<std::string> labels(const std::vector<ws::DropdownOption<DeviceSelection>>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.label);
  return out;
}

TEST(DeviceOptions, OneOptionPerDeviceOfTheKindInListOrder) {
  // An id that was not valid UTF-8 in the record reads as empty.
  const std::vector<Device> devices{{1, "mic-a", "Desk mic"}, {0, "cam", "Webcam"}, {1, "", "Headset"}};
  const auto mics = collect_device_options(devices, 1, &name_only);
  EXPECT_EQ(labels(mics), (std::vector<std::string>{"Desk mic", "Headset"}));
  EXPECT_EQ(mics[0].value, DeviceSelection{"mic-a"});
  // The headset keeps its place with an empty id as its value; it is not dropped.
  EXPECT_EQ(mics[1].value, DeviceSelection{""});
  for (const auto& o : mics) {
    EXPECT_TRUE(o.enabled);
    EXPECT_FALSE(o.detail);
  }
  EXPECT_TRUE(collect_device_options(devices, 2, &name_only).empty());
  EXPECT_EQ(labels(collect_device_options(devices, 0, &name_and_id)), std::vector<std::string>{"Webcamcam"});
  EXPECT_EQ(labels(collect_device_options(devices, 0, &nothing)), std::vector<std::string>{""});
}

TEST(EnumOptions, LiteralsStayAndMissingKeysShowThemselves) {
  vorla_framework::l10n::Catalog catalog;
  catalog.set("settings.codec.h264", "H.264");
  const std::vector<OptionSource<uint16_t>> sources{
      {5, CatalogKey{"settings.codec.h264"}},
      {6, CatalogKey{"settings.codec.h265"}},
      {30, LiteralText{"settings.codec.h264"}},
  };
  // The third source is literal text that happens to spell an existing key, so looking it up by
  // mistake would give "H.264".
  const auto options = collect_enum_options(sources, catalog);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].label, "H.264");
  EXPECT_EQ(options[1].label, "settings.codec.h265");
  EXPECT_EQ(options[2].label, "settings.codec.h264");
  EXPECT_EQ(options[2].value, 30);
}

TEST(RailItems, OnlyTheCurrentTabIsSelected) {
  vorla_framework::l10n::Catalog catalog;
  catalog.set("settings.tab.transcription", "Captions");
  std::vector<std::pair<ecs::Entity, SettingsTab>> pairs;
  // Entities 10 to 16 follow the tab order, so an item's action can be matched to its pair.
  for (uint8_t k = 0; k < 7; ++k) pairs.emplace_back(ecs::Entity{uint32_t(10 + k), 0}, SETTINGS_TABS[k]);
  const auto items = settings_rail_items(pairs, catalog, SettingsTab::Transcription);
  ASSERT_EQ(items.size(), 7u);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].selected, i == 4) << i;
  EXPECT_EQ(items[4].text, "Captions");
  EXPECT_EQ(items[4].icon, 0xE048u);
  EXPECT_EQ(items[4].action, pairs[4].first);
  EXPECT_EQ(items[0].text, "settings.tab.camera");
  // A value that none of the pairs carries selects nothing, instead of falling back to some tab.
  for (const auto& item : settings_rail_items(pairs, catalog, static_cast<SettingsTab>(9))) EXPECT_FALSE(item.selected);
}

}  // namespace
}  // namespace quon_call_ui::settings
