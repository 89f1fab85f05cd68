// The in-call view state from the call records: names, the recording text,
// caption scales, media flags and the stage's tile plan; the wake request
// kept while statistics show.

#include "screens/incall/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "ecs/app/app.hpp"
#include "english_texts.hpp"
#include "screens/settings/panes/stat.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

namespace quon_call_ui::active {
namespace {

namespace cs = ::fenk_protocol::entity::state::app::call::session;
using Tile = cs::CallSessionTile;

using testing::english;

// The local participant is always 1 here, so a test makes an entry local or remote partly by its
// participant id. A focused value of 0 features no track.
CallSessionState session(std::vector<Tile> tiles, std::uint64_t focused = 0, std::uint64_t code = 0) {
  auto s = CallSessionState::default_();
  s.set_entries(tiles);
  s.set_featured_track(focused);
  s.set_call_id(code);
  s.set_local_participant_id(1);
  return s;
}
// participant, track, kind, local, enabled
Tile tile(std::uint64_t p, std::uint64_t key, std::uint8_t kind, bool local = false, bool enabled = true) {
  return Tile::new_(p, key, kind, local ? 1 : 0, enabled ? 1 : 0, 0, 0);
}
// Caption size "m" gives scale 1, and both overlay flags are off. The records are passed as
// pointers, so whatever a test points at must live through the call.
InCallState state_of(const CallRecords& r) { return build_incall_state(r, nullptr, {}, "m", false, false); }

CallSessionParticipant participant(std::uint64_t id, std::uint64_t user, std::string_view name) {
  auto p = CallSessionParticipant::default_();
  p.set_participant_id(id);
  p.set_identity_id(user);
  p.set_display_name(DisplayName::from_str_truncated(name));
  return p;
}

TEST(InCallState, NoRecordsGiveTheEmptyScreen) {
  const InCallState s = state_of({});
  EXPECT_EQ(s.call_code_text, "");
  EXPECT_TRUE(s.tracks.empty());
  EXPECT_EQ(s.layout_choice, 0);
  EXPECT_EQ(s.focused_tile, 0u);
  // With no transcript the progress kind reads 255, not 0, so code that tests for progress cannot
  // treat 0 as absent.
  EXPECT_EQ(s.transcript.progress_kind, 255);
  EXPECT_TRUE(s.presentation_text_absent);
  EXPECT_FALSE(recording_badge_shown(s.recording));
  EXPECT_EQ(stage_plan(s), StagePlan{});
  // Even an empty plan carries the grid's gap, so the stage gets the same spacing before and after
  // the first tile arrives.
  EXPECT_EQ(stage_plan(s).gap, 8.0F);
}

TEST(InCallState, CallCodeText) {
  const auto zero = session({});
  // The expected texts fit base 58 over the id's eight bytes, where each leading zero byte is
  // written as '1': id 0 gives eight of them. The larger id has a non-zero top byte, so no leading
  // '1', and 64 bits need at most 11 digits because 58^11 exceeds 2^64.
  EXPECT_EQ(state_of({&zero}).call_code_text, "11111111");
  const auto big = session({}, 0, 0xFF00000000000001ULL);
  const std::string text = state_of({&big}).call_code_text;
  EXPECT_LE(text.size(), 11u);
  EXPECT_NE(text.front(), '1');
}

TEST(InCallState, CaptionScales) {
  // An unknown size such as "huge" falls back to the scale of "m" instead of failing.
  const std::pair<const char*, float> cases[] = {{"xl", 2.0F}, {"s", 0.8F}, {"l", 1.5F}, {"m", 1.0F}, {"huge", 1.0F}};
  for (const auto& [size, scale] : cases) {
    EXPECT_EQ(build_incall_state({}, nullptr, {}, size, false, false).caption_scale, scale) << size;
  }
}

TEST(InCallState, MediaFlagsWithoutACallViewFollowTheLastLocalEntry) {
  // Tracks 10 and 11 are both local cameras, the first enabled and the second not. The later entry
  // decides, so the camera reads as off, while the one local microphone, 12, reads as on.
  const auto s = session({tile(1, 10, 1, true, true), tile(1, 11, 1, true, false), tile(1, 12, 0, true, true),
                          tile(2, 13, 2, false, true)});
  const InCallState st = state_of({&s});
  EXPECT_FALSE(st.camera_on);
  EXPECT_TRUE(st.microphone_on);
  EXPECT_FALSE(st.screen_on) << "a remote share is not ours";

  auto view = CallView::default_();
  view.set_screen_share(1);
  const InCallState with_view = state_of({&s, nullptr, nullptr, nullptr, &view});
  EXPECT_TRUE(with_view.screen_on);
  // Track 12 is still an enabled local microphone, but once a call view is present its own flags
  // decide, and this view sets only the screen share.
  EXPECT_FALSE(with_view.microphone_on);
  EXPECT_FALSE(with_view.camera_missing);
}

// A camera switch refused for want of a camera (request state 3, switch
// off) reads as a missing camera; a camera that is on, or any other
// request state, does not.
TEST(InCallState, ARefusedCameraSwitchReadsAsAMissingCamera) {
  const std::tuple<std::uint8_t, std::uint8_t, bool> cases[] = {{3, 0, true}, {3, 1, false}, {0, 0, false},
                                                               {1, 0, false}, {2, 0, false}};
  for (const auto& [request, camera, missing] : cases) {
    auto view = CallView::default_();
    view.set_camera_request(request);
    view.set_camera(camera);
    // The casts in the message print the values as numbers; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(state_of({nullptr, nullptr, nullptr, nullptr, &view}).camera_missing, missing)
        << int(request) << "/" << int(camera);
  }
}

TEST(InCallState, CarriesTheOverlayFlagsAndComparesByValue) {
  const auto s = session({tile(1, 10, 1)});
  const InCallState a = build_incall_state({&s}, nullptr, {}, "m", true, false);
  EXPECT_TRUE(a.settings_open);
  EXPECT_FALSE(a.picker_open);
  InCallState b = a;
  EXPECT_EQ(a, b);
  // The copy owns its track list, so changing one entry leaves the first state as it was, and the
  // comparison has to look inside the list to notice.
  b.tracks[0].enabled = 0;
  EXPECT_FALSE(a == b);
}

TEST(RecordingText, Table) {
  struct Case {
    RecordingView r;
    const char* text;
  };
  // Time is cut to whole seconds, never rounded up: 125.9 gives 2:05 and 59.99 gives 0:59. Minutes
  // run past an hour, so 3600 gives 60:00, and negative or NaN durations count as zero. Sizes use
  // 1048576 bytes per MB, so 3355443 bytes give 3.2. Once recording has stopped, an error takes
  // precedence over a saved path.
  const Case cases[] = {
      {{"", "", 125.9, 3355443, true}, "2:05 \xC2\xB7 3.2 MB"},
      {{"", "", 59.99, 0, true}, "0:59 \xC2\xB7 0.0 MB"},
      {{"", "", 3600, 0, true}, "60:00 \xC2\xB7 0.0 MB"},
      {{"", "", -4, 0, true}, "0:00 \xC2\xB7 0.0 MB"},
      {{"", "", std::nan(""), 0, true}, "0:00 \xC2\xB7 0.0 MB"},
      {{"disk full", "/x.mkv", 3, 0, false}, "recording failed: disk full"},
      {{"", "/x.mkv", 3, 0, false}, "Recording saved to Downloads"},
  };
  for (const Case& c : cases) EXPECT_EQ(recording_text(c.r, english()), c.text);
  // The error is itself put into a text with a placeholder. Braces or an {id} inside it must come
  // out unchanged and not be expanded in turn.
  EXPECT_EQ(recording_text({"no {id} }} left", "", 0, 0, false}, english()), "recording failed: no {id} }} left")
      << "the error as written";
  // The badge outlives the recording: a saved path or an error alone keeps it shown, even when the
  // recording is no longer active.
  EXPECT_TRUE(recording_badge_shown({"", "/x.mkv", 0, 0, false}));
  EXPECT_TRUE(recording_badge_shown({"e", "", 0, 0, false}));
}

TEST(StagePlan, TilesAndFocus) {
  // Participant 2 has two cameras and a share; 3 has a disabled share.
  const auto s = session({tile(1, 10, 0), tile(2, 21, 1), tile(2, 22, 1), tile(2, 23, 2), tile(3, 31, 2, false, false)});
  // Each call builds the same tracks with another featured key. The session is local to the
  // lambda, which works because the returned plan is a value and keeps no pointer to it.
  const auto plan_for = [&](std::uint64_t focused) {
    const auto rec = session({tile(1, 10, 0), tile(2, 21, 1), tile(2, 22, 1), tile(2, 23, 2), tile(3, 31, 2, false, false)},
                             focused);
    return stage_plan(state_of({&rec}));
  };
  const StagePlan grid = stage_plan(state_of({&s}));
  // Track 10 has kind 0 and track 31 is disabled, so 21, 22 and 23 remain at indices 0, 1 and 2.
  // The focus and pip values below are these indices.
  ASSERT_EQ(grid.tiles.size(), 3u);
  EXPECT_EQ(grid.tiles[0], (std::pair<std::uint64_t, float>{21, 16.0F / 9.0F}));
  EXPECT_EQ(grid.tiles[2], (std::pair<std::uint64_t, float>{23, 1.6F}));
  EXPECT_EQ(grid.mode, StagePlan::Mode::Grid);

  EXPECT_EQ(plan_for(31).mode, StagePlan::Mode::Grid) << "a disabled share is not listed";
  const StagePlan share = plan_for(23);
  EXPECT_EQ(share.mode, StagePlan::Mode::ShareFocus);
  EXPECT_EQ(share.focus, 2u);
  EXPECT_EQ(share.pip, std::optional<std::size_t>(0)) << "the sharer's first camera";
  const StagePlan camera = plan_for(22);
  // A featured camera gives the plain focus mode, not the share mode. Camera 22 is at index 1, and
  // the other tiles go into a strip.
  EXPECT_EQ(camera.mode, StagePlan::Mode::Focus);
  EXPECT_EQ(camera.focus, 1u);
  EXPECT_EQ(camera.strip, 112.0F);
}

TEST(ParticipantNames, Rules) {
  ActiveCallPresentation presentation;
  // The presentation names participant 5 "Host", which takes precedence over the "Own name" in
  // that participant's record.
  presentation.entries.push_back({5, std::nullopt, DisplayName::from_str_truncated("Host")});
  const auto s = session({});
  // The four records cover one rule each: 5 is named by the presentation, 6 has only blanks and
  // gets a generated name, 1 is local and unnamed and is dropped, and 7 has spaces around a real
  // name.
  const CallSessionParticipant records[] = {
      participant(5, 50, "Own name"), participant(6, 60, "  "), participant(1, 10, ""), participant(7, 70, " Ann ")};
  std::vector<const CallSessionParticipant*> list;
  for (const auto& r : records) list.push_back(&r);

  const auto names = participant_names(list, &presentation, &s, english());
  ASSERT_EQ(names.size(), 3u) << "the unnamed local participant has no entry";
  EXPECT_EQ(names[0].second.as_str(), "Host");
  EXPECT_EQ(names[1].first, 6u);
  const std::string user = std::string(names[1].second.as_str());
  EXPECT_EQ(user.substr(0, 5), "User ");
  // The generated name is "User " plus 13 characters, 18 in all.
  EXPECT_EQ(user.size(), 18u);
  // Blanks matter only in deciding whether a name is empty; a real name keeps its surrounding
  // spaces.
  EXPECT_EQ(names[2].second.as_str(), " Ann ");

  const auto without = participant_names(list, nullptr, nullptr, english());
  EXPECT_EQ(without[0].second.as_str(), "Own name");
  // Participant 1 was left out only for being local and unnamed. Without a session it is treated
  // like the others, which brings the count from three to four.
  EXPECT_EQ(without.size(), 4u) << "without a session nobody is local";
}

TEST(StatisticsPacing, HeldWhileATilesPanelOrThePageShowsFigures) {
  using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
  using vorla_framework::widgets::participant_tile::TileStatsOpen;
  ecs::App app;
  app.init_resource<Pacer>();
  app.add_systems(ecs::Update, ecs::system<&pace_shown_statistics>());
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  // Runs one update and reports whether the pacer holds a statistics request afterwards. A null
  // pointer means there is none; a held request must ask for a full update every 1000 ms, not a
  // render-only one.
  const auto paced = [&] {
    runner.update();
    const auto* wake = w.resource<Pacer>().get<StatisticsPacing>();
    EXPECT_TRUE(wake == nullptr || (wake->interval == event_loop_bridge::config::WaitDuration::from_millis(1000) &&
                                    !wake->render_only));
    return wake != nullptr;
  };
  const ecs::Entity tile = w.spawn(TileStatsOpen{false});
  EXPECT_FALSE(paced()) << "a closed panel";
  w.get_mut<TileStatsOpen>(tile)->open = true;
  EXPECT_TRUE(paced()) << "an open panel";
  w.get_mut<TileStatsOpen>(tile)->open = false;
  // The request has to be withdrawn when the panel closes, or the loop would go on waking every
  // second for figures nobody sees.
  EXPECT_FALSE(paced()) << "closed again";
  // The tile's panel is closed by now, so the request returning here is due to the page's figure
  // alone.
  const ecs::Entity figure = w.spawn(settings::stat::MetricText{});
  EXPECT_TRUE(paced()) << "the statistics page";
  w.despawn(figure);
  EXPECT_FALSE(paced()) << "the page gone";
}

}  // namespace
}  // namespace quon_call_ui::active
