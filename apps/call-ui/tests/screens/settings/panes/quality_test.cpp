// The quality rows: bitrate tiers, captions, the edits a choice sends, and
// the projection that follows the stored record.

#include "screens/settings/panes/quality.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ecs/app/app.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_call_ui/messages.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/l10n/plugin.hpp"

namespace quon_call_ui::settings::quality {
namespace {

namespace l10n = vorla_framework::l10n;
namespace engine_settings = quon_engine::features::call::settings;
using vorla_framework::widgets::selection::SelectedIndex;
using vorla_framework::widgets::tabs::TabSelectionPresent;
using vorla_framework::world::text::LabelValue;
using E = CallSettingEdit;

// The call UI's English catalogue, as an app with its messages resolves it.
l10n::Catalog english() {
  ecs::App app;
  app.add_plugins(l10n::L10nPlugin{});
  app.add_plugins(messages::MessagesPlugin{});
  app.finish();
  app.update();
  return app.world().resource<l10n::LocalizationsConfig>().catalog(app.world().resource<l10n::Localizations>().locale);
}

// Applies the edits in the given order on top of the defaults; a field that no edit names keeps
// its default.
CallSettingState record_with(std::vector<CallSettingEdit> edits) {
  CallSettingState r = CallSettingState::default_();
  for (const CallSettingEdit& e : edits) engine_settings::apply_setting_field(r, e);
  return r;
}

TEST(BitrateTiers, ChoicesSelectionAndCaption) {
  const l10n::Catalog catalog = english();
  struct Row {
    std::uint8_t kind, resolution;
    std::uint16_t fps, stored;
    Choices choices;
    std::optional<std::size_t> selected;
    const char* caption;
  };
  // The choices run from lighter through tuned to half again the tuned rate, in multiples of 250
  // kbps. For a tuned 1500 the last one is 2250; for 16250 it would be 24375 and comes out as
  // 24500. The ceiling is 10000 for the camera and 25000 for the screen, where the last two
  // choices become equal.
  const Row rows[] = {
      {CAMERA, 2, 30, 1500, {1000, 1500, 2250}, 1, "The tuned rate for this resolution and fps \u00b7 1.5 Mbps"},
      // Equal choices at the ceiling: the lower index wins.
      {CAMERA, 4, 60, 10000, {6000, 10000, 10000}, 1, "The tuned rate for this resolution and fps \u00b7 10 Mbps"},
      {SCREEN, 3, 60, 9750, {9750, 16250, 24500}, 0, "Lighter on the wire \u00b7 softens motion detail \u00b7 9.8 Mbps"},
      {SCREEN, 4, 60, 25000, {15000, 25000, 25000}, 1, "The tuned rate for this resolution and fps \u00b7 25 Mbps"},
      // 0 fps is read as 1 fps; the floor is 250 kbps.
      {CAMERA, 2, 0, 250, {250, 250, 500}, 0, "Lighter on the wire \u00b7 softens motion detail \u00b7 250 kbps"},
      // The record defaults match no choice.
      {CAMERA, 4, 60, 5000, {6000, 10000, 10000}, std::nullopt, "Custom \u00b7 5 Mbps"},
      {SCREEN, 4, 60, 10000, {15000, 25000, 25000}, std::nullopt, "Custom \u00b7 10 Mbps"},
  };
  for (const Row& r : rows) {
    const bool screen = r.kind == SCREEN;
    const CallSettingState record = record_with({E{E::Resolution{screen, r.resolution}}, E{E::FrameRate{screen, r.fps}},
                                                 E{E::Bitrate{screen, r.stored}}});
    const BitrateView view = bitrate_view(record, r.kind, catalog);
    const std::string what = std::to_string(r.kind) + "/" + std::to_string(r.resolution) + "/" + std::to_string(r.fps);
    EXPECT_EQ(view.choices, r.choices) << what;
    EXPECT_EQ(view.selected, r.selected) << what;
    EXPECT_EQ(view.caption, r.caption) << what;
  }
  // Repeats the last two rows with an unedited record, which ties their numbers to the real
  // defaults.
  EXPECT_EQ(bitrate_view(CallSettingState::default_(), CAMERA, catalog).caption, "Custom \u00b7 5 Mbps");
  EXPECT_EQ(bitrate_view(CallSettingState::default_(), SCREEN, catalog).caption, "Custom \u00b7 10 Mbps");
}

TEST(BitrateTiers, Texts) {
  // Below 1000 the text stays in kbps. From there on one decimal is kept, and dropped when it is
  // zero: 2000 reads "2 Mbps". An exact half goes to the even digit, so 1250 gives 1.2 while 1750
  // gives 1.8.
  const std::pair<std::uint16_t, const char*> rows[] = {
      {750, "750 kbps"}, {999, "999 kbps"}, {1000, "1 Mbps"},   {1250, "1.2 Mbps"},
      {1750, "1.8 Mbps"}, {2250, "2.2 Mbps"}, {2500, "2.5 Mbps"}, {2000, "2 Mbps"},
  };
  const l10n::Catalog catalog = english();
  for (const auto& [kbps, text] : rows) EXPECT_EQ(bitrate_text(kbps, catalog), text) << kbps;
  // There are three tiers, so index 3 falls back to the custom caption even with the flag set.
  EXPECT_EQ(set_rate_caption(catalog, true, 3, 1500), "Custom \u00b7 1.5 Mbps") << "an index past the tiers";
  EXPECT_EQ(set_rate_caption(catalog, true, 2, 1500), "Extra detail headroom \u00b7 half again the bandwidth \u00b7 1.5 Mbps");
}

TEST(TierRows, SelectionCaptionAndEdits) {
  const l10n::Catalog catalog = english();
  // The functions tested here take no world and cannot look the row's entities up, so placeholders
  // do. With four tiers in a binding, 3 is the last valid index.
  const TierBinding mic{microphone_tiers(), 4, ecs::Entity::PLACEHOLDER, ecs::Entity::PLACEHOLDER, MICROPHONE};
  const TierBinding screen{frame_rate_tiers(), 4, ecs::Entity::PLACEHOLDER, ecs::Entity::PLACEHOLDER, SCREEN};
  const TierBinding camera{frame_rate_tiers(), 4, ecs::Entity::PLACEHOLDER, ecs::Entity::PLACEHOLDER, CAMERA};

  // 200 is not the value of any microphone tier, so nothing is selected and the caption is the
  // custom one.
  const TierView custom = tier_view(mic, 200, catalog);
  EXPECT_EQ(custom.selected, std::nullopt);
  EXPECT_EQ(custom.caption, "Custom");
  const TierView studio = tier_view(mic, tier_value(CallSettingState::default_(), MICROPHONE), catalog);
  EXPECT_EQ(studio.selected, 3u);
  EXPECT_EQ(studio.caption, "Recording-grade takes \u00b7 the Opus ceiling");
  EXPECT_EQ(tier_view(camera, 60, catalog).caption, "Smooth \u00b7 demos, gameplay, fast panning");

  const auto music = tier_edit(mic, 2);
  ASSERT_TRUE(music);
  EXPECT_EQ(std::get<E::AudioBitrate>(music->value).value, 256);
  const auto filmic = tier_edit(screen, 1);
  ASSERT_TRUE(filmic);
  // Screen and camera share one table of frame rates; the binding's tag decides which block of the
  // record an edit goes to.
  EXPECT_TRUE(std::get<E::FrameRate>(filmic->value).screen);
  EXPECT_EQ(std::get<E::FrameRate>(filmic->value).value, 24);
  EXPECT_FALSE(std::get<E::FrameRate>(tier_edit(camera, 0)->value).screen);
  // An index past the last tier yields no edit.
  EXPECT_FALSE(tier_edit(mic, 4));

  // The rates are kept in the binding, so an index is turned into an edit without working the
  // choices out again: 2 picks 2250.
  const BitrateBinding bitrate{{1000, 1500, 2250}, ecs::Entity::PLACEHOLDER, ecs::Entity::PLACEHOLDER, SCREEN};
  EXPECT_EQ(std::get<E::Bitrate>(bitrate_edit(bitrate, 2)->value).value, 2250);
  EXPECT_TRUE(std::get<E::Bitrate>(bitrate_edit(bitrate, 2)->value).screen);
  EXPECT_FALSE(bitrate_edit(bitrate, 3));
}

TEST(InputVolume, RoundedHalfAwayAndClamped) {
  // The sent volume stays within 0 to 100. NaN fits nowhere in that range and is sent as 0;
  // converting it to an integer unchecked would be undefined.
  const std::pair<float, std::uint8_t> sent[] = {{100.4F, 100}, {-3.0F, 0}, {50.5F, 51}, {49.49F, 49}, {250.0F, 100},
                                                 {NAN, 0}};
  for (const auto& [value, volume] : sent) {
    EXPECT_EQ(std::get<E::InputVolume>(input_volume_edit(value).value).value, volume) << value;
  }
  // The text has a wider limit than the sent volume: 300 shows as "255%", while 250 above is sent
  // as 100.
  EXPECT_EQ(input_volume_text(72.5F), "73%");
  EXPECT_EQ(input_volume_text(300.0F), "255%");
  EXPECT_EQ(input_volume_text(-1.0F), "0%");
}

// What the two observers below have caught: the number of session update intents, and the values
// sent to slider rows in order.
struct Seen {
  int intents = 0;
  std::vector<float> slider_values;
};
// An edit that changes the record raises an intent, so this count tells a real change from a
// choice that had no effect.
void count_intent(ecs::On<quon_engine::features::common::event::CallSessionSettingUpdateIntent>, ecs::ResMut<Seen> s) {
  ++s->intents;
}
// The fixture's slider is a bare entity with no widget behind it, so the value is caught on its
// way there instead of being read back.
void record_slider(ecs::On<vorla_framework::widgets::settings::row::SetSliderRowValue> e, ecs::ResMut<Seen> s) {
  s->slider_values.push_back(e->value);
}

// An app shell, the call state layer, the quality observers and `sync`, and
// hand-made tier, bitrate and slider rows (the entities the widgets carry).
class QualityRows : public ::testing::Test {
 protected:
  void SetUp() override {
    app.add_plugins(l10n::L10nPlugin{});
    app.add_plugins(messages::MessagesPlugin{});
    // These observers form the way in: the next three turn a widget event into an edit, and
    // `apply_update` writes it to the record. `sync`, added below as an `Update` system, is the
    // way back from the record to the rows.
    app.add_observer<&quon_call_engine::state::setting::apply_update>();
    app.add_observer<&tier_changed>();
    app.add_observer<&bitrate_changed>();
    app.add_observer<&input_volume_committed>();
    app.add_observer<&count_intent>();
    app.add_observer<&record_slider>();
    app.init_resource<Seen>();
    app.add_systems(ecs::Update, ecs::system<&sync>());
    app.finish();
    ecs::World& w = app.world();
    shell = w.spawn(quon_engine::features::common::shell::AppShell{}, CallSettingState::default_());
    // The rows start out with index 0, no selection, empty captions and empty choices, so the
    // values expected after the first update must come from `sync`.
    tier_tabs = w.spawn(SelectedIndex{0}, TabSelectionPresent{false});
    tier_caption = w.spawn(LabelValue{""});
    tier_bar = w.spawn(TierBinding{frame_rate_tiers(), 4, tier_tabs, tier_caption, SCREEN});
    rate_tabs = w.spawn(SelectedIndex{0}, TabSelectionPresent{false});
    rate_caption = w.spawn(LabelValue{""});
    rate_bar = w.spawn(BitrateBinding{{}, rate_tabs, rate_caption, CAMERA});
    slider = w.spawn(InputVolumeSlider{});
    app.update();
  }
  // Runs the observers but no update. The record has changed when this returns, while the rows
  // follow at the next `app.update()`.
  void tab(ecs::Entity bar, std::uint64_t index) {
    app.world().trigger(vorla_framework::widgets::tabs::TabChanged::on(bar, index));
    app.world().flush();
  }
  const CallSettingState& record() { return *app.world().get<CallSettingState>(shell); }
  Seen& seen() { return app.world().resource<Seen>(); }
  template <class C>
  const C& get(ecs::Entity e) {
    return *app.world().get<C>(e);
  }
  ecs::App app;
  ecs::Entity shell, tier_tabs, tier_caption, tier_bar, rate_tabs, rate_caption, rate_bar, slider;
};

TEST_F(QualityRows, ChoicesEditTheRecordAndSyncFollowsIt) {
  // The first run projects the default record: 60 fps selected; the camera
  // default bitrate matches no tier.
  EXPECT_EQ(get<SelectedIndex>(tier_tabs).index, 3u);
  EXPECT_TRUE(get<TabSelectionPresent>(tier_tabs).value);
  EXPECT_EQ(get<LabelValue>(tier_caption).text, "Smooth \u00b7 demos, gameplay, fast panning");
  EXPECT_FALSE(get<TabSelectionPresent>(rate_tabs).value);
  EXPECT_EQ(get<LabelValue>(rate_caption).text, "Custom \u00b7 5 Mbps");
  // `sync` also fills the choices into the binding, which is where a later tab index is looked up.
  EXPECT_EQ((get<BitrateBinding>(rate_bar).choices), (Choices{6000, 10000, 10000}));
  EXPECT_EQ(seen().slider_values, std::vector<float>{100.0F});

  // "24" on the screen page: one frame-rate edit of the screen block.
  tab(tier_bar, 1);
  EXPECT_EQ(engine_settings::video_group(record(), true).frame_rate, 24);
  // The camera's block is checked as well, since the same frame-rate tiers serve both.
  EXPECT_EQ(engine_settings::video_group(record(), false).frame_rate, 60);
  EXPECT_EQ(seen().intents, 1);
  app.update();
  EXPECT_EQ(get<SelectedIndex>(tier_tabs).index, 1u);
  EXPECT_EQ(get<LabelValue>(tier_caption).text, "Filmic \u00b7 the cinema cadence");

  // Standard on the camera's bitrate row; choosing it again changes nothing.
  tab(rate_bar, 1);
  EXPECT_EQ(engine_settings::video_group(record(), false).bitrate_kbps, 10000);
  EXPECT_EQ(seen().intents, 2);
  app.update();
  // Choices 1 and 2 are both 10000 here, and the lower index is the one selected.
  EXPECT_EQ(get<SelectedIndex>(rate_tabs).index, 1u);
  EXPECT_TRUE(get<TabSelectionPresent>(rate_tabs).value);
  EXPECT_EQ(get<LabelValue>(rate_caption).text, "The tuned rate for this resolution and fps \u00b7 10 Mbps");
  tab(rate_bar, 1);
  // The record already holds 10000, so choosing it again raises no further intent.
  EXPECT_EQ(seen().intents, 2);

  // Ignored: an index past the list, an entity without a binding.
  tab(rate_bar, 3);
  // The bitrate row has three choices, so 3 is past its end. The slider has neither a tier nor a
  // bitrate binding.
  tab(slider, 0);
  EXPECT_EQ(seen().intents, 2);
}

TEST_F(QualityRows, AnyRecordChangeResendsTheVolumeAndLeavesEqualTextsUntouched) {
  // Change ticks are compared rather than values, because writing an equal text again would leave
  // the value the same but move the tick.
  const ecs::Tick caption_tick = app.world().get_ref<LabelValue>(rate_caption).last_changed();
  const ecs::Tick tabs_tick = app.world().get_ref<SelectedIndex>(tier_tabs).last_changed();
  // A codec choice: nothing the rows show changes, the volume is sent again.
  app.world().trigger(quon_call_engine::state::setting::CallSettingsUpdate{{E{E::Codec{false, 0}}}, true});
  app.update();
  EXPECT_EQ(seen().slider_values, (std::vector<float>{100.0F, 100.0F}));
  EXPECT_EQ(app.world().get_ref<LabelValue>(rate_caption).last_changed(), caption_tick);
  EXPECT_EQ(app.world().get_ref<SelectedIndex>(tier_tabs).last_changed(), tabs_tick);
  // No change of the record: `sync` does nothing.
  app.update();
  EXPECT_EQ(seen().slider_values.size(), 2u);

  // Releasing the slider sends the rounded volume; the projection follows.
  vorla_framework::widgets::settings::row::SliderRowChangeEnded released;
  released.target = released.entity = slider;
  released.value = 42.6F;
  app.world().trigger(released);
  // The record is already up to date when `trigger` returns, with no flush or update in between.
  EXPECT_EQ(record().input_volume(), 43);
  app.update();
  // The slider is sent the stored 43, not the 42.6 at which it was released.
  EXPECT_EQ(seen().slider_values.back(), 43.0F);
}

}  // namespace
}  // namespace quon_call_ui::settings::quality
