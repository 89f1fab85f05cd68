// Native button costs, as ratios to references measured in the same run
// (medians of interleaved rounds; whole updates on single-threaded
// schedules, so the executor's dispatch does not drown the buttons' work):
//  1. 200 settled native buttons (built themed): an idle update against the
//     update in which a theme change repaints them all. Goal <= 2%, and the
//     idle update writes no component. Printed as measured and less the
//     idle update of the same app without buttons (the fixed cost of an
//     update: schedules, layout and renderer extraction checks).
//  2. That repaint against spawning the 200 buttons (building them and the
//     update that applies and lays them out). Goal <= 0.5x.
//  3. A press and release on a native button, through the world button to
//     `ButtonActivated`, against the same press and release delivered by
//     picking to a plain pickable entity of the same world (one native
//     button in both). Goal <= 2x.
// Run with "idle" or "click" to repeat only the idle update or the click,
// for a profiler.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/plugin.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace button = vorla_framework::widgets::button;
namespace theme = vorla_framework::widgets::theme;
namespace flow = vorla_framework::world::ui_layout::flow;

constexpr int ROUNDS = 15;
constexpr int BUTTONS = 200;

using quon_bench::median;

// The tenth percentile: the work without most of the waits a loaded machine
// adds (the renderer's schedule hands systems to worker threads).
double low(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 10];
}

using quon_bench::micros;

struct Under {
  ecs::Entity entity;
};
void report_hit(ecs::Res<Under> under, ecs::MessageWriter<sp::PointerHits> out) {
  sp::PointerHits h;
  h.pointer = sp::PointerId::mouse();
  h.picks.push_back({under->entity, sp::HitData{}});
  out.write(std::move(h));
}

struct Count {
  int activations = 0;
};
void count(ecs::On<button::ButtonActivated>, ecs::ResMut<Count> c) { ++c->activations; }

struct ButtonApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  ecs::Entity screen;
  std::vector<ecs::Entity> roots;

  ButtonApp() {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{});
    app.add_plugins(sp::VisibilityPlugin{}).add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{});
    app.add_plugins(sp::CameraPlugin{}).add_plugins(sp::PickingPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(vf::plugin::core::CorePlugin{});
    app.add_plugins(theme::ThemePlugin{}).add_plugins(vf::world::paint::PaintPlugin{});
    app.add_plugins(sp::HeadlessWidgetsPlugin{}).add_plugins(vf::world::interaction::InteractionPlugin{});
    app.add_plugins(vf::world::button::WorldButtonPlugin{}).add_plugins(vf::widgets::spinner::SpinnerPlugin{});
    app.add_plugins(vf::widgets::gesture::GesturePlugin{}).add_plugins(button::ButtonPlugin{});
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    app.init_resource<Count>();
    app.add_observer<&count>();
    ecs::World& w = app.world();
    const ecs::Entity root = w.spawn(vf::world::ui_layout::UiLayoutRoot{1.0F},
                                     vf::world::ui_layout::Dimension{1600.0F, 1200.0F}, sp::Transform{});
    flow::UiFlow grid = flow::UiFlow::row();
    grid.wrap = 1;
    screen = w.spawn(grid, ecs::ChildOf(root));
    w.flush();
    app.insert_resource(Under{screen});
    app.add_systems(ecs::PreUpdate, ecs::system<&report_hit>().in_set(sp::PickingSystems::Backend));
    runner = std::make_unique<ecs::ManualRunner>(app);
    quon_bench::single_threaded(app);
    update();
  }
  void update() {
    *now += std::chrono::milliseconds(16);
    runner->update();
  }
  // Builds `count` buttons and runs the update that applies them.
  void spawn(int count) {
    ecs::World& w = app.world();
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    const theme::Theme& t = w.resource<theme::Theme>();
    for (int i = 0; i < count; ++i) {
      const ecs::Entity b = button::spawn_native_button(
          button::NativeButton("Button " + std::to_string(i)).set_icon(0xE0B0).set_themed(true), c,
          button::NativeButtonContext{t});
      c.entity(screen).add_child(b);
      roots.push_back(b);
    }
    queue.apply(w);
    update();
  }
  void set_theme(bool alternate) {
    theme::Theme t;
    if (alternate) t.primary_container = theme::ThemeColor::srgb(0.8F, 0.3F, 0.1F);
    app.world().insert_resource(std::move(t));
  }
  void input(sp::PointerAction::Kind kind) {
    app.world().resource<ecs::Messages<sp::PointerInput>>().write(
        sp::PointerInput{sp::PointerId::mouse(), {}, {kind, sp::PointerButton::Primary}});
  }
  double click() {
    const double us = micros([&] {
      input(sp::PointerAction::Kind::Press);
      update();
      input(sp::PointerAction::Kind::Release);
      update();
    });
    *now += std::chrono::milliseconds(600);
    update();
    return us;
  }

  template <class T>
  void ticks_of(std::vector<ecs::Tick>& out, ecs::Entity e) {
    if (app.world().get<T>(e) != nullptr) out.push_back(app.world().get_ref<T>(e).last_changed());
  }
  // Change ticks of everything a button's systems write, over all parts.
  std::vector<ecs::Tick> ticks() {
    std::vector<ecs::Tick> v;
    ecs::World& w = app.world();
    for (ecs::Entity root : roots) {
      std::vector<ecs::Entity> stack{root};
      while (!stack.empty()) {
        const ecs::Entity e = stack.back();
        stack.pop_back();
        ticks_of<reactive_render::surface::ReactiveSurface>(v, e);
        ticks_of<flow::UiFlow>(v, e);
        ticks_of<vf::world::button::WorldButton>(v, e);
        ticks_of<vf::world::button::WorldButtonDecoration>(v, e);
        ticks_of<vf::world::interaction::InteractionState>(v, e);
        ticks_of<sp::Visibility>(v, e);
        ticks_of<vf::world::text::Text3dStyle>(v, e);
        ticks_of<vf::widgets::spinner::SpinnerStyle>(v, e);
        ticks_of<vf::widgets::spinner::Motion>(v, e);
        ticks_of<vf::world::ui_layout::Dimension>(v, e);
        if (const ecs::Children* c = w.get<ecs::Children>(e)) {
          for (ecs::Entity child : *c) stack.push_back(child);
        }
      }
    }
    return v;
  }
};

void report(const char* what, double value, double reference, const char* goal) {
  std::printf("%-58s %10.1f us / %10.1f us  ratio %.4f (goal %s)\n", what, value, reference, value / reference, goal);
}

}  // namespace

int main(int argc, char** argv) {
  // "idle": only idle updates of 200 settled buttons, for a profiler.
  if (argc > 1 && std::string(argv[1]) == "idle") {
    ButtonApp a;
    a.spawn(BUTTONS);
    for (int i = 0; i < 3; ++i) a.update();
    std::vector<double> t;
    for (int i = 0; i < 20000; ++i) t.push_back(micros([&] { a.update(); }));
    std::printf("idle update: %.1f us (median of %zu)\n", median(t), t.size());
    return 0;
  }
  // "click": only clicks on one native button, for a profiler.
  if (argc > 1 && std::string(argv[1]) == "click") {
    ButtonApp native;
    native.spawn(1);
    native.app.insert_resource(Under{native.roots[0]});
    native.update();
    std::vector<double> t;
    for (int i = 0; i < 5000; ++i) t.push_back(native.click());
    std::printf("click: %.1f us (median of %zu)\n", median(t), t.size());
    return 0;
  }
  std::vector<double> spawn, repaint, idle, bare;
  for (int r = 0; r < ROUNDS; ++r) {
    ButtonApp a, empty;
    spawn.push_back(micros([&] { a.spawn(BUTTONS); }));
    for (int i = 0; i < 3; ++i) a.update();  // settle
    // The app without buttons warmed by as many updates, so that its
    // systems' first runs do not count as its fixed cost.
    for (int i = 0; i < 4; ++i) empty.update();
    for (int i = 0; i < 4; ++i) {
      a.set_theme(i % 2 == 0);
      repaint.push_back(micros([&] { a.update(); }));
      idle.push_back(micros([&] { a.update(); }));
      bare.push_back(micros([&] { empty.update(); }));
    }
    if (r == 0) {
      a.update();
      const auto before = a.ticks();
      a.update();
      const auto after = a.ticks();
      size_t writes = 0;
      for (size_t i = 0; i < before.size(); ++i) writes += before[i] != after[i];
      std::printf("%-58s %zu  (goal 0)\n", "200 buttons: components written by an idle update", writes);
    }
  }
  report("200 buttons: idle update / theme repaint update", median(idle), median(repaint), "<= 0.02");
  std::printf("fixed cost of an update of the same app without buttons: %.1f us\n", median(bare));
  report("  the same, less the fixed cost", median(idle) - median(bare), median(repaint) - median(bare), "<= 0.02");
  report("200 buttons: theme repaint / spawning them", median(repaint), median(spawn), "<= 0.5");

  // Both apps hold one native button, so that they update the same world;
  // picking delivers the plain app's press and release to the screen, a
  // plain pickable entity, and the native app's to the button.
  ButtonApp plain, native;
  plain.spawn(1);
  native.spawn(1);
  native.app.insert_resource(Under{native.roots[0]});
  plain.update();
  native.update();
  std::vector<double> base, through;
  // Blocks of ten clicks per app, alternating: each app's caches stay warm
  // within a block, and load drift reaches both.
  for (int r = 0; r < ROUNDS; ++r) {
    for (int i = 0; i < 10; ++i) base.push_back(plain.click());
    for (int i = 0; i < 10; ++i) through.push_back(native.click());
  }
  std::printf("activations seen: %d (one per click)\n", native.app.world().resource<Count>().activations);
  report("click to ButtonActivated / picking's delivery alone", median(through), median(base), "<= 2");
  report("  the same, tenth percentiles", low(through), low(base), "<= 2");
  return 0;
}
