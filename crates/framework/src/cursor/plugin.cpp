/*
 * Keeps window cursor icons in step with the theme and with what the pointers hover. Three systems
 * run in a fixed chain: the first repaints the theme's cursors when style or scale changes, the
 * second puts the painted default on windows, and the third finds the hovered owner and shows its
 * icon. They share HoverCursorState: while applied is set, the hover system owns the icon of the
 * recorded window and the default system stands back. A repaint sets dirty, which makes the hover
 * system run again later in the same chain.
 */
#include "vorla_framework/cursor/plugin.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/cursor/paint.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"

namespace vorla_framework::cursor {

std::optional<sp::CursorIcon> theme_default_cursor(const ThemeCursors& cursors) {
  for (const ThemeCursor& c : cursors.cursors) {
    if (c.shape == sp::SystemCursorIcon::Default) return sp::CursorIcon{c.cursor};
  }
  return std::nullopt;
}

void apply_window_cursor(WindowCursors& windows, ecs::Commands& commands, ecs::Entity window,
                         const std::optional<sp::CursorIcon>& icon) {
  auto w = windows.get(window);
  if (!w) return;
  auto& [entity, win, current] = *w;
  (void)win;
  // An empty icon means "no cursor component": it is removed if present, which is how a window
  // that had none before hovering gets back to that state.
  if (!icon) {
    if (current) commands.entity(entity).remove<sp::CursorIcon>();
    return;
  }
  if (current) {
    current->set_if_neq(*icon);
  } else {
    commands.entity(entity).insert(*icon);
  }
}

void sync_theme_cursors(ecs::Res<widgets::theme::Theme> theme, ecs::Query<const sp::Window&> windows,
                        ecs::ResMut<ThemeCursors> cursors, ecs::Option<ecs::ResMut<sp::Assets<sp::Image>>> images,
                        ecs::ResMut<HoverCursorState> hover) {
  // One set of images serves all windows, painted for the scale of the first window the query
  // yields, or 1.0 while there is none.
  float scale = 1.0F;
  for (const sp::Window& w : windows) {
    scale = w.scale_factor();
    break;
  }
  const std::optional<CursorStyle>& style = theme->cursor_style;
  // Read through get() so that an update with nothing to do leaves the resource unmarked; the next
  // system takes a change mark as a reason to reapply the default.
  const ThemeCursors& cached = cursors.get();
  if (!style && !cached.style) return;
  if (style && cached.style && *style == *cached.style && scale == cached.scale_factor) return;
  // Without an image store the painting waits for a later update.
  if (style && !images) return;

  // A theme that drops its style also comes through here: the list is emptied and the empty style
  // stored, so the following update leaves at the first test.
  cursors->style = style;
  cursors->scale_factor = scale;
  cursors->cursors.clear();
  if (style) {
    const std::pair<sp::SystemCursorIcon, const paint::CursorShape*> shapes[] = {
        {sp::SystemCursorIcon::Default, &paint::DEFAULT_ARROW},
        {sp::SystemCursorIcon::Pointer, &paint::POINTING_HAND},
        {sp::SystemCursorIcon::Text, &paint::TEXT_BEAM}};
    for (const auto& [shape, outline] : shapes) {
      paint::PaintedCursor painted = paint::paint_cursor(*outline, *style, scale);
      sp::Image image;
      image.texture.size = {painted.side, painted.side, 1};
      image.texture.format = sp::TextureFormat::Rgba8UnormSrgb;
      image.data = std::move(painted.pixels);
      sp::CustomCursorImage custom;
      custom.image = (*images)->add(std::move(image));
      custom.hotspot = {painted.hotspot_x, painted.hotspot_y};
      cursors->cursors.push_back({shape, std::move(custom)});
    }
  }
  // The remembered icon may be a painting of the old style. With it gone, the end of a hover falls
  // back to the new theme default.
  hover->previous.reset();
  hover->dirty = true;
}

void sync_theme_default_cursor(ecs::Res<ThemeCursors> cursors, ecs::Res<HoverCursorState> hover,
                               ecs::Query<ecs::Entity, ecs::Added<sp::Window>> added, WindowCursors windows,
                               ecs::Commands commands) {
  // A hover cursor is showing and must not be overwritten; the hover system brings the default
  // back itself when that hover ends.
  if (hover->applied) return;
  if (!cursors.is_changed() && added.is_empty()) return;
  const std::optional<sp::CursorIcon> desired = theme_default_cursor(cursors.get());
  for (auto [entity, window, icon] : windows) {
    (void)window;
    if (!desired) {
      // Without a painted default only custom image cursors are taken off; a system icon set on
      // the window stays.
      if (icon && std::holds_alternative<sp::CustomCursorImage>(icon->get().icon)) {
        commands.entity(entity).remove<sp::CursorIcon>();
      }
      continue;
    }
    if (icon) {
      icon->set_if_neq(*desired);
    } else {
      commands.entity(entity).insert(*desired);
    }
  }
}

namespace {

// The cursor shown for an owner's declaration: the theme's painting of a
// system shape when there is one.
sp::CursorIcon resolve(const sp::CursorIcon& declared, const ThemeCursors& cursors) {
  // Custom images, and system shapes the theme has no painting for, pass through as declared.
  if (const auto* shape = std::get_if<sp::SystemCursorIcon>(&declared.icon)) {
    for (const ThemeCursor& c : cursors.cursors) {
      if (c.shape == *shape) return sp::CursorIcon{c.cursor};
    }
  }
  return declared;
}

// The three fields describe one takeover and are cleared together: applied without its window
// would leave nothing to restore.
void forget(HoverCursorState& s) {
  s.applied.reset();
  s.previous.reset();
  s.window.reset();
}

}  // namespace

void sync_hover_cursor(ecs::Option<ecs::Res<sp::HoverMap>> hover_map, ecs::Query<const HoverCursor&> owners,
                       ecs::Query<const ecs::ChildOf&> parents,
                       ecs::Query<ecs::Entity, ecs::Changed<HoverCursor>> changed,
                       ecs::RemovedComponents<HoverCursor> removed, ecs::ResMut<HoverCursorState> state,
                       ecs::Res<ThemeCursors> cursors, WindowCursors windows,
                       ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> primary,
                       ecs::Query<const sp::Camera&> cameras, ecs::Commands commands,
                       ecs::Local<std::vector<ecs::Entity>> scratch) {
  if (!hover_map) return;
  // The scratch list keeps its room, so an idle update does not allocate.
  std::vector<ecs::Entity>& seen = *scratch;
  seen.clear();
  for (const auto& [pointer, hits] : (*hover_map)->pointers) {
    (void)pointer;
    for (const auto& [entity, hit] : hits) {
      (void)hit;
      seen.push_back(entity);
    }
  }
  // Two pointers can hover the same entity and map order can vary. Sorting and removing duplicates
  // makes the comparison below depend on the set alone, and fixes which entity counts as first
  // reached.
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  const bool lost = !removed.is_empty();
  if (lost) (void)removed.read();
  const HoverCursorState& now = state.get();
  if (seen == now.hovered && !lost && changed.is_empty() && !now.dirty) return;
  // hovered and dirty are stored only past this point, so a new hover set or a pending repaint is
  // still noticed once a window exists.
  if (windows.is_empty()) return;
  state->hovered = seen;
  state->dirty = false;

  // The deepest owner wins; among equal depths the first reached.
  std::optional<ecs::Entity> winner;
  ecs::Entity winner_hit = ecs::Entity::PLACEHOLDER;  // the hovered entity that led to it
  size_t winner_depth = 0;
  for (ecs::Entity e : seen) {
    std::optional<ecs::Entity> owner;
    // Climbs from the hovered entity to the nearest owner, itself included, so hovering a label
    // inside a button finds the button's declaration.
    for (ecs::Entity at = e;;) {
      if (owners.get(at)) {
        owner = at;
        break;
      }
      auto up = parents.get(at);
      if (!up) break;
      at = (*up).parent;
    }
    if (!owner) continue;
    // Depth is the owner's number of ancestors, not the hovered entity's. An owner three levels
    // below its root beats one that is one level down.
    size_t depth = 0;
    for (ecs::Entity at = *owner;;) {
      auto up = parents.get(at);
      if (!up) break;
      at = (*up).parent;
      ++depth;
    }
    if (!winner || depth > winner_depth) {
      winner = owner;
      winner_hit = e;
      winner_depth = depth;
    }
  }

  // The target window is the one the winner was picked in: the window the
  // hit's camera draws into. Without a winner, or for a hit whose camera
  // draws into no window, the primary window.
  std::optional<ecs::Entity> primary_window;
  for (ecs::Entity p : primary) {
    primary_window = p;
    break;
  }
  std::optional<ecs::Entity> target = primary_window;
  if (winner) {
    for (const auto& [pointer, hits] : (*hover_map)->pointers) {
      (void)pointer;
      const auto hit = hits.find(winner_hit);
      if (hit == hits.end()) continue;
      if (auto camera = cameras.get(hit->second.camera);
          camera && (*camera).target.kind == sp::RenderTarget::Kind::Window) {
        const ecs::Entity named = (*camera).target.window;
        // The placeholder entity stands for the primary window, which may itself be absent and
        // leave no target.
        target = named == ecs::Entity::PLACEHOLDER ? primary_window : std::optional<ecs::Entity>(named);
      }
      break;
    }
  }
  std::optional<sp::CursorIcon> resolved;
  if (winner) resolved = resolve((*owners.get(*winner)).icon, cursors.get());

  HoverCursorState& s = *state;
  if (s.applied) {
    std::optional<sp::CursorIcon> shown;
    if (s.window) {
      if (auto w = windows.get(*s.window); w && std::get<2>(*w)) shown = std::get<2>(*w)->get();
    }
    // The window no longer shows what was applied here, so something else set its icon or the
    // window is gone. The record is dropped without restoring, which would overwrite that newer
    // icon.
    if (!shown || *shown != *s.applied) {
      forget(s);
    } else if (target && target == s.window) {
      // Same window: keep the bookkeeping.
    } else {
      // The hover moved to another window, or no target is left, so the old window gets its
      // earlier icon back first. s.window is set here, since shown was read through it.
      apply_window_cursor(windows, commands, *s.window, s.previous);
      forget(s);
    }
  }
  if (!winner) {
    if (s.applied) {
      apply_window_cursor(windows, commands, *s.window, s.previous ? s.previous : theme_default_cursor(cursors.get()));
      forget(s);
    }
    return;
  }
  if (!target) return;
  auto w = windows.get(*target);
  if (!w) return;
  auto& icon = std::get<2>(*w);
  if (icon) {
    // Saved only at the start of a takeover. Going from an arrow over a hand owner to a text owner
    // keeps the arrow; saving each time would remember the hand and restore that.
    if (!s.applied) s.previous = icon->get();
    icon->set_if_neq(*resolved);
  } else {
    s.previous.reset();
    commands.entity(*target).insert(*resolved);
  }
  // The resolved icon is stored, not the declared one, because the check above compares it with
  // what the window actually shows.
  s.applied = resolved;
  s.window = target;
}

void CursorPlugin::build(ecs::App& app) {
  app.init_resource<HoverCursorState>();
  app.init_resource<ThemeCursors>();
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&sync_theme_cursors>(), ecs::system<&sync_theme_default_cursor>(),
                                          ecs::system<&sync_hover_cursor>()));
}

void CursorPlugin::finish(ecs::App& app) {
  // sync_theme_cursors takes the Theme resource without an Option, so a missing theme is reported
  // here by name.
  if (!app.is_plugin_added<widgets::theme::ThemePlugin>()) base::fatal("CursorPlugin requires ThemePlugin");
}

}  // namespace vorla_framework::cursor
