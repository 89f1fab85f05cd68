/*
 * Builds the stage once at start-up and keeps it matched to the primary window afterwards. Both
 * `setup` and `resize_call_surface` derive everything from one logical size, first the surface
 * record and then the camera distance from its world height, so the two cannot disagree. The
 * `CallSurface` and `CallCamera` marks placed by `setup` are how the resize finds its entities,
 * and `PendingCallRoot` hands the flow root over to the views for mounting.
 */
#include "call/setup.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "call/assets.hpp"
#include "call/views/host.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace call {

namespace {

namespace sp = ecs::std_plugins;
namespace ws = vorla_framework::world::surface;

// tan(22.5 deg) in single precision: half the height of a 45 degree view.
constexpr float HALF_VIEW_SLOPE = 0.41421357F;
constexpr LogicalSize FALLBACK_SIZE{1280, 720};

std::uint32_t logical_side(float physical, float scale) {
  // 1921 physical pixels at scale 1.5 are 1280.67 and give 1281; 1 pixel at scale 4 rounds to 0
  // and is raised to 1, so the surface never has an empty side.
  const float rounded = std::max(std::round(physical / scale), 1.0F);
  // 4294967040 is the largest float below 2^32.
  if (!(rounded <= 4294967040.0F)) return std::numeric_limits<std::uint32_t>::max();
  // Converting a float outside the u32 range is undefined, so the check above must come first. It
  // is written negated to catch NaN as well: 0 / 0 passes through `std::max` unchanged, fails the
  // comparison and gives the maximum.
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

LogicalSize logical_size(const sp::Window& window) {
  const float scale = window.resolution.effective_scale_factor();
  return {logical_side(static_cast<float>(window.resolution.physical_width), scale),
          logical_side(static_cast<float>(window.resolution.physical_height), scale)};
}

// 1280 x 720 logical pixels become 1.28 x 0.72 world units.
ws::Surface surface_for(LogicalSize size) {
  return {size.width, size.height, static_cast<float>(size.width) * WORLD_UNITS_PER_PIXEL,
          static_cast<float>(size.height) * WORLD_UNITS_PER_PIXEL};
}

// A world height of 0.72 gives 0.36 / 0.41421357, about 0.869. Only the height counts; the width
// has no influence on the distance.
float camera_distance(float world_height) { return world_height * 0.5F / HALF_VIEW_SLOPE; }

void setup(ecs::Commands commands, ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows,
           ecs::Res<vorla_framework::widgets::theme::Theme> theme, vorla_framework::font::EmbeddedFontRegistry fonts) {
  assets::register_app_fonts(commands, fonts);

  LogicalSize size = FALLBACK_SIZE;
  // Without exactly one primary window the fallback size stands, until `resize_call_surface` sees
  // a window record change.
  if (auto window = windows.single()) size = logical_size(*window);
  const ws::Surface surface = surface_for(size);

  sp::Camera camera;
  camera.clear_color.kind = sp::ClearColorConfig::Kind::Custom;
  camera.clear_color.color = vorla_framework::world::panel::linear_color(theme->background);
  // One sample: every surface and glyph is antialiased by its own shader,
  // and four samples cost the software rasteriser a quarter of each frame.
  commands.spawn(sp::Camera3d{}, std::move(camera), sp::Msaa::off(), sp::Projection{sp::PerspectiveProjection{}},
                 sp::Transform::from_xyz(0, 0, camera_distance(surface.world_height)), CallCamera{});

  const ecs::Entity root = ws::spawn_world_surface(commands, sp::Transform{}, surface);
  namespace flow = vorla_framework::world::flow;
  using vorla_framework::world::ui_layout::flow::FlowLength;
  flow::FlowBuilder column = flow::new_column();
  // 1.0 is the whole of the parent, so the column follows the surface when that is resized.
  column.flow.width = FlowLength::percent(1.0F);
  column.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity flow_root =
      flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
  // `mount_call_roots` reacts to the mark being added and builds the screen host under this
  // entity.
  commands.entity(flow_root).insert(views::PendingCallRoot{}, vorla_framework::plugin::window::DesktopWindowHost{});
  commands.entity(root).insert(CallSurface{});
  commands.entity(root).add_child(flow_root);
}

void resize_call_surface(
    ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>, ecs::Changed<sp::Window>> windows,
    ecs::Query<ecs::Mut<ws::Surface>, ecs::Mut<vorla_framework::world::ui_layout::Dimension>,
               ecs::Mut<vorla_framework::world::ui_layout::UiLayoutRoot>, ecs::With<CallSurface>>
        surfaces,
    ecs::Query<ecs::Mut<sp::Transform>, ecs::With<CallCamera>> cameras) {
  auto first = windows.begin();
  // The `Changed` filter leaves the query empty in updates where the record was not touched. A
  // change that does not affect the size still passes and produces the same values again.
  if (first == windows.end()) return;
  const ws::Surface next = surface_for(logical_size(*first));
  for (auto [surface, dimension, root] : surfaces) ws::resize_world_surface(surface, dimension, root, next);
  // The camera must move along with the surface: at 1080 logical pixels the height is 1.08 and the
  // distance about 1.304. With the old distance the surface would overflow the view or leave a
  // border.
  for (auto transform : cameras) transform->translation.z = camera_distance(next.world_height);
}

}  // namespace call
