#pragma once
// Participant tiles of the in-call screen: the projection of the screen's
// state onto one tile, the tile's video mode, its media statistics text, the
// binding of decoded video images and the double tap that pins a tile.
//
// `project_tile_state` is pure: a key in no track entry gives the default
// state. Its names and its statistics words and units come from the
// screen's `InCallTexts`; the statistics lines' joiner is two spaces, U+00B7
// and two spaces. Decimals round to nearest, ties to even.

#include <cstdint>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/query.hpp"
#include "screens/incall/view.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

namespace quon_call_ui::active {

tile::TileStatsText tile_stats_text(const session::MetricsItem& metrics, const TileStatsTexts& texts);

// The tile's state from the records; `show_avatar` there follows the
// track's enabled flag only (`show_avatar_until_first_frame` adds the wait
// for the first frame).
tile::ParticipantTileState project_tile_state(const InCallState& state, std::uint64_t key, const InCallTexts& texts);

// Contain for a screen share, MirroredCover for another local track, Cover
// otherwise (and for a key in no entry).
tile::TileVideoMode tile_video_mode(const InCallState& state, std::uint64_t key);

// The video tracks with their images and whether a frame has arrived.
using SlotTrackQuery = ecs::Query<ecs::Entity, const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
                                  ecs::Opt<const ::vorla_framework::video::bridge::VideoImage&>,
                                  ecs::Opt<const ::vorla_framework::video::bridge::VideoPresentationState&>,
                                  ecs::With<::vorla_framework::video::bridge::VideoSlot>>;

// Whether the tile of `key` shows its avatar: while its track is disabled,
// and while the track's video has no frame (`has_frame` false), since the
// video view has no picture to show until then.
bool tile_shows_avatar(const InCallState& state, std::uint64_t key, bool has_frame);

// What building a slot's tile reads of the video tracks and their images.
struct SlotTileContext {
  const SlotTrackQuery& tracks;
  ecs::std_plugins::Assets<ecs::std_plugins::Image>& images;
  ::vorla_framework::video::bridge::VideoImageRegistry& registry;
  const vorla_framework::widgets::theme::Theme& theme;
  const vorla_framework::widgets::icon::IconFamily& icons;
  vorla_framework::direction::LayoutDirection direction;
  const InCallTexts& texts;
};
// Builds the tile of `key` under `slot` for the in-call root `root` (the
// stage's TileOwner): its first state, its video mode, the image of the
// shown video track of that key (reserved, and given to the track, when it
// has none; the image store's default without such a track), its binding
// and double-tap recognition. Returns the tile, reserved at once.
ecs::Entity mount_slot_tile(ecs::Commands& commands, ecs::Entity slot, ecs::Entity root, const InCallState& state,
                            std::uint64_t key, const SlotTileContext& context);

// Builds the tile of a slot the stage created (or whose TileSlot was
// replaced), for the in-call root named by the stage's TileOwner; a slot of
// a stage without an owner, or of an owner without its state and texts, gets
// none.
void mount_tile_slot(
    ecs::On<ecs::Insert, ::quon_call_ui::tile::TileSlot> event, ecs::Query<const ::quon_call_ui::tile::TileSlot&> slots,
    ecs::Query<const TileOwner&> owners, ecs::Query<const InCallState&, const InCallTexts&> states,
    SlotTrackQuery tracks, ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>> images,
    ecs::ResMut<::vorla_framework::video::bridge::VideoImageRegistry> registry,
    ecs::Res<vorla_framework::widgets::theme::Theme> theme,
    ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons,
    ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction, ecs::Commands commands);

// Keeps every bound tile's `show_avatar` as `tile_shows_avatar` gives for
// its track's video: the avatar until the first frame, then the video. A
// tile whose owner has no state is left alone; only differing values are
// written.
void show_avatar_until_first_frame(SlotTrackQuery tracks, ecs::Query<const InCallState&> states,
                                   ecs::Query<const TileBinding&, ecs::Mut<tile::ParticipantTileState>> tiles);

// A double tap on a bound tile queues the pin command with its key.
void handle_double_tap(ecs::On<vorla_framework::widgets::gesture::DoubleTapped> event,
                       ecs::Query<const TileBinding&> tiles, ecs::Commands commands);

// Gives every tile bound to a track whose VideoImage was added or changed,
// or whose VideoSlot was added, that image, unless the tile already shows
// the same asset. A track keeps its image when its pipeline ends and takes
// a new slot when it restarts; a tile mounted in between, while the track
// had no slot, took no image.
void bind_tile_video_images(
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               const ::vorla_framework::video::bridge::VideoImage&,
               ecs::Or<ecs::Added<::vorla_framework::video::bridge::VideoImage>,
                       ecs::Changed<::vorla_framework::video::bridge::VideoImage>,
                       ecs::Added<::vorla_framework::video::bridge::VideoSlot>>>
        tracks,
    ecs::Query<const TileBinding&, ecs::Mut<tile::ParticipantTileState>> tiles);

// `bind_tile_video_images` and `show_avatar_until_first_frame` as schedule
// entries, for the plugin's chain (built here, beside the systems, to keep
// the plugin's own unit small).
namespace detail {
ecs::Configs bind_images_system();
ecs::Configs avatar_system();
}  // namespace detail

}  // namespace quon_call_ui::active
