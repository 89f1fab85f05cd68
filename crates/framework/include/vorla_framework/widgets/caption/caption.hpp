#pragma once
// Caption buttons of the frameless desktop window: minimise, maximise or
// restore, and close, in a 144 x 40 cluster at the top-right of the root
// entity that carries `DesktopWindowHost`, and a transparent, pickable strip
// across the top 40 px, so that presses in the title bar wake the loop, with
// bands of the resize border's width along the other three edges, so that
// presses there do too.
//
// `mount_on_host` (observer of the insertion of `DesktopWindowHost`) spawns
// the strip, then, unless the chrome is `System`, the cluster and the left,
// right and bottom bands, in that order. `activate`
// (observer of `ButtonActivated`) asks the single primary window to minimise,
// maximise or restore (by the native window's state at the press, see
// `maximized_now`), or writes one successful `AppExit` for close.
// `project_maximize_glyph` runs only in updates in which `WindowMaximized`
// changed, and flips the cluster's `DisplayValue` between the maximise box
// (shown while false) and the restore pair (shown while true).
//
// The buttons are native panels made world buttons; the minimise and close
// glyphs are icon labels of the application's icon font.
// `retheme_caption_buttons` runs in updates in which the `Theme` changed and
// gives the buttons, their glyphs and squares the new theme's colours,
// corners and outline (writing only what differs).
//
// Thread: observers and systems of the main world.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ecs/plugin.hpp"
#include "ecs/fwd.hpp"
#include "ecs/commands.hpp"
#include "ecs/message.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::caption {

using ecs::std_plugins::Color;

// Marker of the title-bar wake strip.
struct TitlebarWakeSurface {};

// Marker of the wake bands along the left, right and bottom edges.
struct EdgeWakeSurface {};

// Marker of the cluster; the cluster also carries the `DisplayValue` that
// is true while the window is maximised.
struct CaptionCluster {};

// Markers of the glyph labels and of the drawn glyph squares.
struct CaptionInk {};
struct CaptionSquare {};

enum class CaptionAction : uint8_t { Minimize = 0, MaximizeRestore = 1, Close = 2 };

// The accessible label of each button.
std::string_view caption_label(CaptionAction action);

inline constexpr uint32_t MINIMIZE_GLYPH = 0xE931;
inline constexpr uint32_t CLOSE_GLYPH = 0xE5CD;
inline constexpr float GLYPH_SIZE = 14.0F;
inline constexpr float BUTTON_WIDTH = 34.0F;
inline constexpr float BUTTON_HEIGHT = 22.0F;
inline constexpr float BUTTON_RADIUS_CAP = 11.0F;
inline constexpr float SQUARE_RADIUS_CAP = 2.0F;
inline constexpr float SQUARE_STROKE = 1.25F;

// The state colours of one button, linear RGBA: fill, hovered, pressed and
// the theme's fourth, and the border colour.
struct CaptionColors {
  Color fill;
  Color hovered;
  Color pressed;
  Color extra;
  Color border;
  friend bool operator==(const CaptionColors&, const CaptionColors&) = default;
};

// The colours of a button tinted by `tint` (the accent colour when absent).
CaptionColors caption_colors(const theme::Theme& theme, const std::optional<theme::ThemeColor>& tint);

// min(shape radius, cap); a radius that is not a number gives the cap.
float capped_radius(const theme::Theme& theme, float cap);

// Spawns one button around `content`; returns its entity.
ecs::Entity spawn_caption_button(ecs::Commands& commands, const theme::Theme& theme, ecs::Entity content,
                                 CaptionAction action, std::optional<theme::ThemeColor> tint = std::nullopt);

// Spawns the cluster with its three buttons, the restore pair shown when
// `maximized`; returns the cluster entity.
ecs::Entity spawn_caption_cluster(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& family,
                                  bool maximized);

void mount_on_host(ecs::On<ecs::Insert, plugin::window::DesktopWindowHost> event, ecs::Commands commands,
                   ecs::Res<theme::Theme> theme, ecs::Option<ecs::Res<icon::IconFamily>> family,
                   ecs::Res<plugin::window::WindowMaximized> maximized,
                   ecs::Option<ecs::Res<plugin::window::WindowChrome>> chrome);

void activate(ecs::On<button::ButtonActivated> event, ecs::Query<const CaptionAction&> actions,
              ecs::Res<plugin::window::WindowMaximized> maximized,
              ecs::Query<ecs::Entity, ecs::Mut<ecs::std_plugins::Window>, ecs::With<ecs::std_plugins::PrimaryWindow>>
                  windows,
              ecs::MessageWriter<ecs::AppExit> exit,
              ecs::Option<ecs::NonSend<event_loop_bridge::windows::BridgeWindows>> natives);

void project_maximize_glyph(ecs::Query<ecs::Mut<world::display::DisplayValue>, ecs::With<CaptionCluster>> clusters,
                            ecs::Res<plugin::window::WindowMaximized> maximized);

void retheme_caption_buttons(
    ecs::Res<theme::Theme> theme,
    ecs::Query<const CaptionAction&, ecs::Mut<world::button::WorldButton>,
               ecs::Mut<reactive_render::surface::ReactiveSurface>>
        buttons,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::With<CaptionSquare>,
               ecs::Without<CaptionAction>>
        squares,
    ecs::Query<ecs::Mut<world::text::Text3dStyle>, ecs::With<CaptionInk>> glyphs);

struct CaptionButtonsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::caption
