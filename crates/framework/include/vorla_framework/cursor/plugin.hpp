#pragma once
// The cursor plugin: the theme's painted pointers and the hover cursor.
//
// `sync_theme_cursors` keeps `ThemeCursors` (arrow, hand, I-beam painted at
// the first window's scale factor) in step with the theme's `CursorStyle`,
// repainting only when the style or the scale changes.
// `sync_theme_default_cursor` shows the painted arrow as the windows'
// resting pointer (or gives them back the system's) unless a hover cursor is
// shown. `sync_hover_cursor` shows the deepest hovered `HoverCursor` owner's
// cursor (the painted image for a shape the theme paints) on the window it
// was picked in (the window its hit's camera draws into; else the primary
// window), remembers the window's earlier cursor and puts it back when the
// hover ends. Window cursor icons are written only when they differ.
//
// Build: `HoverCursorState`, `ThemeCursors`, the three systems chained in
// Update. Painting waits for the engine's image store. Finish:
// "CursorPlugin requires ThemePlugin".

#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/cursor/hover_cursor.hpp"
#include "vorla_framework/cursor/style.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::cursor {

namespace sp = ecs::std_plugins;

struct ThemeCursor {
  sp::SystemCursorIcon shape = sp::SystemCursorIcon::Default;
  sp::CustomCursorImage cursor;
  friend bool operator==(const ThemeCursor&, const ThemeCursor&) = default;
};

struct ThemeCursors {
  std::vector<ThemeCursor> cursors;  // default, pointer, text
  std::optional<CursorStyle> style;
  float scale_factor = 1.0F;
};

struct HoverCursorState {
  std::optional<ecs::Entity> window;
  std::vector<ecs::Entity> hovered;  // sorted, unique
  std::optional<sp::CursorIcon> applied;
  std::optional<sp::CursorIcon> previous;
  bool dirty = false;
};

// The painted arrow, when the theme paints one.
std::optional<sp::CursorIcon> theme_default_cursor(const ThemeCursors& cursors);

using WindowCursors = ecs::Query<ecs::Entity, const sp::Window&, ecs::Opt<ecs::Mut<sp::CursorIcon>>>;

// Shows `icon` on `window` (none: removes the window's cursor icon); an
// equal icon is left untouched. Nothing for an entity that is not a window.
void apply_window_cursor(WindowCursors& windows, ecs::Commands& commands, ecs::Entity window,
                         const std::optional<sp::CursorIcon>& icon);

void sync_theme_cursors(ecs::Res<widgets::theme::Theme> theme, ecs::Query<const sp::Window&> windows,
                        ecs::ResMut<ThemeCursors> cursors, ecs::Option<ecs::ResMut<sp::Assets<sp::Image>>> images,
                        ecs::ResMut<HoverCursorState> hover);

void sync_theme_default_cursor(ecs::Res<ThemeCursors> cursors, ecs::Res<HoverCursorState> hover,
                               ecs::Query<ecs::Entity, ecs::Added<sp::Window>> added, WindowCursors windows,
                               ecs::Commands commands);

void sync_hover_cursor(ecs::Option<ecs::Res<sp::HoverMap>> hover_map, ecs::Query<const HoverCursor&> owners,
                       ecs::Query<const ecs::ChildOf&> parents,
                       ecs::Query<ecs::Entity, ecs::Changed<HoverCursor>> changed,
                       ecs::RemovedComponents<HoverCursor> removed, ecs::ResMut<HoverCursorState> state,
                       ecs::Res<ThemeCursors> cursors, WindowCursors windows,
                       ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> primary,
                       ecs::Query<const sp::Camera&> cameras, ecs::Commands commands,
                       ecs::Local<std::vector<ecs::Entity>> scratch);

struct CursorPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::cursor
