#pragma once
// The permission tile: one operating-system permission in a settings
// screen, as an icon in a rounded badge, the permission's name over a line
// of status text, and up to three action buttons. Built once; the caller
// keeps `status` to rewrite the status line.
//
// Theme roles: the muted colour for the glyph and the status line, the
// content colour for the title, `surface_container` for the badge, the
// title and caption label styles, the shape radius (capped at 10) for the
// badge and the list tiles' horizontal padding for the tile. A radius or
// padding that is negative or not finite stops the program with "native
// panel {} must be finite and non-negative" ("corner radius", "horizontal
// padding"); a NaN radius becomes 10 through the cap.

#include <cstdint>
#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::permission_tile {

struct PermissionAction {
  std::string label;
  // Handed to the button as its action target.
  std::optional<ecs::Entity> action;
};

struct PermissionTileParts {
  ecs::Entity root;
  ecs::Entity icon;
  ecs::Entity badge;
  ecs::Entity title;
  ecs::Entity status;
  std::optional<ecs::Entity> first;
  std::optional<ecs::Entity> second;
  std::optional<ecs::Entity> third;
};

// The glyph the first action shows before its label.
inline constexpr uint32_t FIRST_ACTION_GLYPH = 0xE5D5;

struct PermissionTile {
  std::string title;
  std::string status;
  std::optional<PermissionAction> first;
  std::optional<PermissionAction> second;
  std::optional<PermissionAction> third;
  uint32_t icon = 0;

  // The button row holds the present buttons as third, first, second.
  PermissionTileParts spawn(ecs::Commands& commands, const theme::Theme& theme,
                            const icon::IconFamily& icon_family) const;
};

}  // namespace vorla_framework::widgets::permission_tile
