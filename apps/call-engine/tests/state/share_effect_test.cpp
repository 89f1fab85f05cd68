// Share commands and sources, and the effect rows' processor edits.

#include <gtest/gtest.h>

#include "../../../../crates/engine/tests/support.hpp"
#include "ecs/app/app.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_call_engine/state/effect.hpp"
#include "quon_call_engine/state/share.hpp"
#include "quon_engine/features/common/event.hpp"

namespace quon_call_engine::state {
namespace {

namespace ev = quon_engine::features::common::event;
namespace scr = ::fenk_protocol::entity::state::app::call::screen;
namespace procs = ::fenk_protocol::entity::state::app::call::processors;

TEST(ScreenSources, NamesAndAspectRatios) {
  auto state = scr::ScreenSourcesState::default_();
  // The arguments are id, kind, width, height, the extra value and the name. The first two leave
  // the name empty to get the word for their kind, and the last two each have one zero dimension.
  std::vector<scr::ScreenSourceRecord> slots = {
      scr::ScreenSourceRecord::new_(1, 0, 1920, 1200, 77, ""),
      scr::ScreenSourceRecord::new_(2, 1, 800, 0, 0, ""),
      scr::ScreenSourceRecord::new_(3, 1, 0, 600, 0, "Editor"),
  };
  state.set_entries(slots);
  auto entries = share::screen_sources(state);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name.as_str(), "Display");
  // 1920 / 1200 is 1.6.
  EXPECT_FLOAT_EQ(entries[0].aspect_ratio, 1.6f);
  EXPECT_EQ(entries[0].extra, 77u);
  EXPECT_EQ(entries[1].name.as_str(), "Window");
  // A zero width or height gives no usable ratio, so 16:9 is used; a zero height would otherwise
  // be a division by zero.
  EXPECT_FLOAT_EQ(entries[1].aspect_ratio, 16.0f / 9.0f);
  EXPECT_EQ(entries[2].name.as_str(), "Editor");
  EXPECT_FLOAT_EQ(entries[2].aspect_ratio, 16.0f / 9.0f);
}

TEST(ScreenPreviews, CollectTakesTheListOnceAndKeepsTheGeneration) {
  namespace th = quon_engine::features::call::settings::screen::sources::thumbs;
  th::ScreenThumbnails component;
  component.generation = 5;
  // The buffer is width times height times four bytes per pixel, here 2 * 1 * 4; the numbers after
  // it are id, width, height and kind.
  component.thumbnails.push_back(th::ScreenThumbnail{std::vector<std::uint8_t>(2 * 1 * 4, 7), 11, 2, 1, 0});
  component.thumbnails.push_back(th::ScreenThumbnail{std::vector<std::uint8_t>(4, 9), 12, 1, 1, 1});
  // Taken before the collection because moving a vector hands over its buffer: an equal address
  // afterwards proves that no pixels were copied.
  const std::uint8_t* first_bytes = component.thumbnails[0].pixels.data();

  const auto taken = share::collect_previews(component);
  EXPECT_EQ(taken.generation, 5u);
  ASSERT_EQ(taken.previews.size(), 2u);
  EXPECT_EQ(taken.previews[0].id, 11u);
  EXPECT_EQ(taken.previews[0].width, 2u);
  EXPECT_EQ(taken.previews[0].height, 1u);
  EXPECT_EQ(taken.previews[0].pixels->data(), first_bytes) << "the pixels move, they are not copied";
  EXPECT_EQ(taken.previews[1].kind, 1u);
  EXPECT_EQ(*taken.previews[1].pixels, std::vector<std::uint8_t>(4, 9));
  // The call empties the component's list but leaves its generation, so the component must be
  // passed as mutable.
  EXPECT_TRUE(component.thumbnails.empty());
  EXPECT_EQ(component.generation, 5u);

  // A second call without new thumbnails returns the same generation and no previews. A caller
  // must not take that empty list to mean that the sources are gone.
  const auto again = share::collect_previews(component);
  EXPECT_EQ(again.generation, 5u);
  EXPECT_TRUE(again.previews.empty());
}

// Keeps every forwarded value in order, so that a repeated command shows up as a second entry.
struct Picks {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> picks;
  std::vector<bool> visibility;
};
void on_pick(ecs::On<ev::ScreenSourcePickIntent> e, ecs::ResMut<Picks> p) { p->picks.emplace_back(e->source_id, e->source_kind); }
void on_visible(ecs::On<ev::ScreenPickerVisibilitySetIntent> e, ecs::ResMut<Picks> p) { p->visibility.push_back(e->visible); }

class Effects : public quon_engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    app.add_plugins(CallEnginePlugin{});
    app.init_resource<Picks>();
    app.add_observer<&on_pick>();
    app.add_observer<&on_visible>();
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
    runner->update();
  }
  template <class R>
  std::vector<effect::ProcessorEntry> entries() {
    // Returns a fresh copy of the entries; a test has to call it again after an edit to see the
    // new values.
    return effect::processor_entries(*app.world().get<R>(shell(app)));
  }
  template <class R>
  ecs::Tick changed() {
    return app.world().get_ref<R>(shell(app)).last_changed();
  }
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(Effects, ShareCommandsAreForwarded) {
  share::ScreenSourceEntry window;
  window.id = 9;
  window.kind = 1;
  app.world().trigger(share::ShareCommand{share::ShareCommand::Pick{window}});
  // The same id is picked again with another kind, which shows that the kind is passed on with the
  // id.
  window.kind = 0;
  app.world().trigger(share::ShareCommand{share::ShareCommand::Pick{window}});
  app.world().trigger(share::ShareCommand{share::ShareCommand::SetPickerVisible{true}});
  // Unlike the settings and effect edits, a repeated visibility is not filtered: both commands
  // become intents.
  app.world().trigger(share::ShareCommand{share::ShareCommand::SetPickerVisible{true}});
  auto& p = app.world().resource<Picks>();
  EXPECT_EQ(p.picks, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{9, 1}, {9, 0}}));
  EXPECT_EQ(p.visibility, (std::vector<bool>{true, true}));
}

TEST_F(Effects, EditsChangeOneEntryOnlyWhenItDiffers) {
  using effect::CallEffectUpdate;
  using effect::EffectEdit;
  // The shell starts with audio processors 64, 65 (on) and 66 (off), at 100.
  auto audio = entries<procs::AudioProcessorsState>();
  // The later checks index up to the third entry, so the test stops here if the list is shorter.
  ASSERT_EQ(audio.size(), 3u);
  const auto audio_tick = changed<procs::AudioProcessorsState>();
  const auto camera_tick = changed<procs::CameraProcessorsState>();
  // The arguments after the edit are the processor id and whether the audio record is meant.
  // Strength is limited to 100 before it is compared, so 250 equals the stored 100 and nothing is
  // written.
  app.world().trigger(CallEffectUpdate{EffectEdit{EffectEdit::Strength{250}}, 64, true});  // 100 already
  app.world().trigger(CallEffectUpdate{EffectEdit{EffectEdit::Enabled{true}}, 65, true});  // on already
  // An unknown id is ignored: no entry is added and the record is not marked.
  app.world().trigger(CallEffectUpdate{EffectEdit{EffectEdit::Enabled{true}}, 99, true});  // no such id
  EXPECT_EQ(changed<procs::AudioProcessorsState>(), audio_tick);

  app.world().trigger(CallEffectUpdate{EffectEdit{EffectEdit::Strength{40}}, 64, true});
  // Processor 66 is off, but its mode can still be changed; an edit does not depend on the entry
  // being enabled.
  app.world().trigger(CallEffectUpdate{EffectEdit{EffectEdit::Mode{2}}, 66, true});
  audio = entries<procs::AudioProcessorsState>();
  EXPECT_EQ(audio[0].strength, 40);
  EXPECT_EQ(audio[2].mode, 2);
  EXPECT_NE(changed<procs::AudioProcessorsState>(), audio_tick);
  // Audio edits leave the camera record's tick alone, so whoever watches that record for changes
  // is not woken.
  EXPECT_EQ(changed<procs::CameraProcessorsState>(), camera_tick);
  // The strength is 40 by now, so this time the limit shows as a write: 250 is stored as 100.
  app.world().trigger(CallEffectUpdate{EffectEdit{EffectEdit::Strength{250}}, 64, true});
  EXPECT_EQ(entries<procs::AudioProcessorsState>()[0].strength, 100);

  // False selects the camera record, where id 0 is the first entry. The second entry must stay
  // off.
  app.world().trigger(CallEffectUpdate{EffectEdit{EffectEdit::Enabled{true}}, 0, false});
  EXPECT_TRUE(entries<procs::CameraProcessorsState>()[0].enabled);
  EXPECT_FALSE(entries<procs::CameraProcessorsState>()[1].enabled);
}

}  // namespace
}  // namespace quon_call_engine::state
