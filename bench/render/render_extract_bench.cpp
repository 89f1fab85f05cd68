// Extraction and clip propagation on a populated scene, each reported as a
// ratio to a baseline measured in the same run:
//  - extraction (the thirteen-system chain plus applying its commands) with
//    10,000 decorated surfaces and 1,000 meshes when nothing changed, against
//    the extraction after every drawable's own component was replaced and
//    after every drawable moved (the cheapest change: small fields rewritten
//    in place); one moved surface against nothing changed;
//  - clip propagation after moving one clip root with a 100-node subtree in
//    a 10,001-node tree, against moving the top clip (every drawable
//    recomputed).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/clip/propagate.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/plugin.hpp"
#include "reactive_render/surface.hpp"
#include "support/render_app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;

// Best of `reps` runs of `measured`, each after an untimed `prepare`.
double best_ns(int reps, const std::function<void()>& prepare, const std::function<void()>& measured) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    measured();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

void report(const char* name, double value, double baseline, double goal) {
  std::printf("%-52s %12.0f ns  baseline %12.0f ns  ratio %6.3fx  (goal <= %.2fx)\n", name, value, baseline,
              value / baseline, goal);
}

sp::GlobalTransform at(float x) { return sp::GlobalTransform{sp::Affine3{sp::Mat3{}, sp::Vec3{x, 0, 0}}}; }

void extraction() {
  ecs::App app;
  rr::testing::add_engine_plugins(app);
  rr::testing::add_renderer(app);
  ecs::World& w = app.world();
  w.spawn(sp::Window{}, sp::PrimaryWindow{}, sp::RawHandleWrapper{1, 2});
  w.spawn(sp::Camera3d{});
  std::vector<ecs::Entity> drawables;
  for (int i = 0; i < 10'000; ++i) {
    rr::surface::ReactiveSurface s;
    s.size = {float(10 + i % 50), 20};
    s.fills.push_back(rr::surface::paint::Solid{{1, 1, 1, 1}});
    drawables.push_back(w.spawn(std::move(s)));
  }
  sp::Mesh tri;
  tri.insert_attribute(sp::mesh_attribute::POSITION, std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const auto mesh = w.resource<sp::Assets<sp::Mesh>>().add(std::move(tri));
  for (int i = 0; i < 1'000; ++i) drawables.push_back(w.spawn(sp::Mesh3d{mesh}, sp::Transform{}));
  ecs::ManualRunner runner(app);
  runner.update();
  runner.update();

  ecs::SubApp& sub = *app.sub_app(rr::ReactiveRenderApp);
  ecs::Schedule* extract = sub.world().resource<ecs::Schedules>().get(ecs::ExtractSchedule);
  // One extraction as the sub-app runs it, minus the plan stages; the
  // main world's trackers are cleared after it as an update would.
  const auto extract_once = [&] {
    sub.extract(w);
    extract->apply_deferred(sub.world());
  };
  const auto after = [&] { w.clear_trackers(); };
  float x = 0;
  const auto move_all = [&] {
    after();
    x += 1;
    for (ecs::Entity e : drawables) w.insert(e, at(x));
  };
  const auto move_one = [&] {
    after();
    x += 1;
    w.insert(drawables[5'000], at(x));
  };
  // Every drawable's own component replaced: each surface's decoration is
  // copied again and each mesh instance rebuilt.
  const auto replace_all = [&] {
    after();
    x += 1;
    for (size_t i = 0; i < 10'000; ++i) {
      rr::surface::ReactiveSurface s;
      s.size = {x, 20};
      s.fills.push_back(rr::surface::paint::Solid{{1, 1, 1, 1}});
      w.insert(drawables[i], std::move(s));
    }
    for (size_t i = 10'000; i < drawables.size(); ++i) w.insert(drawables[i], rr::plan::ReactiveMaterial{});
  };
  const double replaced = best_ns(40, replace_all, extract_once);
  const double moved = best_ns(40, move_all, extract_once);
  const double one = best_ns(400, move_one, extract_once);
  const double idle = best_ns(400, after, extract_once);
  report("extraction, nothing changed vs every drawable replaced", idle, replaced, 0.05);
  report("extraction, nothing changed vs every drawable moved", idle, moved, 0.05);
  report("extraction, one surface moved vs nothing changed", one, idle, 2.0);
}

void clip_propagation() {
  ecs::World w;
  ecs::Schedule schedule(ecs::ScheduleLabel{"ClipBench"});
  schedule.add_systems(ecs::system<&rr::clip::propagate_reactive_clips>());
  const auto clipped = [&](ecs::Entity parent, float size) {
    const ecs::Entity e = w.spawn(at(0), rr::clip::ReactiveClipRect{{size, size}});
    if (parent != ecs::Entity::PLACEHOLDER) w.insert(e, ecs::ChildOf(parent));
    return e;
  };
  // A top clip over 100 group clips, each over 99 drawables: 10,001 nodes.
  const ecs::Entity top = clipped(ecs::Entity::PLACEHOLDER, 1000);
  std::vector<ecs::Entity> groups;
  for (int g = 0; g < 100; ++g) {
    const ecs::Entity group = clipped(top, 100);
    groups.push_back(group);
    for (int i = 0; i < 99; ++i) w.spawn(at(0), sp::Mesh3d{}, rr::clip::ComputedReactiveClips{}, ecs::ChildOf(group));
  }
  w.flush();
  schedule.run(w);
  w.clear_trackers();
  float x = 0;
  const auto move = [&](ecs::Entity e) {
    return [&, e] {
      w.clear_trackers();
      x += 1;
      w.insert(e, at(x));
    };
  };
  const auto run = [&] { schedule.run(w); };
  const double everything = best_ns(15, move(top), run);
  const double subtree = best_ns(200, move(groups[50]), run);
  report("clip propagation, one 100-node subtree vs all 10,000", subtree, everything, 0.05);
}

}  // namespace

int main() {
  extraction();
  clip_propagation();
  return 0;
}
