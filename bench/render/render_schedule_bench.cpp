// The render schedule `ReactiveRender` on a populated render world (10,000
// decorated surfaces, 1,000 meshes, one camera, one window) after the scene
// has been extracted: every plan system skipped as unchanged, against the
// same schedule with skipping turned off, measured in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/surface.hpp"
#include "support/render_app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;

double best_ns(int reps, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

void report(const char* name, double value, double baseline, double goal) {
  std::printf("%-46s %12.0f ns  baseline %12.0f ns  ratio %6.3fx  (goal <= %.2fx)\n", name, value, baseline,
              value / baseline, goal);
}

void skipped_schedule() {
  ecs::App app;
  rr::testing::add_engine_plugins(app);
  rr::testing::add_renderer(app);
  ecs::World& w = app.world();
  w.spawn(sp::Window{}, sp::PrimaryWindow{}, sp::RawHandleWrapper{1, 2});
  w.spawn(sp::Camera3d{});
  for (int i = 0; i < 10'000; ++i) {
    rr::surface::ReactiveSurface s;
    s.size = {float(10 + i % 50), 20};
    s.fills.push_back(rr::surface::paint::Solid{{1, 1, 1, 1}});
    w.spawn(std::move(s));
  }
  sp::Mesh tri;
  tri.insert_attribute(sp::mesh_attribute::POSITION, std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const auto mesh = w.resource<sp::Assets<sp::Mesh>>().add(std::move(tri));
  for (int i = 0; i < 1'000; ++i) w.spawn(sp::Mesh3d{mesh}, sp::Transform{});
  ecs::ManualRunner runner(app);
  runner.update();
  runner.update();

  ecs::SubApp& sub = *app.sub_app(rr::ReactiveRenderApp);
  ecs::Schedule& render = sub.schedule(rr::ReactiveRender);
  const auto measure = [&](ecs::SkipUnchangedDefault skip) {
    render.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(skip));
    sub.render_only();  // the first run after a new executor runs everything
    return best_ns(200, [&] { sub.render_only(); });
  };
  const double on = measure(ecs::SkipUnchangedDefault::On);
  const double off = measure(ecs::SkipUnchangedDefault::Off);
  report("ReactiveRender all skipped vs skipping off", on, off, 0.10);
}

}  // namespace

int main() {
  skipped_schedule();
  return 0;
}
