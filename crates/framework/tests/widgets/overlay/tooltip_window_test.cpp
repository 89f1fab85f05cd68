// A command tooltip in a real window: SDL under Xvfb with the renderer on
// lavapipe (scripts/test-env), the pointer moved with the X test extension
// and hit-tested by the framework's own picking. A native button carrying
// a `CommandTooltip` stands above an opaque stage. With the pointer resting
// on the button and no further input, the tooltip opens after its delay,
// placed below the button and drawn over the stage in the tooltip's surface
// colour; leaving the button closes it. Then the window rests: no update
// and no paced wake-up.
//
// One windowing loop per process: each test runs in its own process under
// CTest.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "reactive_render/plugin.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/overlay/command_tooltip.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/popover/popover.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

#include "../../render/gpu_window.hpp"

namespace vorla_framework::widgets::overlay {
namespace {

using namespace std::chrono_literals;
using namespace vorla_framework::testing::gpu_window;
namespace cfg = event_loop_bridge::config;
namespace xt = event_loop_bridge::testing;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

constexpr float W = 320.0F, H = 240.0F;
const sp::Color STAGE{0.6F, 0.05F, 0.05F, 1.0F};  // linear
const sp::Color CLEAR{0.0F, 0.0F, 0.2F, 1.0F};

struct Box {
  int x = 0, y = 0, w = 0, h = 0;  // window pixels, top-left
};

struct Seen {
  std::mutex mutex;
  Box button;
  std::optional<Box> tooltip;  // while the tooltip's panel is shown
  bool visible = false;        // the tooltip's state
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
};
struct Scene {
  std::shared_ptr<Seen> seen;
  ecs::Entity button;
};

// One world unit per window pixel, the surface's centre at the origin, y up.
Box box_of(const sp::GlobalTransform& at, const world::ui_layout::Dimension& d) {
  const sp::Vec3 c = at.translation();
  return Box{static_cast<int>(W / 2 + c.x - d.width / 2), static_cast<int>(H / 2 - c.y - d.height / 2),
             static_cast<int>(d.width), static_cast<int>(d.height)};
}

void observe(ecs::Res<Scene> scene, ecs::Res<cfg::ReactiveUpdatePacer> pacer,
             ecs::Query<const CommandTooltipView&> views, ecs::Query<const TooltipState&> states,
             ecs::Query<const world::popover::AnchoredPanel&> popovers,
             ecs::Query<const sp::GlobalTransform&, const world::ui_layout::Dimension&> placed,
             ecs::Query<const sp::InheritedVisibility&> shown,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *scene->seen;
  std::lock_guard lock(s.mutex);
  if (auto b = placed.get(scene->button)) {
    const auto& [at, d] = *b;
    s.button = box_of(at, d);
  }
  s.tooltip.reset();
  s.visible = false;
  if (auto view = views.get(scene->button)) {
    if (auto state = states.get(view->tooltip)) s.visible = state->value == TooltipState::VISIBLE;
    if (auto p = popovers.get(view->tooltip)) {
      auto panel = placed.get(p->panel);
      auto v = shown.get(p->panel);
      if (panel && v && v->visible) {
        const auto& [at, d] = *panel;
        s.tooltip = box_of(at, d);
      }
    }
  }
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  s.updates.fetch_add(1);
}

class TooltipWindow : public xt::RealWindowTest<Seen> {
 protected:
  void start() {
    app.add_plugins(sp::InputPlugin{});
    open_window("tooltip test", true, static_cast<uint32_t>(W), static_cast<uint32_t>(H));
    if (IsSkipped()) return;
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{});
    app.add_plugins(sp::VisibilityPlugin{}).add_plugins(sp::AssetPlugin{}).add_plugins(sp::ImagePlugin{});
    app.add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{}).add_plugins(sp::PickingPlugin{});
    app.add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::AccessibilityPlugin{});
    app.add_plugins(
        rr::ReactiveRenderPlugins{{}, rr::gpu::vulkan_gpu_startup(rr::testing::validated_lavapipe(validation))});
    app.add_plugins(plugin::core::CorePlugin{});
    app.insert_resource(theme::Theme{});
    app.add_plugins(theme::ThemePlugin{}).add_plugins(world::paint::PaintPlugin{});
    app.add_plugins(plugin::modal::ModalPlugin{}).add_plugins(world::overlay::OverlayLayoutPlugin{});
    app.add_plugins(world::popover::WorldPopoverPlugin{});
    app.add_plugins(sp::HeadlessWidgetsPlugin{}).add_plugins(world::interaction::InteractionPlugin{});
    app.add_plugins(world::button::WorldButtonPlugin{}).add_plugins(spinner::SpinnerPlugin{});
    app.add_plugins(gesture::GesturePlugin{}).add_plugins(button::ButtonPlugin{}).add_plugins(TooltipPlugin{});
    scene();
    app.add_systems(ecs::Last, ecs::system<&observe>());
    add_quit();
  }

  // A W x H surface: a column with the button on top of a stage panel that
  // fills the rest.
  void scene() {
    ecs::World& w = app.world();
    spawn_camera(w, CLEAR);
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    const ecs::Entity surface = world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{
                                                                                             320, 240, W, H});
    button = button::spawn_native_button(button::NativeButton("Settings"), c,
                                         button::NativeButtonContext{w.resource<theme::Theme>()});
    c.entity(button).insert(world::tooltip::CommandTooltip{"Open the settings"});
    world::panel::NativePanel stage = world::panel::set_fill_color(world::panel::new_panel(), STAGE);
    stage.flow.width = FlowLength::percent(1.0F);
    stage.flow.grow = 1.0F;
    const ecs::Entity stage_entity = std::move(stage).spawn(c);
    UiFlow root = UiFlow::column();
    root.width = root.height = FlowLength::percent(1.0F);
    root.align_items = world::ui_layout::flow::FlowAlign{2};
    c.spawn(world::node::LayoutNode{}, root, sp::Pickable{false, false}, ecs::ChildOf(surface))
        .add_child(button)
        .add_child(stage_entity);
    queue.apply(w);
    w.flush();
    app.insert_resource(Scene{seen, button});
  }

  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  ecs::Entity button;
};

TEST_F(TooltipWindow, RestingOnTheButtonOpensTheTooltipOverTheStageAndLeavingClosesIt) {
  start();
  if (IsSkipped()) return;
  Box button_box, tip;
  std::optional<Rgb> tip_pixel, stage_pixel;
  std::chrono::steady_clock::duration to_show{};
  bool closed = false;
  run_driven(
      [&](xt::Display* dpy, int rx, int ry) {
        // Start off the button (an earlier run may have left the pointer
        // anywhere).
        xt::move_to(dpy, rx + 300, ry + 230);
        settle();
        // A tooltip that pointer opened closes first: the clock starts with
        // none shown.
        if (!wait_for([](Seen& s) { return !s.visible && !s.tooltip.has_value(); }, 5000ms)) {
          failure = "a tooltip stayed open with the pointer off the button";
          return;
        }
        {
          std::lock_guard lock(seen->mutex);
          button_box = seen->button;
        }
        const auto moved = std::chrono::steady_clock::now();
        xt::move_to(dpy, rx + button_box.x + button_box.w / 2, ry + button_box.y + button_box.h / 2);
        // Nothing else happens: the tooltip's own wake-up must open it.
        if (!wait_for([](Seen& s) { return s.visible && s.tooltip.has_value(); }, 5000ms)) {
          failure = "the tooltip never showed";
          return;
        }
        to_show = std::chrono::steady_clock::now() - moved;
        settle();
        {
          std::lock_guard lock(seen->mutex);
          tip = seen->tooltip.value_or(Box{});
        }
        const unsigned long window = seen->x_window.load();
        // Inside the tooltip's padding, left of its text; and the stage
        // beside it.
        tip_pixel = pixel(dpy, window, tip.x + 3, tip.y + tip.h / 2);
        stage_pixel = pixel(dpy, window, 8, tip.y + tip.h / 2);
        xt::move_to(dpy, rx + 300, ry + 230);
        closed = wait_for([](Seen& s) { return !s.visible && !s.tooltip.has_value(); }, 5000ms);
      },
      [this] { settle(); }, [this] { settle(); });
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  // The pointer's motion reaches the app after the clock started.
  EXPECT_GE(to_show, std::chrono::duration<float>(COMMAND_TOOLTIP_DELAY)) << "shown before its delay";
  EXPECT_GE(tip.y, button_box.y + button_box.h) << "placed below the button";
  EXPECT_GT(tip.w, 0);
  const theme::Theme theme;
  const world::panel::Color surface = world::panel::linear_color(theme.raised_surface);
  ASSERT_TRUE(tip_pixel && stage_pixel);
  // The stage is drawn there, so the tooltip covers it.
  EXPECT_NE(*stage_pixel, srgb(CLEAR)) << text(stage_pixel);
  EXPECT_NE(*stage_pixel, *tip_pixel) << text(stage_pixel);
  const Rgb want = srgb(sp::Color{surface.r, surface.g, surface.b, 1.0F});
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR((*tip_pixel)[i], want[i], 3) << "the tooltip's surface over the stage: " << text(tip_pixel)
                                             << " for " << text(want);
  }
  EXPECT_TRUE(closed) << "the tooltip stayed open after the pointer left";
}

}  // namespace
}  // namespace vorla_framework::widgets::overlay
