// The render plan on a render world of 10,000 decorated surfaces and one
// view, each case as a ratio to a baseline measured in the same run:
//   - an unchanged scene (every plan system skipped) against the first full
//     build of the plan;
//   - one surface's colour changed (one surface upload) against the build;
//   - one transparent surface moved (queue rebuilt and re-sorted) against
//     the build;
//   - ordering 10,000 draws by their precomputed keys (`sort_draw_keys`)
//     against `std::sort` of 10,000 plain u64 keys; moving the draws into
//     that order is reported beside it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "ecs/ecs.hpp"
#include "reactive_render/plan/draw_order.hpp"
#include "reactive_render/plan/systems.hpp"
#include "support/plan_world.hpp"
#include "../common/measure.hpp"

namespace {

namespace rr = reactive_render;
using quon_bench::now_ns;
using namespace rr::plan;

constexpr int kSurfaces = 10'000;

void report(const char* name, double value, double baseline, double goal) {
  std::printf("%-52s %12.0f ns  baseline %12.0f ns  ratio %6.3fx  (goal <= %.2fx)\n", name, value, baseline,
              value / baseline, goal);
}

// A render world with every plan system in stage order, run by the
// skipping executor.
struct PlanScene : rr::testing::PlanWorld {
  std::vector<ecs::Entity> surfaces;
  PlanScene() {
    w.init_resource<rr::backdrop::ExtractedBackdropBlurs>();
    schedule.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::On));
    systems<&prepare_mesh_assets, &prepare_instances, &prepare_surfaces, &prepare_views, &queue_visible_draws,
            &prepare_view_lighting, &rr::plan_gpu_writes_system, &submit_retained_frame>();
    w.spawn(ExtractedView{});
    for (int i = 0; i < kSurfaces; ++i) {
      ExtractedReactiveSurface s;
      s.surface.size = {float(10 + i % 50), 20};
      s.surface.fills = {rr::surface::paint::Solid{{1, 1, 1, 1}}};
      s.world_from_local.cols[3] = {float(i % 100), float(i / 100), float(i % 7), 1};
      surfaces.push_back(w.spawn(std::move(s)));
    }
  }
};

void plan_cases() {
  // The first full build, best of three fresh worlds.
  double build = 1e300;
  for (int i = 0; i < 3; ++i) {
    PlanScene scene;
    const double t0 = now_ns();
    scene.run();
    build = std::min(build, now_ns() - t0);
  }

  PlanScene scene;
  scene.run();
  scene.run();
  double unchanged = 1e300, colour = 1e300, moved = 1e300;
  size_t uploads = 0;
  for (int rep = 0; rep < 30; ++rep) {
    double t0 = now_ns();
    scene.run();
    unchanged = std::min(unchanged, now_ns() - t0);

    auto& fill = std::get<rr::surface::paint::Solid>(
        scene.edit<ExtractedReactiveSurface>(scene.surfaces[5000]).surface.fills[0]);
    fill.color.g = rep % 2 == 0 ? 0.5f : 0.25f;
    t0 = now_ns();
    scene.run();
    colour = std::min(colour, now_ns() - t0);
    uploads = scene.res<GpuWritePlan>().decorated_surfaces.size();
    scene.run();

    scene.edit<ExtractedReactiveSurface>(scene.surfaces[1234]).world_from_local.cols[3].z = rep % 2 == 0 ? 9 : -9;
    t0 = now_ns();
    scene.run();
    moved = std::min(moved, now_ns() - t0);
    scene.run();
  }
  report("ReactiveRender unchanged (all skipped) vs full build", unchanged, build, 0.02);
  report("one surface colour changed vs full build", colour, build, 0.05);
  std::printf("  surface uploads planned for the colour change: %zu (expected 1)\n", uploads);
  report("one transparent surface moved vs full build", moved, build, 0.30);
}

void sort_case() {
  std::mt19937_64 rng(7);
  TransparentSortData sort;
  const ecs::Entity view{0, 1};
  sort.view_depth_rows[view] = {0, 0, 1, 0};
  std::vector<RetainedDraw> draws;
  for (uint32_t i = 0; i < kSurfaces; ++i) {
    RetainedDraw d;
    d.view = view;
    d.instance = ecs::Entity{i + 1, 0};
    d.alpha_mode = 2;
    d.surface = 1;
    d.depth_bias = float(rng() % 4096) * 0.25f;
    draws.push_back(d);
  }
  std::shuffle(draws.begin(), draws.end(), rng);
  const DrawSortContext ctx{&sort, nullptr, nullptr, false};
  std::vector<uint64_t> plain(kSurfaces);
  for (auto& k : plain) k = rng();

  double ours = 1e300, moved = 1e300, base = 1e300;
  for (int rep = 0; rep < 50; ++rep) {
    std::vector<RetainedDraw> list = draws;
    DrawSortKeys keys = make_draw_sort_keys(list, ctx);
    double t0 = now_ns();
    sort_draw_keys(keys);
    ours = std::min(ours, now_ns() - t0);
    t0 = now_ns();
    apply_draw_order(list, keys);
    moved = std::min(moved, now_ns() - t0);

    std::vector<uint64_t> copy = plain;
    t0 = now_ns();
    std::sort(copy.begin(), copy.end());
    base = std::min(base, now_ns() - t0);
  }
  report("draw order from precomputed keys vs std::sort u64", ours, base, 3.0);
  std::printf("  moving the 10,000 draws into that order: %.0f ns (%.3fx of the baseline)\n", moved, moved / base);
}

}  // namespace

int main() {
  plan_cases();
  sort_case();
  return 0;
}
