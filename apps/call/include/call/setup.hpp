#pragma once
// The stage every screen is drawn on: one world surface that one
// perspective camera looks at, matched to the primary window.
//
// One logical pixel is 0.001 world units. The camera stands at
// d = world height * 0.5 / tan(22.5 deg), where the surface's full height
// fills its 45 degree field of view.
//
// `setup` (Startup) registers the embedded fonts, spawns the camera (clear
// colour: the theme's background), the surface (`CallSurface`) and under it
// a full-size column flow root carrying `views::PendingCallRoot` and
// `DesktopWindowHost`. `resize_call_surface` (Update) re-sizes the surface
// and moves the camera when the primary window's record changes.

#include <cstdint>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/font/embedded_font_registry.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace call {

struct CallSurface {};
struct CallCamera {};

inline constexpr float WORLD_UNITS_PER_PIXEL = 0.001F;

struct LogicalSize {
  std::uint32_t width = 0, height = 0;
  friend constexpr bool operator==(LogicalSize, LogicalSize) = default;
};

// Physical size over the effective scale factor, rounded half away from
// zero, at least 1, saturating at the u32 maximum.
LogicalSize logical_size(const ecs::std_plugins::Window& window);
// The surface record for a logical size.
vorla_framework::world::surface::Surface surface_for(LogicalSize size);
// The camera's distance for a world height.
float camera_distance(float world_height);

void setup(ecs::Commands commands,
           ecs::Query<const ecs::std_plugins::Window&, ecs::With<ecs::std_plugins::PrimaryWindow>> windows,
           ecs::Res<vorla_framework::widgets::theme::Theme> theme, vorla_framework::font::EmbeddedFontRegistry fonts);

void resize_call_surface(
    ecs::Query<const ecs::std_plugins::Window&, ecs::With<ecs::std_plugins::PrimaryWindow>,
               ecs::Changed<ecs::std_plugins::Window>>
        windows,
    ecs::Query<ecs::Mut<vorla_framework::world::surface::Surface>,
               ecs::Mut<vorla_framework::world::ui_layout::Dimension>,
               ecs::Mut<vorla_framework::world::ui_layout::UiLayoutRoot>, ecs::With<CallSurface>>
        surfaces,
    ecs::Query<ecs::Mut<ecs::std_plugins::Transform>, ecs::With<CallCamera>> cameras);

}  // namespace call
