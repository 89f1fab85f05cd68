#pragma once
// Participant tiles of the in-call screen: the projection of the screen's
// state onto one tile, the tile's video mode, its media statistics text, the
// binding of decoded video images and the double tap that pins a tile.
//
// `project_tile_state` is pure: a key in no track entry gives the default
// state. Texts are English built in code; the statistics joiner is two
// spaces, U+00B7 and two spaces. Decimals round to nearest, ties to even.

#include <cstdint>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/query.hpp"
#include "quon_call_ui/active/state.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

namespace quon_call_ui::active {

namespace tile = ::vorla_framework::widgets::participant_tile;

// "H.264", "H.265", "AV1", "Opus", "AAC", else "unknown codec".
std::string_view codec_name(std::uint8_t codec);
tile::TileStatsText tile_stats_text(const session::MetricsItem& metrics);

tile::ParticipantTileState project_tile_state(const InCallState& state, std::uint64_t key);

// Contain for a screen share, MirroredCover for another local track, Cover
// otherwise (and for a key in no entry).
tile::TileVideoMode tile_video_mode(const InCallState& state, std::uint64_t key);

// A double tap on a bound tile queues the pin command with its key.
void handle_double_tap(ecs::On<vorla_framework::widgets::gesture::DoubleTapped> event,
                       ecs::Query<const TileBinding&> tiles, ecs::Commands commands);

// Gives every tile bound to a track whose VideoImage was added or changed
// that image, unless the tile already shows the same asset.
void bind_tile_video_images(
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               const ::vorla_framework::video::bridge::VideoImage&,
               ecs::Or<ecs::Added<::vorla_framework::video::bridge::VideoImage>,
                       ecs::Changed<::vorla_framework::video::bridge::VideoImage>>>
        tracks,
    ecs::Query<const TileBinding&, ecs::Mut<tile::ParticipantTileState>> tiles);

}  // namespace quon_call_ui::active
