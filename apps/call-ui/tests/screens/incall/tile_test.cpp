// Tile projection: names, captions, mute marks, statistics text and the
// video mode of a tile key; the avatar shown until a track's first frame.

#include "screens/incall/tile.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "english_texts.hpp"

namespace quon_call_ui::active {
namespace {

using session::MetricsItem;

using testing::english;

// Checks how in-call state becomes tile contents, mostly by calling pure projections on hand-built
// values. tile_stats_text turns one MetricsItem into three lines of text, project_tile_state turns
// an InCallState and a track key into a tile's contents, and tile_video_mode chooses how the video
// fits. metrics and timings build the statistics and call builds the shared state, which tests
// copy when a change must not reach later checks. The last test runs show_avatar_until_first_frame
// in a small world instead, because its result depends on components of other entities.
MetricsItem metrics(std::uint32_t bitrate, std::uint8_t codec = 5) {
  MetricsItem m;
  m.track_id = 20;
  m.codec = codec;
  m.width = 1280;
  m.height = 720;
  m.frame_rate = 30;
  m.bitrate = bitrate;
  return m;
}
// latency fallback, encode, decode, end to end (lowest u16 first)
std::uint64_t timings(std::uint16_t fallback, std::uint16_t encode, std::uint16_t decode, std::uint16_t e2e) {
  // Each value is widened to 64 bits before its shift, since a 16-bit value promoted to int could
  // not be shifted by 32 or 48. With (42, 99, 100, 17), 42 fills bits 0 to 15, 99 bits 16 to 31,
  // 100 bits 32 to 47 and 17 the top 16.
  return std::uint64_t{fallback} | std::uint64_t{encode} << 16 | std::uint64_t{decode} << 32 | std::uint64_t{e2e} << 48;
}

TEST(TileStats, SecondLineBitrates) {
  // The unit is chosen before rounding: 999999 is still below a million, so it stays in kbps and
  // reads 1000. 2500 is 2.5 kbps and shows as 2, so the tie goes to the even digit.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {999, "999 bps"},         {1000, "1 kbps"},          {2500, "2 kbps"},
      {999999, "1000 kbps"},    {1000000, "1.00 Mbps"},    {2500000, "2.50 Mbps"},
  };
  for (const auto& [b, text] : cases) EXPECT_EQ(tile_stats_text(metrics(b), english().stats).second_line, text) << b;
  MetricsItem m = metrics(2000);
  m.dropped = 3;
  m.jitter = 25;
  // Jitter counts tenths of a millisecond, so 25 reads 2.5 ms. The bytes C2 B7 are the UTF-8
  // middle dot between the parts.
  EXPECT_EQ(tile_stats_text(m, english().stats).second_line, "2 kbps  \xC2\xB7  3 dropped  \xC2\xB7  2.5 ms jitter");
}

TEST(TileStats, FirstAndThirdLines) {
  MetricsItem m = metrics(1000, 8);
  // The literal is split before 720 because a hex escape takes in every hex digit that follows;
  // joined, the 7, 2 and 0 would become part of the escape for the multiplication sign.
  EXPECT_EQ(tile_stats_text(m, english().stats).first_line, "unknown codec  \xC2\xB7  1280\xC3\x97" "720  \xC2\xB7  30 fps");
  m.codec = 7;
  // The layer part appears only now that a layer is set; the line above ends at the frame rate.
  m.layer = 2;
  EXPECT_EQ(tile_stats_text(m, english().stats).first_line, "AV1  \xC2\xB7  1280\xC3\x97" "720  \xC2\xB7  30 fps  \xC2\xB7  layer 2");

  struct Case {
    std::uint64_t timing;
    const char* third;
  };
  // End to end latency wins over the fallback when it is not zero: 17 replaces 42 in the second
  // case. Encode and decode are in tenths of a millisecond, so 99 reads 9.9 and 100 reads 10
  // without a decimal. A zero part is left out together with its separator.
  const Case cases[] = {
      {timings(42, 0, 0, 0), "42 ms end to end"},
      {timings(42, 99, 100, 17), "17 ms end to end  \xC2\xB7  9.9 ms encode  \xC2\xB7  10 ms decode"},
      {timings(0, 0, 0, 0), ""},
      {timings(0, 5, 0, 0), "0.5 ms encode"},
  };
  for (const Case& c : cases) {
    m.timing = c.timing;
    EXPECT_EQ(tile_stats_text(m, english().stats).third_line, c.third);
  }
}

// Participant 1 is local; 2 remote with a camera (20), a share (21) and a
// second camera (19 after 21 in the list); 3 remote with a camera only.
InCallState call() {
  InCallState s;
  constexpr MediaKind CAMERA = MediaKind::Video, SHARE = MediaKind::ScreenShare, MICROPHONE = MediaKind::Audio;
  // Each entry is participant, key, kind, local, enabled. Key 19 stands after 20 and 21, so code
  // that takes the first camera instead of the smallest key fails the caption test.
  s.tracks = {{1, 10, CAMERA, true, true},  {1, 11, SHARE, true, true},  {2, 20, CAMERA, false, true},
              {2, 21, SHARE, false, true},  {2, 19, CAMERA, false, false}, {2, 25, MICROPHONE, false, false},
              {3, 30, CAMERA, false, true}};
  s.participant_names = {{2, DisplayName::from_str_truncated("Ann")}};
  s.audio_levels = {{2, 0.5F}};
  // The metrics carry track 20, so that tile alone has statistics.
  s.track_metrics = {metrics(5000)};
  s.microphone_on = true;
  s.caption_scale = 1.5F;
  s.transcript.status.kind = CaptionStatus::Kind::Listening;
  // The newest line of participant 2 belongs to the share, 21, yet is expected on camera tile 19:
  // captions are gathered per participant, not per track.
  s.transcript.lines = {{"older", 20, 1.0, 0}, {"newest", 21, 2.0, 1}, {"other", 30, 3.0, 0}};
  return s;
}

TEST(ProjectTileState, NamesMutesAndStatistics) {
  const InCallState s = call();
  struct Case {
    std::uint64_t key;
    const char* name;
    bool muted;
    bool stats;
    bool avatar;
  };
  // Local tiles take their mute mark from microphone_on, remote ones from the participant's audio
  // track. A disabled track and a missing one both count as muted. Participant 3 has no entry in
  // the names and falls back to "User".
  const Case cases[] = {
      {10, "You", false, false, false},
      {11, "Your screen", false, false, false},
      {20, "Ann", true, true, false},  // remote microphone entry disabled
      {21, "Ann's screen", true, false, false},
      {19, "Ann", true, false, true},
      {30, "User", true, false, false},  // no microphone entry at all
  };
  for (const Case& c : cases) {
    const auto t = project_tile_state(s, c.key, english());
    EXPECT_EQ(t.name, c.name) << c.key;
    EXPECT_EQ(t.muted, c.muted) << c.key;
    EXPECT_EQ(t.stats.has_value(), c.stats) << c.key;
    EXPECT_EQ(t.show_avatar, c.avatar) << c.key;
    EXPECT_EQ(t.caption_scale, 1.5F);
  }
  EXPECT_EQ(project_tile_state(s, 20, english()).audio_level, 0.5F);
  EXPECT_EQ(project_tile_state(s, 20, english()).participant, 2u);

  InCallState local_off = s;
  local_off.microphone_on = false;
  EXPECT_TRUE(project_tile_state(local_off, 10, english()).muted);

  // A key that matches no track gives a default state, so a tile outliving its track shows nothing
  // stale.
  const auto none = project_tile_state(s, 99, english());
  EXPECT_EQ(none, tile::ParticipantTileState{});
  EXPECT_EQ(none.name, "");

  InCallState remote_share = s;
  // Without a name the share gets a text of its own rather than one built from the "User"
  // fallback.
  remote_share.participant_names.clear();
  EXPECT_EQ(project_tile_state(remote_share, 21, english()).name, "Shared screen");

  InCallState braces = s;
  // The name contains the placeholder's own characters, so the test fails if text already put into
  // the pattern is scanned again.
  braces.participant_names = {{2, DisplayName::from_str_truncated("{name}}")}};
  EXPECT_EQ(project_tile_state(braces, 21, english()).name, "{name}}'s screen") << "the name as written";
}

TEST(ProjectTileState, CaptionsShowOnThePrimaryTileOnly) {
  InCallState s = call();
  // Participant 2's primary tile is its smallest camera key, 19.
  const auto primary = project_tile_state(s, 19, english());
  EXPECT_EQ(primary.caption, "newest");
  EXPECT_TRUE(primary.caption_strong);
  // Tile 20 stays empty although the older line carries its key, and so does 21, which carries the
  // newest.
  EXPECT_EQ(project_tile_state(s, 20, english()).caption, "");
  EXPECT_EQ(project_tile_state(s, 21, english()).caption, "");
  EXPECT_EQ(project_tile_state(s, 30, english()).caption, "other");

  s.transcript.paused = true;
  EXPECT_EQ(project_tile_state(s, 19, english()).caption, "");
  // Paused is undone first, so the next empty caption can only come from the Off status.
  s.transcript.paused = false;
  s.transcript.status.kind = CaptionStatus::Kind::Off;
  EXPECT_EQ(project_tile_state(s, 30, english()).caption, "");
}

TEST(TileVideoMode, ByKindAndLocality) {
  const InCallState s = call();
  // Mirroring is for the local camera alone; a local share is fitted whole like a remote one. An
  // unknown key gets plain Cover.
  EXPECT_EQ(tile_video_mode(s, 10), tile::TileVideoMode::MirroredCover);
  EXPECT_EQ(tile_video_mode(s, 11), tile::TileVideoMode::Contain);
  EXPECT_EQ(tile_video_mode(s, 21), tile::TileVideoMode::Contain);
  EXPECT_EQ(tile_video_mode(s, 20), tile::TileVideoMode::Cover);
  EXPECT_EQ(tile_video_mode(s, 99), tile::TileVideoMode::Cover);
}

// Received media wakes no full update, so a shown statistics view asks for
// one a second; nothing shown, nothing asked.
// A tile shows its avatar until its track's video has a frame, and while
// the track is disabled: before the first frame the video view has nothing
// to draw.
TEST(ShowAvatarUntilFirstFrame, FollowsTheTracksFirstFrameAndItsEnabledFlag) {
  namespace bridge = ::vorla_framework::video::bridge;
  using ::fenk_protocol::entity::call::session::track::CallSessionTrack;
  ecs::App app;
  app.add_systems(ecs::Update, ecs::system<&show_avatar_until_first_frame>());
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  const ecs::Entity owner = w.spawn(call());
  const auto track = [&](std::uint64_t key, std::uint8_t enabled) {
    // The track starts with a video slot but no VideoPresentationState, which is the state before
    // anything has been presented.
    return w.spawn(CallSessionTrack::new_(key, 1, 1, 0, 2, enabled), bridge::VideoSlot{bridge::VideoFrameSlot::make()});
  };
  const ecs::Entity camera = track(20, 1);
  const ecs::Entity disabled = track(19, 0);
  const auto tile = [&](std::uint64_t key) {
    tile::ParticipantTileState st;
    // Starting from false means that a true in the first check must have been written by the
    // system.
    st.show_avatar = false;
    return w.spawn(TileBinding{owner, key}, st);
  };
  // 20 enabled, 19 disabled, 30 enabled without a video track entity.
  const ecs::Entity a = tile(20), b = tile(19), c = tile(30);
  const auto shown = [&] {
    // Every call runs one update before reading, so a component inserted just before it is already
    // taken into account.
    runner.update();
    return std::array<bool, 3>{w.get<tile::ParticipantTileState>(a)->show_avatar,
                               w.get<tile::ParticipantTileState>(b)->show_avatar,
                               w.get<tile::ParticipantTileState>(c)->show_avatar};
  };
  EXPECT_EQ(shown(), (std::array<bool, 3>{true, true, true})) << "no frame yet";
  w.insert(camera, bridge::VideoPresentationState{640, 360, false});
  EXPECT_EQ(shown(), (std::array<bool, 3>{true, true, true})) << "a size but no frame";
  w.insert(camera, bridge::VideoPresentationState{640, 360, true});
  // The disabled track gets a frame too, which shows that the enabled flag alone keeps its avatar.
  w.insert(disabled, bridge::VideoPresentationState{640, 360, true});
  EXPECT_EQ(shown(), (std::array<bool, 3>{false, true, true})) << "the first frame";
  // The tick is taken before another update with unchanged input. A write of the same value would
  // move it and wake whatever reacts to changed tiles.
  const ecs::Tick before = w.get_ref<tile::ParticipantTileState>(a).last_changed();
  EXPECT_EQ(shown(), (std::array<bool, 3>{false, true, true}));
  EXPECT_EQ(w.get_ref<tile::ParticipantTileState>(a).last_changed(), before) << "an equal value is not written";
}

}  // namespace
}  // namespace quon_call_ui::active
