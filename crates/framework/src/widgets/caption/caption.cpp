/*
 * Builds the minimize, maximize/restore and close buttons of a desktop window and keeps them in
 * step with the window and the theme. Inserting DesktopWindowHost mounts a transparent title strip
 * and, unless the system draws the chrome, the button cluster and the edge bands. Content is
 * spawned before the panel that holds it, since parents take child entities. The markers inserted
 * at spawn are what the later handlers search by: CaptionAction links a button to its window
 * action, CaptionCluster carries the maximized value that selects the glyph, and the theme pass
 * reuses the spawn-time builders to restyle what exists.
 */
#include "vorla_framework/widgets/caption/caption.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "ecs/schedule.hpp"
#include "vorla_framework/cursor/hover_cursor.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::caption {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
namespace win = plugin::window;
using theme::Theme;
using theme::ThemeColor;
using world::flow::FlowBuilder;
using world::panel::NativePanel;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::FlowPosition;
using C = world::node::SceneComponents;

namespace {

constexpr float STRIP_HEIGHT = win::TITLE_STRIP_HEIGHT;
// Shared by the title strip and the edge bands, so both stay below content at depth zero and
// above.
constexpr float STRIP_DEPTH = -0.1F;
// The cluster covers the right end of the title strip, so it has to sit well above STRIP_DEPTH.
constexpr float CLUSTER_DEPTH = 8.0F;
constexpr float CLUSTER_PADDING_X = 3.0F;
constexpr float BUTTON_MARGIN_X = 6.0F;
constexpr float BUTTON_MARGIN_Y = 9.0F;
// Both glyph forms fill this box: the maximize square takes 1 + 10 + 1 = 12, and the two restore
// squares, offset by 3, take 3 + 9 = 12 in each direction. Change the sizes and offsets together.
constexpr float GLYPH_BOX = 12.0F;
constexpr float MAXIMIZE_SQUARE = 10.0F;
constexpr float RESTORE_SQUARE = 9.0F;
// The squares draw over the fill of their button: at the button's own depth
// the opaque fill, drawn after them, would hide them.
constexpr float SQUARE_DEPTH = 1.0F;

// The slots fill the cluster exactly, and the cluster is the strip's
// caption reserve.
static_assert(CLUSTER_PADDING_X * 2 + (BUTTON_WIDTH + BUTTON_MARGIN_X * 2) * 3 == win::CAPTION_RESERVE);
// The cluster has no vertical padding, so button height plus two margins of 9 must use up the
// strip height.
static_assert(BUTTON_HEIGHT + BUTTON_MARGIN_Y * 2 == STRIP_HEIGHT);

// One square outline of a glyph, positioned absolutely in its box.
NativePanel square_panel(const Theme& theme, float side, float left, float top) {
  const float r = capped_radius(theme, SQUARE_RADIUS_CAP);
  // The fill has zero alpha, so only the stroke shows, and the rear restore square stays visible
  // through the front one.
  return world::panel::set_fill_color(world::panel::new_panel()
                                          .set_width(side)
                                          .set_height(side)
                                          .set_absolute(left, top)
                                          .set_depth(SQUARE_DEPTH)
                                          .set_corner_radius(r)
                                          .set_corner_smoothing(theme.corner_smoothing)
                                          .set_border(SQUARE_STROKE, world::panel::linear_color(theme.content)),
                                      Color{0, 0, 0, 0});
}

// The CaptionSquare marker is how retheme_caption_buttons finds the outline after a theme change.
ecs::Entity spawn_square(ecs::Commands& commands, const Theme& theme, float side, float left, float top) {
  const ecs::Entity e = square_panel(theme, side, left, top).spawn(commands);
  commands.entity(e).insert(CaptionSquare{});
  return e;
}

// A button's panel in `colors`, without its content.
NativePanel button_panel(const Theme& theme, const CaptionColors& colors) {
  const float r = capped_radius(theme, BUTTON_RADIUS_CAP);
  std::array<float, 4> radii{};
  // A corner switched off in the theme's mask stays square; the others share the capped radius.
  // The index order of the mask is passed on unchanged to set_corner_radii.
  for (size_t i = 0; i < radii.size(); ++i) radii[i] = theme.corner_mask[i] ? r : 0.0F;
  return world::panel::set_fill_color(world::panel::new_panel()
                                          .set_width(BUTTON_WIDTH)
                                          .set_height(BUTTON_HEIGHT)
                                          .set_corner_radii(radii[0], radii[1], radii[2], radii[3])
                                          .set_corner_smoothing(theme.corner_smoothing)
                                          .set_border(theme.border_width, colors.border),
                                      colors.fill);
}

// The tint a button of `action` takes: the danger colour for close, else
// none (the accent colour).
std::optional<ThemeColor> tint_of(const Theme& theme, CaptionAction action) {
  return action == CaptionAction::Close ? std::optional<ThemeColor>(theme.danger) : std::nullopt;
}

FlowBuilder glyph_box(FlowBuilder builder) {
  return std::move(builder).set_width(GLYPH_BOX).set_height(GLYPH_BOX);
}

// Returns the label entity, ready to be the content of a button. CaptionInk lets the theme pass
// recolour it, so a glyph spawned without it would keep its old colour.
ecs::Entity spawn_icon(ecs::Commands& commands, const Theme& theme, const icon::IconFamily& family,
                       uint32_t code_point) {
  icon::IconDescription d;
  d.code_point = code_point;
  d.size = GLYPH_SIZE;
  d.color = world::panel::linear_color(theme.content);
  const ecs::Entity e = icon::spawn_icon_label(d, theme, family).label.spawn(commands);
  commands.entity(e).insert(icon::IconGlyph{}, CaptionInk{});
  return e;
}

}  // namespace

std::string_view caption_label(CaptionAction action) {
  switch (action) {
    case CaptionAction::Minimize: return "Minimize window";
    case CaptionAction::MaximizeRestore: return "Maximize or restore window";
    case CaptionAction::Close: return "Close window";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "";
}

// The theme's radius counts only up to the cap: with a cap of 4, a radius of 20 gives 4 and a
// radius of 2 stays 2.
float capped_radius(const Theme& theme, float cap) { return std::fmin(theme.shape_radius, cap); }

// Derives the whole button palette from the theme and one tint, with the accent standing in when
// no tint is given. Spawning and retheming both call it, so a button looks the same whichever path
// coloured it.
CaptionColors caption_colors(const Theme& theme, const std::optional<ThemeColor>& tint) {
  const ThemeColor t = tint.value_or(theme.accent);
  // No outline token: the border is the tint over a transparent base.
  const ThemeColor outline = theme.outline.value_or(ThemeColor::srgb(0, 0, 0, 0));
  // The resting fill already carries 8% of the tint, and the hover and pressed colours are mixed
  // from this fill, not from the bare surface.
  const ThemeColor fill = interaction::mix(theme.raised_surface, t, 0.08F);
  const auto lin = [](const ThemeColor& c) { return world::panel::linear_color(c); };
  // Initialised by position, so the order must follow the members: fill, hovered, pressed, extra
  // (used as the disabled colour), border. The floors keep the states apart on themes with faint
  // opacities: a hover_opacity of 0.08 is raised to 0.16, while 0.2 is kept.
  return CaptionColors{
      lin(fill),
      lin(interaction::mix(fill, t, std::fmax(theme.hover_opacity, 0.16F))),
      lin(interaction::mix(fill, t, std::fmax(theme.pressed_opacity, 0.28F))),
      lin(theme.disabled_tint),
      lin(interaction::mix(outline, t, 0.25F)),
  };
}

// `content` must already be spawned, as it becomes the child of the new panel. An empty tint means
// the accent colour.
ecs::Entity spawn_caption_button(ecs::Commands& commands, const Theme& theme, ecs::Entity content,
                                 CaptionAction action, std::optional<ThemeColor> tint) {
  const CaptionColors colors = caption_colors(theme, tint);
  world::button::WorldButton button;
  button.label = std::string(caption_label(action));
  button.idle_color = colors.fill;
  button.hovered_color = colors.hovered;
  button.pressed_color = colors.pressed;
  button.disabled_color = colors.extra;

  NativePanel panel = button_panel(theme, colors).set_child(content);
  // The margins are part of the slot width checked by the static_assert above: each button takes
  // BUTTON_WIDTH + 12 across the row.
  panel.flow.margin_left = panel.flow.margin_right = FlowLength::px(BUTTON_MARGIN_X);
  panel.flow.margin_top = panel.flow.margin_bottom = FlowLength::px(BUTTON_MARGIN_Y);
  panel.flow.justify_content = FlowJustify::Center;
  panel.flow.align_items = FlowAlign::Center;
  const ecs::Entity e = std::move(panel).set_button(std::move(button)).spawn(commands);
  // `activate` looks up CaptionAction on the activated entity and ignores buttons without it, so
  // this insert is what makes the button do anything to the window.
  commands.entity(e).insert(action, cursor::HoverCursor{sp::CursorIcon{sp::SystemCursorIcon::Pointer}});
  return e;
}

// Spawns from the inside out: glyphs, buttons, row, then the cluster panel. The caller gets the
// cluster entity and has to attach it to a host.
ecs::Entity spawn_caption_cluster(ecs::Commands& commands, const Theme& theme, const icon::IconFamily& family,
                                  bool maximized) {
  const ecs::Entity minimize_icon = spawn_icon(commands, theme, family, MINIMIZE_GLYPH);
  const ecs::Entity minimize = spawn_caption_button(commands, theme, minimize_icon, CaptionAction::Minimize);

  // The maximize and restore forms are both spawned up front and share one glyph box; changing the
  // window state only switches their display and spawns nothing.
  const ecs::Entity maximize_square = spawn_square(commands, theme, MAXIMIZE_SQUARE, 1.0F, 1.0F);
  const ecs::Entity maximize_box =
      world::flow::spawn_flow_node<C>(glyph_box(world::flow::new_row().push_child(maximize_square)), commands);
  const ecs::Entity back = spawn_square(commands, theme, RESTORE_SQUARE, 3.0F, 0.0F);
  const ecs::Entity front = spawn_square(commands, theme, RESTORE_SQUARE, 0.0F, 3.0F);
  const ecs::Entity restore = world::flow::spawn_flow_node<C>(
      glyph_box(world::flow::new_row().push_child(back).push_child(front)), commands);
  const ecs::Entity glyph = world::flow::spawn_flow_node<C>(
      glyph_box(world::flow::new_row().push_child(maximize_box).push_child(restore)), commands);
  const ecs::Entity maximize_restore =
      spawn_caption_button(commands, theme, glyph, CaptionAction::MaximizeRestore);

  const ecs::Entity close_icon = spawn_icon(commands, theme, family, CLOSE_GLYPH);
  // The tint comes from tint_of, which the theme pass also uses, so close keeps the danger colour
  // after a theme change.
  const ecs::Entity close =
      spawn_caption_button(commands, theme, close_icon, CaptionAction::Close, tint_of(theme, CaptionAction::Close));

  const ecs::Entity row = world::flow::spawn_flow_node<C>(
      world::flow::new_row().push_child(minimize).push_child(maximize_restore).push_child(close), commands);

  NativePanel panel = world::panel::new_panel()
                          .set_width(win::CAPTION_RESERVE)
                          .set_height(STRIP_HEIGHT)
                          .set_edge_padding(CLUSTER_PADDING_X, CLUSTER_PADDING_X, 0.0F, 0.0F)
                          .set_depth(CLUSTER_DEPTH)
                          .set_child(row);
  // Taken out of the flow and pinned to the top right corner of the host, over the end of the
  // title strip.
  panel.flow.position = FlowPosition::Absolute;
  panel.flow.right = FlowLength::px(0.0F);
  panel.flow.top = FlowLength::px(0.0F);
  const ecs::Entity cluster = std::move(panel).spawn(commands);
  // The starting value has to be right here, because project_maximize_glyph runs only when
  // WindowMaximized changes.
  commands.entity(cluster).insert(CaptionCluster{}, world::display::DisplayValue{maximized, 0});

  // Both boxes are bound to the one value on the cluster with opposite flags, so a single write to
  // it reaches both glyph forms. The bindings come last because they need the cluster entity.
  world::display::BindCommandDisplay{restore, cluster, false}.queue(commands);
  world::display::BindCommandDisplay{maximize_box, cluster, true}.queue(commands);
  return cluster;
}

namespace {

// The resize bands along the left, right and bottom edges (the top one lies
// inside the title strip): transparent and pickable, so that a press there
// wakes the loop and the title-bar gestures can start the resize. They lie
// under everything the application draws, like the strip.
void spawn_edge_wake_bands(ecs::Commands& commands, ecs::Entity host) {
  enum class Edge { Left, Right, Bottom };
  for (const Edge edge : {Edge::Left, Edge::Right, Edge::Bottom}) {
    NativePanel band = world::panel::new_panel().set_depth(STRIP_DEPTH).set_pickable(true);
    band.flow.position = FlowPosition::Absolute;
    // Each band measures RESIZE_BORDER across its edge and percent(1.0F) along it.
    band.flow.width = edge == Edge::Bottom ? FlowLength::percent(1.0F) : FlowLength::px(win::RESIZE_BORDER);
    band.flow.height = edge == Edge::Bottom ? FlowLength::px(win::RESIZE_BORDER) : FlowLength::percent(1.0F);
    // Two sides pin each band: left and top for the left one, right and top for the right one,
    // left and bottom for the bottom one. The side bands therefore meet the bottom band in the
    // lower corners.
    if (edge == Edge::Right) band.flow.right = FlowLength::px(0.0F);
    else band.flow.left = FlowLength::px(0.0F);
    if (edge == Edge::Bottom) band.flow.bottom = FlowLength::px(0.0F);
    else band.flow.top = FlowLength::px(0.0F);
    const ecs::Entity e = world::panel::set_fill_color(std::move(band), Color{0, 0, 0, 0}).spawn(commands);
    commands.entity(e).insert(EdgeWakeSurface{});
    commands.entity(host).add_child(e);
  }
}

}  // namespace

// Runs for each insertion of DesktopWindowHost and attaches everything as children of that entity.
// Theme and WindowMaximized are required; the icon family and the chrome setting are optional.
void mount_on_host(ecs::On<ecs::Insert, win::DesktopWindowHost> event, ecs::Commands commands,
                   ecs::Res<Theme> theme, ecs::Option<ecs::Res<icon::IconFamily>> family,
                   ecs::Res<win::WindowMaximized> maximized, ecs::Option<ecs::Res<win::WindowChrome>> chrome) {
  const ecs::Entity host = event.entity();
  NativePanel strip = world::panel::set_fill_color(world::panel::new_panel()
                                                       .set_width_fraction(1.0F)
                                                       .set_height(STRIP_HEIGHT)
                                                       .set_absolute(0.0F, 0.0F)
                                                       .set_depth(STRIP_DEPTH)
                                                       .set_pickable(true),
                                                   Color{0, 0, 0, 0});
  const ecs::Entity wake = std::move(strip).spawn(commands);
  commands.entity(wake).insert(TitlebarWakeSurface{});
  commands.entity(host).add_child(wake);
  // With system chrome the host gets the title strip alone. An absent WindowChrome resource counts
  // as drawing our own caption.
  if (chrome && (*chrome).get() == win::WindowChrome::System) return;
  // Stands in when no IconFamily resource exists, so the cluster is still built. It is a named
  // local so that the reference passed below stays valid during the call.
  const icon::IconFamily none;
  const ecs::Entity cluster =
      spawn_caption_cluster(commands, theme.get(), family ? (*family).get() : none, maximized->value);
  commands.entity(host).add_child(cluster);
  spawn_edge_wake_bands(commands, host);
}

void activate(ecs::On<button::ButtonActivated> event, ecs::Query<const CaptionAction&> actions,
              ecs::Res<win::WindowMaximized> maximized,
              ecs::Query<ecs::Entity, ecs::Mut<sp::Window>, ecs::With<sp::PrimaryWindow>> windows,
              ecs::MessageWriter<ecs::AppExit> exit,
              ecs::Option<ecs::NonSend<event_loop_bridge::windows::BridgeWindows>> natives) {
  // Activation events also come from buttons that are not part of a caption; those carry no
  // CaptionAction and end here.
  const auto action = actions.get(event.entity());
  if (!action) return;
  size_t primaries = 0;
  windows.for_each([&](ecs::Entity, ecs::Mut<sp::Window>) { ++primaries; });
  // Acts only when there is exactly one primary window. With none or several, even Close does
  // nothing.
  if (primaries != 1) return;
  const CaptionAction what = *action;
  if (what == CaptionAction::Close) {
    // Close ends the application with a success code and does not touch the window itself.
    exit.write(ecs::AppExit::success());
    return;
  }
  windows.for_each([&](ecs::Entity entity, ecs::Mut<sp::Window> window) {
    if (what == CaptionAction::Minimize) {
      window->set_minimized(true);
    } else {
      // Toggles from what maximized_now reports, which is given the native windows as well as the
      // resource. The glyph is not changed here; it follows once WindowMaximized changes.
      window->set_maximized(!win::maximized_now(natives, entity, maximized.get()));
    }
  });
}

void project_maximize_glyph(ecs::Query<ecs::Mut<world::display::DisplayValue>, ecs::With<CaptionCluster>> clusters,
                            ecs::Res<win::WindowMaximized> maximized) {
  clusters.for_each([&](ecs::Mut<world::display::DisplayValue> value) {
    // Written only on a difference, so a value that already matches is not touched.
    if (value.get().shown != maximized->value) value->shown = maximized->value;
  });
}

// Restyles the spawned entities in place, keeping their identity and children. Excluding
// CaptionAction from the squares query keeps it disjoint from the buttons query; both ask for
// mutable access to ReactiveSurface, so no entity may match the two.
void retheme_caption_buttons(
    ecs::Res<Theme> theme,
    ecs::Query<const CaptionAction&, ecs::Mut<world::button::WorldButton>, ecs::Mut<rs::ReactiveSurface>> buttons,
    ecs::Query<ecs::Mut<rs::ReactiveSurface>, ecs::With<CaptionSquare>, ecs::Without<CaptionAction>> squares,
    ecs::Query<ecs::Mut<world::text::Text3dStyle>, ecs::With<CaptionInk>> glyphs) {
  // The outline, corners and smoothing the builder gives `next`.
  const auto reshape = [](ecs::Mut<rs::ReactiveSurface>& surface, const rs::ReactiveSurface& next) {
    const rs::ReactiveSurface& held = surface.get();
    if (held.border == next.border && held.corners == next.corners && held.corner_smoothing == next.corner_smoothing) {
      return;
    }
    // Only these three fields are copied. The fill is left out because a button's colours go
    // through WorldButton, and the squares stay transparent under any theme.
    surface->border = next.border;
    surface->corners = next.corners;
    surface->corner_smoothing = next.corner_smoothing;
  };
  buttons.for_each([&](const CaptionAction& action, ecs::Mut<world::button::WorldButton> button,
                       ecs::Mut<rs::ReactiveSurface> surface) {
    const CaptionColors colors = caption_colors(*theme, tint_of(*theme, action));
    const world::button::WorldButton& held = button.get();
    if (held.idle_color != colors.fill || held.hovered_color != colors.hovered ||
        held.pressed_color != colors.pressed || held.disabled_color != colors.extra) {
      button->idle_color = colors.fill;
      button->hovered_color = colors.hovered;
      button->pressed_color = colors.pressed;
      button->disabled_color = colors.extra;
    }
    // The panel is built only to read its surface and is never spawned, which keeps the spawn-time
    // styling as the single source.
    reshape(surface, button_panel(*theme, colors).surface);
  });
  squares.for_each([&](ecs::Mut<rs::ReactiveSurface> surface) {
    // Side and position do not matter here, since the outline, radius and smoothing depend on the
    // theme alone. One call therefore serves the 10 px maximize square and the 9 px restore
    // squares.
    reshape(surface, square_panel(*theme, MAXIMIZE_SQUARE, 0.0F, 0.0F).surface);
  });
  // The same conversion of the content colour that spawn_icon applies, so old and new glyphs
  // match.
  const Color ink = world::panel::linear_color(theme->content);
  glyphs.for_each([&](ecs::Mut<world::text::Text3dStyle> style) {
    if (style.get().color != ink) style->color = ink;
  });
}

// Creates neither Theme nor WindowMaximized, which the handlers take as required resources, so
// both must be in the app before a host is mounted.
void CaptionButtonsPlugin::build(ecs::App& app) {
  app.add_observer<&mount_on_host>();
  app.add_observer<&activate>();
  app.add_systems(ecs::Update, ecs::system<&project_maximize_glyph>()
                                   .run_if<&ecs::resource_changed<win::WindowMaximized>>());
  // Ordered ahead of Present so that the new button colours are in place when that set runs in the
  // same update.
  app.add_systems(ecs::Update, ecs::system<&retheme_caption_buttons>()
                                   .run_if<&ecs::resource_changed<Theme>>()
                                   .before(world::button::WorldButtonSystems::Present));
}

}  // namespace vorla_framework::widgets::caption
