#pragma once
// The participant tile: one video or audio source of a call. The live video
// (a video view) or the participant's avatar, a name chip with a
// microphone-off mark, a caption chip, a ring that lights up while the
// participant speaks, and a button opening a panel of media statistics.
//
//   const ecs::Entity tile = spawn_participant_tile(commands, theme, icons, direction, TileVideoMode::Cover, state);
//
// The widget knows nothing of calls: its owner writes `ParticipantTileState`
// (only when the new state differs) and `project_tiles` turns every changed
// state into the tile's parts, and every tile when the theme changed;
// `toggle_stats` opens and closes the statistics panel. Lengths are layout
// units; colours, radii and text sizes come from the theme (`tile_theme`).
// The avatar and the video view are the only parts ever rebuilt; parts that
// no longer exist are skipped. The root is an accessibility group and the
// name chip's text a label, both named after the participant. Main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::participant_tile {

using ImageHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;

// How the video fills the tile: mirrored and cropped (the local camera),
// cropped, or shown whole (screen shares). Other values behave as Cover.
enum class TileVideoMode : std::uint8_t { MirroredCover = 0, Cover = 1, Contain = 2 };

struct TileStatsText {
  std::string first_line, second_line, third_line;
  friend bool operator==(const TileStatsText&, const TileStatsText&) = default;
};

// Whether two image handles designate the same asset (strong or not).
inline bool same_image(const ImageHandle& a, const ImageHandle& b) { return a.id() == b.id(); }

// The tile's only input, on its root.
struct ParticipantTileState {
  static constexpr bool tracks_column_changes = true;
  std::string name;
  std::string caption;
  std::optional<TileStatsText> stats;
  ImageHandle video_image;
  std::optional<ImageHandle> avatar_image;
  std::uint64_t participant = 0;
  float audio_level = 0;
  float caption_scale = 1;
  bool show_avatar = false;
  bool muted = false;
  bool caption_strong = false;
  friend bool operator==(const ParticipantTileState&, const ParticipantTileState&) = default;
};

struct TileStatsOpen {
  static constexpr bool tracks_column_changes = true;
  bool open = false;
};
struct TileAvatar {
  std::string name;
  std::optional<ImageHandle> image;
  ecs::Entity container;
  ecs::Entity avatar;
};
struct TileVideo {
  ImageHandle image;
  ecs::Entity container;
  ecs::Entity view;
  TileVideoMode mode = TileVideoMode::Cover;
};
struct TileParts {
  ecs::Entity ring, video_layer, avatar_layer, caption_chip, caption_label, stats_button, stats_icon, stats_panel,
      stats_line_first, stats_line_second, stats_line_third, name_label, muted_icon;
};
// The themed panel that `TileParts` does not name: the name chip.
struct TileChrome {
  ecs::Entity name_chip;
};
// On the statistics button: the root of its tile.
struct TileStatsButton {
  ecs::Entity tile;
};

// The theme values a tile paints with (linear colours where named so).
struct TileTheme {
  theme::ThemeColor scrim, on_surface, muted, surface, surface_variant, surface_container, primary, error;
  float panel_radius = 12, panel_radius_small = 8, tile_corner_radius = 16;
  float avatar_extent = 48, avatar_corner_radius = 12;
  float hover_fraction = 0.06F, pressed_fraction = 0.12F, disabled_fraction = 0.5F;
  float step4_size = 16, step8_size = 12;
  std::optional<std::string> family;
};
// The tile's roles read from the theme.
TileTheme tile_theme(const theme::Theme& theme);

// The speaking ring's alpha factor for an audio level: smoothstep of
// (level - 0.05) / 0.3 clamped to [0, 1].
float ring_alpha(float audio_level);

// What an avatar is built from.
struct TileAvatarRequest {
  std::string name;
  std::optional<ImageHandle> picture;
  std::uint64_t seed = 0;
  float extent = 64;
  float corner_radius = 0;
};
// Resource, optional: builds the tile's avatar. Without it a tile shows an
// avatar tile: the picture, or the name's initial on the identifier's colour.
struct TileAvatarBuilder {
  std::function<ecs::Entity(ecs::Commands&, const theme::Theme&, const TileAvatarRequest&)> build;
};

// Builds a tile through `commands` and returns its root (the caller parents
// it). A theme radius that is negative, infinite or NaN stops the program
// with "native panel corner radius must be finite and non-negative".
ecs::Entity spawn_participant_tile(ecs::Commands& commands, const theme::Theme& theme,
                                   const icon::IconFamily& icons, direction::LayoutDirection direction,
                                   TileVideoMode mode, ParticipantTileState state,
                                   const TileAvatarBuilder* avatars = nullptr);

ECS_LABEL_ENUM(ParticipantTileProjection, Systems)

// The tiles whose state or statistics flag changed, and every tile (a theme
// change repaints them all).
using ChangedTiles =
    ecs::Query<ecs::Entity, const ParticipantTileState&, const TileStatsOpen&, ecs::Mut<TileAvatar>,
               ecs::Mut<TileVideo>, const TileParts&, ecs::Opt<const TileChrome&>,
               ecs::Or<ecs::Changed<ParticipantTileState>, ecs::Changed<TileStatsOpen>>>;
using AllTiles = ecs::Query<ecs::Entity, const ParticipantTileState&, const TileStatsOpen&, ecs::Mut<TileAvatar>,
                            ecs::Mut<TileVideo>, const TileParts&, ecs::Opt<const TileChrome&>>;

// Projects every changed tile's state onto its parts; when the theme changed,
// every tile, with a new avatar and the theme's fills, radii, state colours,
// text family and sizes on its parts.
void project_tiles(ecs::Res<theme::Theme> theme, ecs::Option<ecs::Res<TileAvatarBuilder>> avatars,
                   ecs::ParamSet<ChangedTiles, AllTiles> tiles, ecs::Commands commands);

void toggle_stats(ecs::On<button::ButtonActivated> event, ecs::Query<const TileStatsButton&> buttons,
                  ecs::Query<ecs::Mut<TileStatsOpen>> tiles);

struct ParticipantTilePlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::participant_tile
