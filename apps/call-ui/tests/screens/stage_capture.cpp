// The stage capture's bodies: the call app with the renderer's offscreen
// target, the surface it sizes, and the colour arithmetic of the captures.

#include "stage_capture.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call/setup.hpp"
#include "ecs/std_plugins/input.hpp"
#include "screens/theme_menu/quon.hpp"
#include "quon_call_ui/lib.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "world/gpu_scene_app.hpp"

namespace call::testing {

// The sRGB decoding curve for a channel from 0 to 1; 0.5 becomes about 0.214. Blending has to
// happen on these linear values.
double linear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }
// The inverse of linear(), ending in a byte. Clamping first keeps rounding errors or bright input
// from leaving 0 to 255.
int srgb_byte(double l) {
  const double c = std::clamp(l, 0.0, 1.0);
  return static_cast<int>(std::lround((c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055) * 255));
}
// Mixes a translucent theme colour, with channels from 0 to 1, over an opaque byte colour. White
// at alpha 0.5 over black gives linear 0.5 and so 188 per channel; mixing the encoded values
// directly would give 128 and not match a blend done in linear light.
Rgb over(const th::ThemeColor& top, const Rgb& under) {
  const std::array<double, 3> c{top.r, top.g, top.b};
  Rgb out{};
  for (size_t i = 0; i < 3; ++i) {
    out[i] = srgb_byte(linear(c[i]) * top.a + linear(under[i] / 255.0) * (1 - top.a));
  }
  return out;
}
// The largest difference in a single channel, not a sum: (10, 20, 30) and (12, 50, 30) are 30
// apart. The thresholds in ink() and changed_from() are in this unit.
int distance(const Rgb& a, const Rgb& b) {
  int d = 0;
  for (size_t i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Walks one row, or one column if not horizontal, from from up to but not including to. The result
// holds the first and last hit, both inclusive, and ignores gaps: hits at 4, 5 and 9 give {4, 9}.
// No hit gives an empty optional.
std::optional<std::array<int, 2>> Frame::span(bool horizontal, int fixed, int from, int to,
                                              const std::function<bool(const Rgb&)>& hit) const {
  std::optional<std::array<int, 2>> out;
  for (int v = from; v < to; ++v) {
    if (!hit(horizontal ? at(v, fixed) : at(fixed, v))) continue;
    if (!out) out = std::array<int, 2>{v, v};
    (*out)[1] = v;
  }
  return out;
}

// Finds the bounding box of the pixels that differ from the ground. The searched area excludes x1
// and y1, but the returned right and bottom are the last inked pixels themselves, so a single
// pixel at (5, 7) gives {5, 7, 5, 7}. A difference of 24 or less still counts as ground.
std::optional<std::array<int, 4>> Frame::ink(int x0, int y0, int x1, int y1, const Rgb& ground) const {
  std::optional<std::array<int, 4>> box;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (distance(at(x, y), ground) <= 24) continue;
      if (!box) box = std::array<int, 4>{x, y, x, y};
      (*box)[0] = std::min((*box)[0], x), (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x), (*box)[3] = std::max((*box)[3], y);
    }
  }
  return box;
}

int Frame::changed_from(const Frame& before, const Box& b) const {
  // Only the part of the box inside both frames.
  const int right = std::min({b.right, static_cast<int>(f.width), static_cast<int>(before.f.width)});
  // Right and bottom are exclusive, and negative left or top edges start at 0. A box wholly
  // outside either frame gives 0. A pixel counts as changed from a distance of 31 upwards.
  const int bottom = std::min({b.bottom, static_cast<int>(f.height), static_cast<int>(before.f.height)});
  int changed = 0;
  for (int y = std::max(b.top, 0); y < bottom; ++y) {
    for (int x = std::max(b.left, 0); x < right; ++x) changed += distance(at(x, y), before.at(x, y)) > 30 ? 1 : 0;
  }
  return changed;
}

// Replaces the shell's whole session record with a running call of two tiles. It fits the records
// callback of StageCapture, which runs before the first update.
void insert_in_call_with_two_cameras(ecs::World& world, ecs::Entity shell) {
  namespace cs = ::fenk_protocol::entity::state::app::call::session;
  auto session = cs::CallSessionState::default_();
  session.set_status(::fenk_protocol::entity::state::app::call::CallStatus::InCall);
  session.set_call_id(7);
  session.set_entries(std::vector<cs::CallSessionTile>{cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0),
                                                       cs::CallSessionTile::new_(3, 21, 1, 0, 1, 0, 0)});
  world.insert(shell, session);
}

StageCapture::StageCapture(const th::Theme& theme, const std::function<void(ecs::World&, ecs::Entity shell)>& records,
                           const std::function<ecs::Entity(ecs::Commands&, ecs::World&)>& mount, int width, int height)
    : width_(width), height_(height), validation(std::make_shared<reactive_render::testing::ValidationMessages>()) {
  // The software Vulkan driver keeps an allocation in its own statics that
  // the leak checker reports once the loader unloads the driver with the
  // app's instance: keep the driver loaded for the whole process.
  (void)::dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
  ecs::App& app = screens.app;
  // The theme and plugins are in place before finish(), and the caller's records go in before the
  // first update, so the views never run without them.
  app.insert_resource(theme);
  app.add_plugins(quon_call_ui::CallUiPlugin{});
  app.add_plugins(vorla_framework::world::testing::offscreen_gpu_plugin(width, height, validation));
  app.add_systems(ecs::Startup, ecs::system<&setup>());
  app.finish();
  ecs::World& world = app.world();
  vorla_framework::media::query::MediaQuery media;
  media.logical_width = static_cast<float>(width);
  media.logical_height = static_cast<float>(height);
  world.insert_resource(media);
  records(world, screens.shell);
  screens.update();
  // Without a window the camera draws into the target's fixed size, and
  // the surface takes that size as a window's would.
  for (auto view : world.query<ecs::Mut<ecs::std_plugins::Camera>>()) {
    view.get_mut().target.kind = ecs::std_plugins::RenderTarget::Kind::None;
    view.get_mut().target.size = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  }
  resize_surface(width, height);
  // The stage's flow root, emptied of the screen the views mounted.
  std::optional<ecs::Entity> host;
  for (ecs::Entity e : world.query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>>()) {
    host = e;
  }
  EXPECT_TRUE(host) << "no stage";
  // EXPECT_TRUE does not leave the constructor, and gtest's ASSERT macros cannot be used in one,
  // hence the explicit return.
  if (!host) return;
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, world);
  // The despawns are only queued, so the child list stays unchanged while it is walked. The
  // mounted node goes through the same queue and is attached once apply() runs the commands in
  // order.
  if (const auto* children = world.get<ecs::Children>(*host)) {
    for (ecs::Entity child : children->collection()) commands.entity(child).despawn();
  }
  commands.entity(*host).add_child(mount(commands, world));
  queue.apply(world);
  // Several updates, so that work which one update starts and a later one finishes is done before
  // the first capture.
  for (int i = 0; i < 8; ++i) screens.update();
}

// The message store is shared with the GPU plugin, and what it gathered over the capture's
// lifetime becomes test failures here. The object must therefore end inside the test it belongs
// to.
StageCapture::~StageCapture() {
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

// Press and release each get their own update, so one call advances the app by two updates.
void StageCapture::press_tab() {
  for (const ::ecs::std_plugins::ButtonState state :
       {::ecs::std_plugins::ButtonState::Pressed, ::ecs::std_plugins::ButtonState::Released}) {
    ::ecs::std_plugins::KeyboardInput k;
    k.key_code = ::ecs::std_plugins::KeyCode::Tab;
    k.state = state;
    world().resource<::ecs::Messages<::ecs::std_plugins::KeyboardInput>>().write(k);
    update();
  }
}

// The pixels are moved into the returned Frame, which owns them. Earlier frames stay usable after
// further updates and can be compared through changed_from().
Frame StageCapture::capture() {
  reactive_render::gpu::CapturedFrame captured = vorla_framework::world::testing::capture_offscreen(screens.app);
  return Frame{CapturedPixels{std::move(captured.pixels), captured.width, captured.height}};
}

// Sizes the surface, then sets the camera's distance from the new world height so that the view
// still fits it. The stored width and height have to change along with these, because box_of()
// measures from them. The media query and the camera's target size are not touched here.
void StageCapture::resize_surface(int width, int height) {
  ecs::World& w = world();
  const auto surface =
      surface_for(LogicalSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  namespace ws = ::vorla_framework::world::surface;
  namespace layout = ::vorla_framework::world::ui_layout;
  for (auto [s, dimension, root] :
       w.query<ecs::Mut<ws::Surface>, ecs::Mut<layout::Dimension>, ecs::Mut<layout::UiLayoutRoot>>()) {
    ws::resize_world_surface(s, dimension, root, surface);
  }
  for (auto transform : w.query<ecs::Mut<ecs::std_plugins::Transform>, ecs::With<CallCamera>>()) {
    transform->translation.z = camera_distance(surface.world_height);
  }
  width_ = width;
  height_ = height;
}

Box StageCapture::box_of(ecs::Entity e) {
  namespace sp = ::ecs::std_plugins;
  const auto* size = world().get<vorla_framework::world::ui_layout::Dimension>(e);
  const auto* at = world().get<sp::GlobalTransform>(e);
  EXPECT_TRUE(size && at);
  if (!size || !at) return {};
  namespace surface = ::vorla_framework::world::surface;
  for (auto [s, origin] : world().query<const surface::Surface&, const sp::GlobalTransform&>()) {
    const float per_pixel = s.pixel_scale();
    const sp::Vec3 p = at->translation() - origin.translation();
    const float x = width_ / 2.0F + p.x / per_pixel, y = height_ / 2.0F - p.y / per_pixel;
    const float w = size->width / per_pixel, h = size->height / per_pixel;
    return {static_cast<int>(std::lround(x - w / 2)), static_cast<int>(std::lround(y - h / 2)),
            static_cast<int>(std::lround(x + w / 2)), static_cast<int>(std::lround(y + h / 2))};
  }
  ADD_FAILURE() << "no surface";
  return {};
}

// The usual theme without its surface pattern, so that pixel comparisons against a flat ground are
// not disturbed by it.
th::Theme plain_start_theme() {
  th::Theme t = quon_call_ui::theme_menu::quon_theme();
  t.surface_pattern = {};
  return t;
}

// A column that fills its parent in both directions, as 1.0 means 100 percent. The node is
// complete once the caller's command queue is applied.
ecs::Entity full_size_node(ecs::Commands& commands) {
  namespace flow = vorla_framework::world::flow;
  flow::FlowBuilder column = flow::new_column();
  column.flow.width = vorla_framework::world::ui_layout::flow::FlowLength::percent(1.0F);
  column.flow.height = vorla_framework::world::ui_layout::flow::FlowLength::percent(1.0F);
  return flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
}

}  // namespace call::testing
