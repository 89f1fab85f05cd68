// The statistics, screen and recording pages as built: which rows, tags and
// bindings they hold for a given snapshot.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "../../../../../crates/framework/tests/widgets/common/widget_scene.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "quon_call_ui/messages.hpp"
#include "screens/settings/panes/quality.hpp"
#include "screens/settings/panes/transcription.hpp"
#include "vorla_framework/l10n/plugin.hpp"

namespace quon_call_ui::settings {
namespace {

namespace l10n = vorla_framework::l10n;
namespace kv = quon_engine::features::call::transcribe::kv;
using vorla_framework::world::text::LabelValue;
using stat::MetricText;

// Resolves the catalogue by running a short-lived app with the localization and message plugins.
// `finish` and one `update` come before the read, so the plugins have been through their setup and
// a first frame by then. The locale comes from `Localizations` and picks the catalogue out of
// `LocalizationsConfig`. The result is returned by value, as the app ends with this call.
l10n::Catalog english() {
  ecs::App app;
  app.add_plugins(l10n::L10nPlugin{});
  app.add_plugins(messages::MessagesPlugin{});
  app.finish();
  app.update();
  return app.world().resource<l10n::LocalizationsConfig>().catalog(app.world().resource<l10n::Localizations>().locale);
}

// Holds the records a settings page is made from, with a scene to spawn it in. A test changes
// `store`, `metrics` or another record first and calls `build` afterwards, because the snapshot is
// put together inside `build`.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text fields read the input focus.
    scene.world().init_resource<ecs::std_plugins::InputFocus>();
    scene.update();
  }
  // Builds the page of `tab` from the fixture's records.
  void build(SettingsTab tab, bool advanced = false) {
    const SettingsPageEnv env{std::nullopt, scene.theme(), icons, catalog, nullptr,
                              vorla_framework::direction::LayoutDirection::LeftToRight};
    // The transcription settings are decoded from `store` at this point, so a test that wants
    // another tier writes it to the key-value store before calling `build`.
    const SettingsSnapshot snapshot{{}, {}, quon_call_engine::state::transcription::load_settings(store), metrics,
                                    root, setting, live, devices, picker, advanced};
    scene.with_commands([&](ecs::Commands& c) {
      return spawn_tab_page(c, env, scene.world().resource<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>>(),
                            snapshot, tab);
    });
    // Runs the scene's systems once over the new entities before a test queries them.
    scene.update();
  }
  // Collects the label texts of the whole scene, keeping repeated ones.
  std::multiset<std::string> texts() {
    std::multiset<std::string> out;
    for (const LabelValue& l : scene.world().query<const LabelValue&>()) out.insert(l.text);
    return out;
  }
  // Matches a complete label text, not a part of one: "TRACKS (0)" is found, "TRACKS" alone would
  // need a label of its own.
  bool shows(const std::string& text) { return texts().count(text) > 0; }
  // Copies the components of one type out of the world. The order is whatever the query gives, so
  // the tests compare sets and sizes, or use index 0 after asserting that there is one element.
  template <class C>
  std::vector<C> all() {
    std::vector<C> out;
    for (const C& c : scene.world().query<const C&>()) out.push_back(c);
    return out;
  }

  // Has to stay above `root` and `picker`: members are initialized in declaration order, and the
  // initializers of those two spawn entities in this scene's world.
  vorla_framework::testing::WidgetScene scene;
  l10n::Catalog catalog = english();
  vorla_framework::widgets::icon::IconFamily icons;
  kv::Settings store;
  CallMetrics metrics;
  CallSettingState setting = CallSettingState::default_();
  CallLiveDevices live;
  CallDevicesState devices = CallDevicesState::default_();
  ecs::Entity root = scene.world().spawn();
  std::optional<ecs::Entity> picker = scene.world().spawn();
};

using Tag = std::tuple<int, int, std::uint64_t>;
// Reduces metric labels to their kind, field and track, so that lists can be compared without
// regard to order. Repeated tags collapse into one; the result tells which figures exist, not how
// many labels carry them.
std::set<Tag> tags(const std::vector<MetricText>& list) {
  std::set<Tag> out;
  for (const MetricText& t : list) out.emplace(t.kind, t.field, t.track);
  return out;
}

TEST_F(Pages, StatsWithoutTracksShowTheSummaryCountAndNote) {
  build(SettingsTab::Stats);
  for (const char* text : {"RTT", "LOSS", "UP", "DOWN", "TRACKS (0)",
                           "No active tracks yet \u2014 join a call to see live metrics."}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  // With no tracks just the summary's figures remain: kinds 0 to 3, with field and track both 0.
  EXPECT_EQ(tags(all<MetricText>()), (std::set<Tag>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
}

TEST_F(Pages, StatsCardsHoldTheRowsTheirTrackHas) {
  using quon_call_engine::state::session::MetricsItem;
  using ::fenk_protocol::entity::MediaKind;
  MetricsItem audio;  // received, Opus, audio RTT only
  // A timing of 42 is expected as "42 ms" in the "Audio RTT" row. No jitter is set here, yet the
  // jitter row is still expected.
  audio.track_id = 1, audio.kind = MediaKind::Audio, audio.remote = true, audio.codec = 16, audio.timing = 42;
  MetricsItem camera;  // sent, quantizer 0
  camera.track_id = 2, camera.kind = MediaKind::Video, camera.remote = false, camera.codec = 5, camera.width = 640, camera.height = 360;
  // The bitrate is in bits per second and is shown with two decimals: 1234567 reads "1.23 Mbps".
  camera.frame_rate = 30, camera.bitrate = 1234567;
  metrics.items = {audio, camera};
  build(SettingsTab::Stats);
  using namespace stat;
  // The summary's four tags stay when tracks arrive. The received audio track adds bitrate, RTT
  // and jitter; the sent camera track adds bitrate, resolution, frame rate and codec. The last
  // number of a tag is the item's `track_id`, which keeps the two bitrate rows apart.
  EXPECT_EQ(tags(all<MetricText>()),
            (std::set<Tag>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},
                           {METRIC_TRACK, FIELD_BITRATE, 1}, {METRIC_TRACK, FIELD_TRACK_RTT, 1},
                           {METRIC_TRACK, FIELD_JITTER, 1},
                           {METRIC_TRACK, FIELD_BITRATE, 2}, {METRIC_TRACK, FIELD_RESOLUTION, 2},
                           {METRIC_TRACK, FIELD_FRAME_RATE, 2}, {METRIC_TRACK, FIELD_CODEC, 2}}));
  for (const char* text : {"TRACKS (2)", "Audio RTT", "42 ms", "0.0 ms", "1.23 Mbps", "640\u00d7360", "H.264",
                           "Audio", "Receiving", "Camera", "Sending"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  // `stat::sync` rewrites labels: every tag sits on one.
  EXPECT_EQ((scene.world().query<const MetricText&, const vorla_framework::world::text::LabelNode&>().count()),
            all<MetricText>().size());
  // A quantizer of 0 leaves its row out entirely, rather than showing a zero.
  EXPECT_FALSE(shows("Quantizer"));
  EXPECT_FALSE(shows("Opus")) << "codec rows belong to camera and screen cards";

  // Each figure is read over the accessibility tree: a label named by its
  // text, described by its row's name.
  std::set<std::pair<std::string, std::string>> figures;
  // Visits entities that have a node, a label text and a metric tag together. A figure that lacks
  // its node is skipped here, and shows up as a shortfall in the count below.
  for (auto [node, label] : scene.world().query<const ecs::std_plugins::AccessibilityNode&,
                                                const vorla_framework::world::text::LabelValue&,
                                                ecs::With<MetricText>>()) {
    EXPECT_EQ(node.role, ecs::std_plugins::Role::Label);
    EXPECT_EQ(node.label, label.text);
    figures.emplace(node.description.value_or(""), node.label.value_or(""));
  }
  // This count also relies on no two figures sharing both row name and text, since the set would
  // merge them. Both cards have a "Bitrate" row, for example, and their rates differ in this data;
  // giving the two tracks the same rate would break the check.
  EXPECT_EQ(figures.size(), all<MetricText>().size()) << "every figure has its node";
  EXPECT_TRUE(figures.count({"Bitrate", "1.23 Mbps"}));
  EXPECT_TRUE(figures.count({"Resolution", "640\u00d7360"}));
}

TEST_F(Pages, ScreenPageDepths) {
  // Built without `advanced`, so the page stops after the capture part: no encode or send section,
  // and no bitrate row for `quality::sync` to write to.
  build(SettingsTab::Screen);
  EXPECT_TRUE(shows("Capture"));
  EXPECT_TRUE(shows("Displays and windows are chosen in the share picker."));
  EXPECT_FALSE(shows("Encode"));
  EXPECT_FALSE(shows("Send"));
  EXPECT_TRUE(all<quality::BitrateBinding>().empty());
}

TEST_F(Pages, ScreenPageAdvancedHasTheQualityRows) {
  build(SettingsTab::Screen, true);
  for (const char* text : {"Capture", "Encode", "Send", "Frame rate", "Bitrate", "Custom \u00b7 10 Mbps",
                           "Text stays sharp low; motion stays smooth high."}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  const auto bitrates = all<quality::BitrateBinding>();
  ASSERT_EQ(bitrates.size(), 1u);
  EXPECT_EQ(bitrates[0].kind, quality::SCREEN);
  const auto tiers = all<quality::TierBinding>();
  ASSERT_EQ(tiers.size(), 1u);
  EXPECT_EQ(tiers[0].tag, quality::SCREEN);
  // What `quality::sync` writes exists on the built rows.
  ecs::World& w = scene.world();
  // The tab bar exists but marks no tab: the default screen bitrate of 10 Mbps equals none of the
  // tuned choices, which is also why the caption starts with "Custom".
  EXPECT_EQ(w.get<vorla_framework::widgets::tabs::TabSelectionPresent>(bitrates[0].tabs)->value, false);
  EXPECT_EQ(w.get<LabelValue>(bitrates[0].caption)->text, "Custom \u00b7 10 Mbps");
  // Index 3 is the 60 fps tier, the screen's default frame rate.
  EXPECT_EQ(w.get<vorla_framework::widgets::selection::SelectedIndex>(tiers[0].selection)->index, 3u);
  EXPECT_EQ(w.get<LabelValue>(tiers[0].caption)->text, "Smooth \u00b7 demos, gameplay, fast panning");
}

TEST_F(Pages, RecordingPageRowsFollowTheTier) {
  build(SettingsTab::Recording);
  std::set<int> fields;
  for (const auto& b : all<transcription::EnginePickerBinding>()) fields.insert(b.field);
  // With the default tier a single picker, field 5, is bound. Picker 6 and the text fields 7 and 8
  // come with the cloud tier, as the next test shows.
  EXPECT_EQ(fields, std::set<int>{5});
  EXPECT_TRUE(all<transcription::ProfileFieldBinding>().empty());
  EXPECT_EQ(all<transcription::RecordVideoBinding>().size(), 1u);
  EXPECT_TRUE(shows("Audio only. Enable video to include the call picture as well."));
}

TEST_F(Pages, RecordingPageCloudTierWithoutKey) {
  // Both settings go into the store before `build` reads it. No API key is stored, which is what
  // brings up the note that one is needed.
  store.set_summary_tier("cloud");
  store.set_record_video(true);
  build(SettingsTab::Recording);
  std::set<int> fields;
  for (const auto& b : all<transcription::EnginePickerBinding>()) fields.insert(b.field);
  EXPECT_EQ(fields, (std::set<int>{5, 6}));
  std::set<int> text_fields;
  for (const auto& b : all<transcription::ProfileFieldBinding>()) text_fields.insert(b.field);
  // Text fields have a binding type of their own, but their numbers carry on from the pickers: 5
  // and 6 are pickers, 7 and 8 are text.
  EXPECT_EQ(text_fields, (std::set<int>{7, 8}));
  for (const char* text : {"Needs an API key \u2014 without one this falls through to the tiers below.",
                           "Empty asks the provider for its default model.",
                           "The take carries the picture as well as the sound.", "API key", "Model"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
}

TEST_F(Pages, TranscriptionPageBindsItsFiveOptionRows) {
  build(SettingsTab::Transcription);
  std::set<int> fields;
  for (const auto& b : all<transcription::EnginePickerBinding>()) fields.insert(b.field);
  // Pickers 0 to 4 belong to this page and 5 and 6 to the recording page, so a field number alone
  // tells which setting a picker edits.
  EXPECT_EQ(fields, (std::set<int>{0, 1, 2, 3, 4}));
  for (const char* text :
       {"Live captions", "Caption text", "Whole-take transcript", "Where it runs", "Unavailable in this build"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
}

}  // namespace
}  // namespace quon_call_ui::settings
