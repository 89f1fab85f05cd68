/*
 * Builds a participant tile as a stack of overlay layers and keeps it in step with its state.
 * Spawning creates every part once, including those hidden at first, and records their ids on the
 * root, so later updates mostly switch display, colours and texts in place. Only the avatar and
 * the video view are replaced by new entities, when what they show has changed. Changes to
 * existing surfaces, labels and accessibility nodes are queued as commands that run later with
 * full world access, and compare before they write. A theme change goes over all tiles, any other
 * change over the changed ones.
 */
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "ecs/app/app.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/name.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/avatar/avatar.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::participant_tile {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
using theme::ThemeColor;
using world::panel::NativePanel;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

namespace {

// The relative depth between a tile's stacked parts.
constexpr float LAYER_STEP = 0.001F;

// Theme colours pass through the same linear conversion as the surface paints, so a label and a
// fill made from one colour match.
sp::Color engine(const ThemeColor& c) {
  const rs::ReactiveColor l = interaction::to_linear(c);
  return sp::Color{l.r, l.g, l.b, l.a};
}

// Percentages refer to the parent, so the node fills whatever holds it.
UiFlow full(UiFlow flow) {
  flow.width = FlowLength::percent(1.0F);
  flow.height = FlowLength::percent(1.0F);
  return flow;
}
UiFlow centred(UiFlow flow) {
  flow.align_items = FlowAlign::Center;
  flow.justify_content = FlowJustify::Center;
  return flow;
}

// The given flow replaces the panel's whole flow, so flow settings made before that assignment
// would be lost. Without a fill the panel keeps the surface it was created with, which the
// speaking ring relies on.
NativePanel panel(UiFlow flow, float radius, std::optional<ThemeColor> fill) {
  NativePanel p = world::panel::new_panel().set_corner_radius(radius);
  p.flow = std::move(flow);
  if (fill) p = world::panel::set_fill_color(std::move(p), engine(*fill));
  return p;
}

world::text::NativeLabel label(const std::string& text, const theme::Theme& theme, float size,
                               const ThemeColor& color) {
  return world::text::apply_theme_font_family(world::text::NativeLabel(text), theme)
      .set_font_size(size)
      .set_color(engine(color));
}

ecs::Entity icon_glyph(ecs::Commands& c, const theme::Theme& theme, const icon::IconFamily& icons, uint32_t code,
                       float size, const ThemeColor& color) {
  icon::IconDescription d;
  d.code_point = code;
  d.size = size;
  d.color = engine(color);
  const ecs::Entity e = icon::spawn_icon_label(d, theme, icons).label.spawn(c);
  c.entity(e).insert(icon::IconGlyph{});
  return e;
}

// The children must be spawned already and are laid out in the order of the list.
ecs::Entity flow_node(ecs::Commands& c, UiFlow flow, std::initializer_list<ecs::Entity> children) {
  ecs::EntityCommands e = c.spawn(sp::Name{"vorla_world_flow"}, world::node::LayoutNode{}, std::move(flow));
  for (ecs::Entity child : children) e.add_child(child);
  return e.id();
}

// The theme gives the radius for its own avatar extent, while tiles draw avatars at 64. A radius
// of 12 at an extent of 48 becomes 12 * 64 / 48 = 16, the same roundness. With an extent of zero
// the radius is used as it is, which avoids dividing by zero.
float avatar_radius(const TileTheme& t) {
  return t.avatar_extent > 0 ? t.avatar_corner_radius * 64.0F / t.avatar_extent : t.avatar_corner_radius;
}

// The avatar tile: the picture, or the name's initial in bold on a colour
// derived from the participant's identifier.
ecs::Entity default_avatar(ecs::Commands& c, const theme::Theme& theme, const TileAvatarRequest& r) {
  avatar::AvatarTile tile = avatar::AvatarTile(r.name)
                                .set_size(r.extent)
                                .set_corner_radius(r.corner_radius)
                                .set_identity(r.seed);
  if (r.picture) tile = std::move(tile).set_picture(*r.picture);
  return std::move(tile).spawn(c, theme);
}

// Uses the application's builder when the resource exists and its function is set, and the default
// avatar otherwise. The result has no parent yet: spawning sets it as the layer's child, and a
// projection swaps it in for the old one.
ecs::Entity build_avatar(ecs::Commands& c, const theme::Theme& theme, const TileAvatarBuilder* avatars,
                         const ParticipantTileState& s) {
  const TileTheme t = tile_theme(theme);
  // The extent has to stay equal to the 64 in avatar_radius, or the corners no longer fit the
  // size.
  const TileAvatarRequest request{s.name, s.avatar_image, s.participant, 64.0F, avatar_radius(t)};
  const ecs::Entity avatar =
      avatars != nullptr && avatars->build ? avatars->build(c, theme, request) : default_avatar(c, theme, request);
  // A step above the avatar layer's fill: at the same depth the fill and the
  // square tie and the fill may cover the square.
  c.entity(avatar).insert(world::ui_layout::UiDepth::relative(LAYER_STEP));
  return avatar;
}

ecs::Entity build_video(ecs::Commands& c, const ImageHandle& image, TileVideoMode mode) {
  UiFlow flow = full(UiFlow{});
  // Zero minimums let the view become smaller than its picture, so the tile decides the size.
  flow.min_width = FlowLength::px(0.0F);
  flow.min_height = FlowLength::px(0.0F);
  return video::VideoView(image)
      .set_flow(flow)
      .set_mirrored(mode == TileVideoMode::MirroredCover)
      .set_fit(mode == TileVideoMode::Contain ? video::VideoFit::Contain : video::VideoFit::Cover)
      .spawn(c);
}

// Scales the accent's own alpha by the audio level. At silence the ring is fully transparent but
// keeps its border, so speaking changes the paint and not the layout.
rs::ReactiveColor ring_color(const TileTheme& t, float level) {
  rs::ReactiveColor c = interaction::to_linear(t.primary);
  c.a *= ring_alpha(level);
  return c;
}

// The switch is queued like other commands and takes effect when they are applied, after the part
// has been spawned.
void show(ecs::Commands& c, ecs::Entity e, bool visible) { world::display::SetCommandDisplay{visible}.queue(c, e); }

// What a tile paints with from the theme outside its state: every panel's
// fill and radius, the statistics button's state colours, the labels'
// family and sizes and the icons' colours. Spawning paints these once; a
// theme change repaints them on tiles built under the theme before.
struct TileLook {
  struct Panel {
    ecs::Entity entity;
    std::optional<rs::ReactiveColor> fill;  // none: the fill stays
    float radius = 0;
  };
  // The root, the avatar layer, the caption chip, the statistics button and
  // panel, the name chip and the speaking ring.
  std::array<Panel, 7> panels;
  ecs::Entity stats_button;
  // Serves only as a carrier for the four state colours; apply_look copies those and leaves the
  // other fields of the real button alone.
  world::button::WorldButton button_colors;
  std::string family;
  ecs::Entity name_label, caption_label, muted_icon;
  std::array<ecs::Entity, 3> stats_lines;
  float small_size = 12;
  sp::Color content_ink, muted_icon_ink;
};

// Has to give the same colours, radii and sizes as spawn_participant_tile. A value changed in one
// place and not in the other would make a tile look different after a theme change than when newly
// spawned.
TileLook tile_look(const TileTheme& t, const theme::Theme& theme, ecs::Entity root, const TileParts& parts,
                   const TileChrome& chrome) {
  TileLook look;
  const auto linear = [](const ThemeColor& c) { return interaction::to_linear(c); };
  // The ring has no fill to repaint, just its radius. The statistics button has none listed
  // either, because apply_look gives it the idle colour separately.
  look.panels = {{{root, linear(t.surface_variant), t.tile_corner_radius},
                  {parts.avatar_layer, linear(t.surface_container), 0.0F},
                  {parts.caption_chip, linear(t.scrim), t.panel_radius},
                  {parts.stats_button, std::nullopt, t.panel_radius_small},
                  {parts.stats_panel, linear(t.scrim), t.panel_radius_small},
                  {chrome.name_chip, linear(t.surface), t.panel_radius},
                  {parts.ring, std::nullopt, t.tile_corner_radius}}};
  look.stats_button = parts.stats_button;
  look.button_colors.idle_color = engine(t.scrim);
  look.button_colors.hovered_color = engine(interaction::mix(t.scrim, t.on_surface, t.hover_fraction));
  look.button_colors.pressed_color = engine(interaction::mix(t.scrim, t.on_surface, t.pressed_fraction));
  look.button_colors.disabled_color = engine(interaction::mix(t.scrim, t.surface_variant, t.disabled_fraction));
  // The family a label spawned under this theme takes.
  look.family = world::text::apply_theme_font_family(world::text::NativeLabel(std::string()), theme).style.family;
  look.name_label = parts.name_label;
  look.caption_label = parts.caption_label;
  look.muted_icon = parts.muted_icon;
  look.stats_lines = {parts.stats_line_first, parts.stats_line_second, parts.stats_line_third};
  // This size is for the name and the statistics lines. The caption's size also depends on its
  // scale in the state, so project_tile sets it.
  look.small_size = t.step8_size;
  look.content_ink = engine(t.on_surface);
  look.muted_icon_ink = engine(t.error);
  return look;
}

// An empty option leaves that property as it is, and an entity without a text style is skipped.
// The style is edited as a copy and written back only if it differs, so unchanged text is not
// marked as changed.
void restyle_text(ecs::World& w, ecs::Entity e, const std::optional<sp::Color>& color, std::optional<float> size,
                  const std::optional<std::string>& family) {
  if (w.get<world::text::Text3dStyle>(e) == nullptr) return;
  auto style = w.get_mut<world::text::Text3dStyle>(e);
  world::text::Text3dStyle next = style.get();
  if (color) next.color = *color;
  if (size) next.font_size = *size;
  if (family) next.family = *family;
  if (!(next == style.get())) style.get_mut() = next;
}

// Repaints the parts a theme gives (parts that no longer exist are
// skipped). The statistics button's surface takes its idle colour at once:
// the button's own painting runs before this in the update.
void apply_look(ecs::World& w, const TileLook& look) {
  for (const TileLook::Panel& p : look.panels) {
    // A part may have been despawned between queuing and running this command, so the component is
    // looked up before mutable access is taken.
    if (w.get<rs::ReactiveSurface>(p.entity) == nullptr) continue;
    auto surface = w.get_mut<rs::ReactiveSurface>(p.entity);
    rs::ReactiveSurface next = surface.get();
    const float r = p.radius;
    next.corners.top = {r, r, r, r};
    next.corners.bottom = {r, r, r, r};
    // Reduces the fills to exactly one layer, whatever was there before.
    if (p.fill) next.fills.assign(1, rs::paint::Solid{*p.fill});
    // Replaces the first fill only if there is one, since front on an empty list is not allowed.
    if (p.entity == look.stats_button && !next.fills.empty()) {
      const sp::Color& idle = look.button_colors.idle_color;
      next.fills.front() = rs::paint::Solid{rs::ReactiveColor{idle.r, idle.g, idle.b, idle.a}};
    }
    if (!(next == surface.get())) surface.get_mut() = std::move(next);
  }
  if (w.get<world::button::WorldButton>(look.stats_button) != nullptr) {
    auto button = w.get_mut<world::button::WorldButton>(look.stats_button);
    // Starts from the existing button, so its label, target and other settings survive the
    // repaint.
    world::button::WorldButton next = button.get();
    next.idle_color = look.button_colors.idle_color;
    next.hovered_color = look.button_colors.hovered_color;
    next.pressed_color = look.button_colors.pressed_color;
    next.disabled_color = look.button_colors.disabled_color;
    if (!(next == button.get())) button.get_mut() = std::move(next);
  }
  restyle_text(w, look.name_label, look.content_ink, look.small_size, look.family);
  // Only the family is set here. The caption's colour and size follow the state and are applied by
  // project_tile.
  restyle_text(w, look.caption_label, std::nullopt, std::nullopt, look.family);
  for (ecs::Entity line : look.stats_lines) restyle_text(w, line, look.content_ink, look.small_size, look.family);
  // Passes no family, because the glyph needs the icon font it was spawned with and a text font
  // would replace it.
  restyle_text(w, look.muted_icon, look.muted_icon_ink, std::nullopt, std::nullopt);
}

}  // namespace

// The one place where theme values are assigned to the tile's own names; spawning and projecting
// both read the result, so they agree.
TileTheme tile_theme(const theme::Theme& theme) {
  TileTheme t;
  t.scrim = theme.colors.dialog_scrim;
  t.on_surface = theme.content;
  t.muted = theme.muted;
  t.surface = theme.raised_surface;
  t.surface_variant = theme.colors.field_fill;
  t.surface_container = theme.surface_container;
  t.primary = theme.accent;
  t.error = theme.error;
  t.panel_radius = theme.panel_radius;
  t.panel_radius_small = theme.panel_radius_small;
  t.tile_corner_radius = theme.tile_corner_radius;
  t.avatar_extent = theme.screens.avatar_extent;
  t.avatar_corner_radius = theme.screens.avatar_corner_radius;
  t.hover_fraction = theme.hover_opacity;
  t.pressed_fraction = theme.pressed_opacity;
  t.disabled_fraction = theme.disabled_mix;
  // The steps are counted from one and the array from zero, so step 4 is entry 3 and step 8 is
  // entry 7.
  t.step4_size = theme.type_scale[3].size;
  t.step8_size = theme.type_scale[7].size;
  return t;
}

// Fades smoothly from a level of 0.05 to 0.35. At 0.2 the fraction is 0.15 / 0.3 = 0.5 and the
// alpha 0.25 * 2 = 0.5; at 0.125 the fraction is 0.25 and the alpha about 0.16. Levels outside the
// range give 0 or 1. NaN passes through the clamp and is turned into 0 afterwards.
float ring_alpha(float audio_level) {
  const float t = std::clamp((audio_level - 0.05F) / 0.3F, 0.0F, 1.0F);
  return std::isnan(t) ? 0.0F : t * t * (3.0F - 2.0F * t);
}

// Spawns leaves first, then the containers around them, and the root last. The state is taken by
// value and moved onto the root at the end, so whatever needs it has to read it before that.
ecs::Entity spawn_participant_tile(ecs::Commands& c, const theme::Theme& theme, const icon::IconFamily& icons,
                                   direction::LayoutDirection dir, TileVideoMode mode, ParticipantTileState state,
                                   const TileAvatarBuilder* avatars) {
  const TileTheme t = tile_theme(theme);
  // 1-4. Video and avatar layers.
  const ecs::Entity view = build_video(c, state.video_image, mode);
  // The layer's fill is transparent, so where the picture does not cover the tile, as it may not
  // with Contain, the root's fill shows.
  const ecs::Entity video_layer =
      panel(centred(full(UiFlow::column())), 0.0F, ThemeColor::linear(0, 0, 0, 0)).set_child(view).spawn(c);
  const ecs::Entity avatar = build_avatar(c, theme, avatars, state);
  const ecs::Entity avatar_layer =
      panel(centred(full(UiFlow::column())), 0.0F, t.surface_container).set_child(avatar).spawn(c);
  // 5-6. Caption.
  world::text::NativeLabel caption_builder =
      label(state.caption, theme, t.step4_size * state.caption_scale, state.caption_strong ? t.on_surface : t.muted)
          .set_max_lines(3)
          .set_ellipsis(true)
          .set_parent_width_fraction(1.0F);
  caption_builder.style.anchor = {0.5F, 0.5F};
  // Taking the chip's width, with no minimum of its own, makes a long caption wrap to three lines
  // and end in an ellipsis instead of stretching the chip.
  caption_builder.flow.width = FlowLength::percent(1.0F);
  caption_builder.flow.min_width = FlowLength::px(0.0F);
  const ecs::Entity caption_label = std::move(caption_builder).spawn(c);
  UiFlow chip_flow = centred(UiFlow::column());
  chip_flow.width = FlowLength::percent(1.0F);
  const ecs::Entity caption_chip = panel(chip_flow, t.panel_radius, t.scrim)
                                       .set_edge_padding(10.0F, 10.0F, 6.0F, 6.0F)
                                       .set_child(caption_label)
                                       .spawn(c);
  // 7-8. Statistics button.
  const ecs::Entity stats_icon = icon_glyph(c, theme, icons, 0xE4FC, 12.0F, t.muted);
  world::button::WorldButton button;
  // The same mixes as in tile_look: the scrim moves towards the content colour when hovered or
  // pressed, and towards the variant surface when disabled.
  button.idle_color = engine(t.scrim);
  button.hovered_color = engine(interaction::mix(t.scrim, t.on_surface, t.hover_fraction));
  button.pressed_color = engine(interaction::mix(t.scrim, t.on_surface, t.pressed_fraction));
  button.disabled_color = engine(interaction::mix(t.scrim, t.surface_variant, t.disabled_fraction));
  UiFlow square = centred(UiFlow::column());
  square.width = FlowLength::px(28.0F);
  square.height = FlowLength::px(28.0F);
  const ecs::Entity stats_button =
      panel(square, t.panel_radius_small, t.scrim).set_child(stats_icon).set_button(button).spawn(c);
  // 9-12. Statistics panel and corner.
  const TileStatsText lines = state.stats.value_or(TileStatsText{});
  const ecs::Entity line_first = label(lines.first_line, theme, t.step8_size, t.on_surface).spawn(c);
  const ecs::Entity line_second = label(lines.second_line, theme, t.step8_size, t.on_surface).spawn(c);
  const ecs::Entity line_third = label(lines.third_line, theme, t.step8_size, t.on_surface).spawn(c);
  UiFlow column = UiFlow::column();
  column.row_gap = FlowLength::px(3.0F);
  column.align_items = FlowAlign::Start;
  const ecs::Entity stats_column = flow_node(c, column, {line_first, line_second, line_third});
  const ecs::Entity stats_panel = panel(UiFlow::column(), t.panel_radius_small, t.scrim)
                                      .set_edge_padding(7.0F, 7.0F, 5.0F, 5.0F)
                                      .set_child(stats_column)
                                      .spawn(c);
  // Stacks the button over its panel, so the panel opens beneath the button and hiding it leaves
  // the button in place.
  UiFlow corner = UiFlow::column();
  corner.row_gap = FlowLength::px(4.0F);
  corner.align_items = FlowAlign::Start;
  const ecs::Entity stats_corner = flow_node(c, corner, {stats_button, stats_panel});
  // 13-16. Name chip.
  // The name is inked with the content colour that goes with the chip's
  // surface: a fixed white disappears on the light presets' white chips.
  const ecs::Entity name_label = label(state.name, theme, t.step8_size, t.on_surface).spawn(c);
  const ecs::Entity muted_icon = icon_glyph(c, theme, icons, 0xE02B, 14.0F, t.error);
  UiFlow name_row = UiFlow::row();
  name_row.column_gap = FlowLength::px(6.0F);
  name_row.align_items = FlowAlign::Center;
  const ecs::Entity row = flow_node(c, name_row, {name_label, muted_icon});
  const ecs::Entity name_chip = panel(UiFlow::row(), t.panel_radius, t.surface)
                                    .set_edge_padding(8.0F, 8.0F, 4.0F, 4.0F)
                                    .set_child(row)
                                    .spawn(c);
  // 17. Speaking ring.
  NativePanel ring_builder = panel(full(UiFlow{}), t.tile_corner_radius, std::nullopt);
  // Starts at level zero and so transparent; the first projection sets the alpha from the real
  // audio level.
  ring_builder.surface.border.paint = rs::paint::Solid{ring_color(t, 0.0F)};
  ring_builder.surface.border.top = ring_builder.surface.border.right = ring_builder.surface.border.bottom =
      ring_builder.surface.border.left = 2.0F;
  const ecs::Entity ring = std::move(ring_builder).spawn(c);
  // 18. Overlay layers, each a depth step above the one before: at equal
  // depths the draw order of the tile's fill, the picture, the chips and the
  // ring would be left to ties, and the picture could cover the name chip or
  // the tile's own fill cover everything but the texts.
  UiFlow caption_column_flow = full(UiFlow::column());
  // Pushes the chip to the bottom of its layer. The layer itself ends 40 above the tile's lower
  // edge, which leaves room for the name chip.
  caption_column_flow.justify_content = FlowJustify::End;
  const ecs::Entity caption_column = flow_node(c, caption_column_flow, {caption_chip});
  world::overlay::OverlayLayer(video_layer).start(0).end(0).top(0).bottom(0).with_depth(0.0F).spawn(c, dir);
  world::overlay::OverlayLayer(avatar_layer).start(0).end(0).top(0).bottom(0).with_depth(LAYER_STEP).spawn(c, dir);
  world::overlay::OverlayLayer(caption_column)
      .start(8)
      .end(8)
      .top(8)
      .bottom(40)
      .with_depth(3 * LAYER_STEP)
      .spawn(c, dir);
  // In a small tile the parts overlap (the caption over the avatar, which
  // lies a step above its layer; the open statistics reaching down under
  // the name chip): each layer lies in front of all of the one before.
  world::overlay::OverlayLayer(stats_corner).start(8).top(8).with_depth(4 * LAYER_STEP).spawn(c, dir);
  // Start and end are resolved with the layout direction, so with right-to-left text the name and
  // the statistics change sides.
  world::overlay::OverlayLayer(name_chip).start(8).bottom(8).with_depth(5 * LAYER_STEP).spawn(c, dir);
  world::overlay::OverlayLayer(ring).start(0).end(0).top(0).bottom(0).with_depth(6 * LAYER_STEP).spawn(c, dir);
  // 19-20. Overlay node and root; the layers sit above the root's fill.
  world::overlay::OverlayNode node = world::overlay::OverlayNode::new_node();
  node.width(FlowLength::percent(1.0F)).height(FlowLength::percent(1.0F));
  node.depth = LAYER_STEP;
  const ecs::Entity overlay = world::overlay::spawn_overlay_node(node, c);
  ecs::EntityCommands overlay_entity = c.entity(overlay);
  // Added in the same order as the depths, from back to front.
  for (ecs::Entity child : {video_layer, avatar_layer, caption_column, stats_corner, name_chip, ring}) {
    overlay_entity.add_child(child);
  }
  // Clipping keeps a covering picture and overlapping parts inside the tile.
  const ecs::Entity root =
      panel(full(UiFlow::column()), t.tile_corner_radius, t.surface_variant).set_clip(true).set_child(overlay).spawn(c);
  // 21. Initial display.
  show(c, video_layer, !state.show_avatar);
  show(c, avatar_layer, state.show_avatar);
  show(c, caption_chip, !state.caption.empty());
  show(c, stats_button, state.stats.has_value());
  // Starts hidden even when there are statistics, to match the TileStatsOpen{false} on the root.
  show(c, stats_panel, false);
  show(c, muted_icon, state.muted);
  // An empty third line is hidden so that it adds no blank row and gap to the panel.
  if (lines.third_line.empty()) show(c, line_third, false);
  // 22. The root's records.
  const TileParts parts{ring,       video_layer, avatar_layer, caption_chip, caption_label, stats_button, stats_icon,
                        stats_panel, line_first, line_second,  line_third,   name_label,    muted_icon};
  // These two records hold what the avatar and the video were built from, along with container and
  // child. The projection compares them with the state to tell whether a rebuild is needed, so
  // they must be filled before the state is moved below.
  TileAvatar tile_avatar{state.name, state.avatar_image, avatar_layer, avatar};
  TileVideo tile_video{state.video_image, video_layer, view, mode};
  // Screen readers meet a tile as a group named after its participant, the
  // name chip as its label.
  sp::AccessibilityNode tile_node;
  tile_node.role = sp::Role::Group;
  tile_node.label = state.name;
  sp::AccessibilityNode chip_node;
  chip_node.role = sp::Role::Label;
  chip_node.label = state.name;
  c.entity(name_label).insert(std::move(chip_node));
  c.entity(root).insert(std::move(state), TileStatsOpen{false}, std::move(tile_avatar), std::move(tile_video), parts,
                        TileChrome{name_chip}, std::move(tile_node));
  // The link back from the button to its tile, which toggle_stats follows.
  c.entity(stats_button).insert(TileStatsButton{root});
  return root;
}

namespace {

// One tile's projection of its state; with `retheme` (the theme changed)
// also its avatar and the parts the theme paints.
void project_tile(ecs::Commands& c, const theme::Theme& theme, const TileTheme& t, const TileAvatarBuilder* builder,
                  bool retheme, ecs::Entity root, const ParticipantTileState& s, const TileStatsOpen& open,
                  ecs::Mut<TileAvatar>& avatar, ecs::Mut<TileVideo>& video, const TileParts& parts,
                  const TileChrome* chrome) {
  // 1. Display.
  show(c, parts.video_layer, !s.show_avatar);
  show(c, parts.avatar_layer, s.show_avatar);
  show(c, parts.caption_chip, !s.caption.empty());
  show(c, parts.stats_button, s.stats.has_value());
  // Needs both statistics and an open flag. When the figures disappear the flag stays, so the
  // panel comes back open when they return.
  show(c, parts.stats_panel, s.stats.has_value() && open.open);
  show(c, parts.muted_icon, s.muted);
  // 2. Avatar; its radius and colours come from the theme as well.
  const TileAvatar& a = avatar.get();
  // The pictures match when both are missing or both are present and the same. The first test also
  // guards the second: the state's picture is dereferenced only when both exist.
  const bool same_picture =
      a.image.has_value() == s.avatar_image.has_value() && (!a.image || same_image(*a.image, *s.avatar_image));
  // The name counts as well as the picture, because the default avatar shows its initial when
  // there is no picture.
  if (retheme || !(a.name == s.name && same_picture)) {
    const ecs::Entity fresh = build_avatar(c, theme, builder, s);
    // The new avatar takes the old one's place first. Replacing the children only detaches the old
    // entity, so it has to be despawned separately or it would stay in the world.
    c.entity(a.container).replace_children(std::array<ecs::Entity, 1>{fresh});
    c.entity(a.avatar).despawn();
    // The reference a points at this same component, so the old avatar's id must be used before
    // the new one is written here.
    TileAvatar& out = avatar.get_mut();
    out.name = s.name;
    out.image = s.avatar_image;
    out.avatar = fresh;
  }
  // 3. Video.
  if (!same_image(video.get().image, s.video_image)) {
    const ecs::Entity fresh = build_video(c, s.video_image, video.get().mode);
    c.entity(video.get().container).replace_children(std::array<ecs::Entity, 1>{fresh});
    c.entity(video.get().view).despawn();
    TileVideo& out = video.get_mut();
    out.image = s.video_image;
    out.view = fresh;
  }
  // Without a TileChrome the name chip is unknown, and the whole repaint of the themed parts is
  // skipped.
  if (retheme && chrome != nullptr) {
    c.queue([look = tile_look(t, theme, root, parts, *chrome)](ecs::World& w) { apply_look(w, look); });
  }
  // 4-7. Ring, icon colour, caption style and texts, applied on the parts.
  const rs::ReactiveColor ring = ring_color(t, s.audio_level);
  // The icon takes the stronger content colour while the panel is open. It follows the open flag
  // alone.
  const sp::Color icon = engine(open.open ? t.on_surface : t.muted);
  const sp::Color caption = engine(s.caption_strong ? t.on_surface : t.muted);
  const float caption_size = t.step4_size * s.caption_scale;
  const TileStatsText lines = s.stats.value_or(TileStatsText{});
  // Everything is captured by value, because the command runs after this system has ended and its
  // component references are gone.
  c.queue([root, parts, ring, icon, caption, caption_size, lines, name = s.name, text = s.caption](ecs::World& w) {
    // The root's group and the name label each carry the participant's name for screen readers, so
    // a rename has to reach both.
    for (const ecs::Entity named : {root, parts.name_label}) {
      const auto* node = w.get<sp::AccessibilityNode>(named);
      if (node != nullptr && node->label != name) w.get_mut<sp::AccessibilityNode>(named)->label = name;
    }
    if (w.get<rs::ReactiveSurface>(parts.ring) != nullptr) {
      auto surface = w.get_mut<rs::ReactiveSurface>(parts.ring);
      // Compares and replaces only the border, so a new corner radius from a theme change is kept.
      rs::ReactiveBorder border = surface.get().border;
      border.paint = rs::paint::Solid{ring};
      border.top = border.right = border.bottom = border.left = 2.0F;
      if (!(border == surface.get().border)) surface.get_mut().border = border;
    }
    restyle_text(w, parts.stats_icon, icon, std::nullopt, std::nullopt);
    restyle_text(w, parts.caption_label, caption, caption_size, std::nullopt);
    const auto retext = [&](ecs::Entity e, const std::string& value) {
      const auto* current = w.get<world::text::LabelValue>(e);
      // Skips texts that are already right, so a mere change of audio level does not set every
      // label again.
      if (current != nullptr && current->text == value) return;
      world::text::set_label(w, e, value);
    };
    retext(parts.caption_label, text);
    retext(parts.name_label, name);
    retext(parts.stats_line_first, lines.first_line);
    retext(parts.stats_line_second, lines.second_line);
    retext(parts.stats_line_third, lines.third_line);
  });
  // Shown or hidden on each projection, as later statistics may gain or lose their third line.
  show(c, parts.stats_line_third, !lines.third_line.empty());
}

}  // namespace

// Both queries need mutable access to the same components, so they sit in a ParamSet and just one
// of them is used in a run.
void project_tiles(ecs::Res<theme::Theme> theme, ecs::Option<ecs::Res<TileAvatarBuilder>> avatars,
                   ecs::ParamSet<ChangedTiles, AllTiles> tiles, ecs::Commands commands) {
  const TileTheme t = tile_theme(*theme);
  const TileAvatarBuilder* builder = avatars ? &avatars->get() : nullptr;
  // Tells whether to rebuild avatars and repaint themed parts as well. Without it the pass touches
  // only what depends on the state.
  const bool retheme = theme.is_changed();
  const auto each = [&](ecs::Entity root, const ParticipantTileState& s, const TileStatsOpen& open,
                        ecs::Mut<TileAvatar> avatar, ecs::Mut<TileVideo> video, const TileParts& parts,
                        ecs::Maybe<const TileChrome&> chrome) {
    project_tile(commands, *theme, t, builder, retheme, root, s, open, avatar, video, parts,
                 chrome ? &*chrome : nullptr);
  };
  // A theme change reaches every tile: each was painted under the old one.
  if (retheme) {
    tiles.p<1>().for_each(each);
  } else {
    tiles.p<0>().for_each(each);
  }
}

// Activations of other buttons end at the first lookup, as they carry no TileStatsButton. A tile
// that has been removed in the meantime is ignored too.
void toggle_stats(ecs::On<button::ButtonActivated> event, ecs::Query<const TileStatsButton&> buttons,
                  ecs::Query<ecs::Mut<TileStatsOpen>> tiles) {
  const auto button = buttons.get(event->entity);
  if (!button) return;
  auto tile = tiles.get((*button).tile);
  if (!tile) return;
  ecs::Mut<TileStatsOpen>& open = *tile;
  // Just the flag is flipped here; project_tile reads it to show the panel and to colour the icon.
  open.get_mut().open = !open.get().open;
}

void ParticipantTilePlugin::build(ecs::App& app) {
  app.add_observer<&toggle_stats>();
  // Gives the projection a set of its own inside the structure phase, so other systems can be
  // ordered around it without naming the function.
  app.configure_sets(ecs::PostUpdate, ecs::Configs(ParticipantTileProjection::Systems)
                                          .in_set(plugin::core::VorlaUiStructure::Systems));
  app.add_systems(ecs::PostUpdate, ecs::system<&project_tiles>().in_set(ParticipantTileProjection::Systems));
}

}  // namespace vorla_framework::widgets::participant_tile
