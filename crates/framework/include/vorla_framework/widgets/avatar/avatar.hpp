#pragma once
// Avatar tiles: a person as a rounded square (or circle) showing their
// picture, or one initial on a background whose hue comes from their
// identity key; optionally a status badge notched into the lower-right
// corner.
//
//   const ecs::Entity tile = avatar::AvatarTile{"Mira Holm"}.set_size(64.0F).set_identity(user_id)
//                                .spawn(commands, theme);
//
// The tile is built once and not updated. Sizes and radii are layout units;
// a value that is not finite (or negative where lengths must not be) stops
// the program with the panel or overlay builders' messages. Main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/commands.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"

namespace vorla_framework::widgets::avatar {

using ImageHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;

// The initial a tile shows for `name`: "?" when empty; otherwise the first
// letter or number (ASCII letters and digits, Unicode Alphabetic, general
// category Nd, Nl or No), else the first character whatever it is, in the
// full Unicode upper-case mapping (one to three characters: "ß" gives "SS").
std::string avatar_initial(std::string_view name);

// The background hue of an identity key in whole degrees: one SplitMix64
// step seeded with the key, modulo 360.
uint32_t avatar_hue(uint64_t identity_key);

// On the tile's root: the initial's label, none when the tile shows a picture.
struct AvatarTileParts {
  std::optional<ecs::Entity> initial;
};

enum class AvatarBadge : uint8_t { None = 0, Positive = 1, Caution = 2, Error = 3, Muted = 4 };

struct AvatarTile {
  std::string text;
  std::optional<float> size;           // none: the theme's avatar extent
  std::optional<float> corner_radius;  // none: the theme's radius scaled to the size
  std::optional<ImageHandle> picture;
  world::flow::SourceLocation created_at;
  uint64_t identity_key = 0;
  // Only the icon-aware spawn shows a fallback glyph; the plain spawn refuses one.
  std::optional<uint32_t> fallback_icon;
  float dim = 0.0F;
  bool tappable = false;
  uint8_t badge = 0;

  explicit AvatarTile(std::string display_text,
                      world::flow::SourceLocation at = world::flow::SourceLocation::current());

  [[nodiscard]] AvatarTile set_size(float side) &&;
  [[nodiscard]] AvatarTile set_corner_radius(float radius) &&;
  [[nodiscard]] AvatarTile set_picture(ImageHandle image) &&;
  [[nodiscard]] AvatarTile set_identity(uint64_t key) &&;
  [[nodiscard]] AvatarTile set_fallback_icon(uint32_t glyph) &&;
  [[nodiscard]] AvatarTile set_dim(float amount) &&;
  [[nodiscard]] AvatarTile set_tappable(bool on) &&;
  [[nodiscard]] AvatarTile set_badge(uint8_t kind) &&;

  // Queues the tile and returns its root: the panel, or with a badge the
  // overlay host holding the panel and the badge dot. A fallback icon stops
  // the program with "avatar tiles configured with a fallback icon require
  // spawn_with_icons".
  ecs::Entity spawn(ecs::Commands& commands, const theme::Theme& theme) &&;
};

inline ecs::Entity spawn_avatar_tile(AvatarTile tile, ecs::Commands& commands, const theme::Theme& theme) {
  return std::move(tile).spawn(commands, theme);
}

}  // namespace vorla_framework::widgets::avatar
