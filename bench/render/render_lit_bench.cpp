// The lit material's fragment cost on lavapipe: one quad covering a
// 1280 x 720 offscreen view, drawn lit (ambient light, a directional light,
// a point light and a spot light, no shadows) against the same quad drawn
// unlit (goal <= 6x).
//
// Each frame also pays for its fixed work (the clear, bloom, the present
// pass and the submission), so the same frame without the quad is measured
// beside them and taken off both: the ratio is that of the quad's own
// cost. Frames are waited on before the clock stops. The three frames are
// measured alternately in seven rounds so that they see the same load from
// other processes; the round with the median ratio is reported, with the
// whole frames' ratio beside it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "reactive_render/extract/lighting.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "../common/measure.hpp"
#include "lavapipe.hpp"

namespace {

namespace rr = reactive_render;
using quon_bench::now_ns;
using quon_bench::mean_ns;
namespace sp = ecs::std_plugins;

constexpr uint32_t W = 1280, H = 720;
const rr::plan::AssetKey MESH = rr::plan::AssetKey(sp::AssetIndex{1, 0});

// An offscreen runtime and its render world: one view over the whole
// target with the bench's lights, and the quad when `draw` says so.
struct Frame {
  rr::gpu::ReactiveGpuMetrics metrics;
  std::unique_ptr<rr::gpu::GpuRuntime> rt;
  ecs::World world;

  enum class Quad { None, Unlit, Lit };

  explicit Frame(Quad quad) {
    rt = quon_bench::offscreen_runtime(W, H, metrics);
    rr::plan::PreparedViewLighting lighting;
    lighting.ambient = {0.05f, 0.05f, 0.05f, 0};
    lighting.directional_lights = {{{0.5f, 0.3f, 0.81f}, {1.0f, 0.95f, 0.9f, 0}, 1}};
    lighting.local_light_count = 2;
    lighting.camera_world_position = {0, 0, 1e5f};
    lighting.exposure = 1;
    const ecs::Entity camera = quon_bench::full_target_view(world, W, H, std::move(lighting));
    auto writes = world.resource_mut<rr::plan::GpuWritePlan>();

    // A point light above the right half and a spot light aimed at the
    // left half, both reaching the whole quad.
    rr::plan::ExtractedLighting::Local point;
    point.entity = 1;
    point.position = {300, 100, 400};
    point.color = {8e4f, 7e4f, 6e4f, 0};
    point.inverse_range_squared = 1.0f / (2000.0f * 2000.0f);
    sp::SpotLight s;
    s.range = 2000;
    s.outer_angle = 1.2f;
    s.inner_angle = 0.6f;
    rr::plan::ExtractedLighting::Local spot =
        rr::extract::spot_light_record(2, s, sp::GlobalTransform{sp::Affine3{{}, {-300, 0, 500}}});
    spot.color = {5e4f, 6e4f, 8e4f, 0};
    rr::plan::ExtractedLighting lights;
    lights.local_lights = std::make_shared<const std::vector<rr::plan::ExtractedLighting::Local>>(
        std::vector<rr::plan::ExtractedLighting::Local>{point, spot});
    lights.local_light_revision = 1;
    world.insert_resource(std::move(lights));

    if (quad == Quad::None) return;
    quon_bench::add_unit_quad(world, *writes, MESH, true);

    rr::plan::PreparedInstanceProperties p;
    p.color = {0.8f, 0.6f, 0.4f, 1};
    quon_bench::cover_target(p, W, H);
    rr::plan::PreparedLitInstanceProperties lit;
    lit.perceptual_roughness = 0.5f;
    lit.metallic = 0;
    lit.reflectance = 0.5f;
    lit.specular_tint = {1, 1, 1, 1};
    lit.emissive = {0, 0, 0, 1};
    const ecs::Entity e = world.spawn(std::move(p), std::move(lit), rr::plan::PreparedSurfaceInstanceProperties{});
    quon_bench::first_instance(*writes, e, true);
    rr::plan::RetainedDraw draw;
    draw.view = camera;
    draw.instance = e;
    draw.mesh = rr::plan::MeshId(MESH);
    draw.lit = quad == Quad::Lit ? 1 : 0;
    world.resource_mut<rr::plan::RetainedFramePlan>()->draws = {draw};
  }

  // One frame, waited for; the first uploads the plan, later ones only draw.
  void run() {
    rr::gpu::encode_frame(*rt, world, metrics);
    world.increment_change_tick();
    (void)rt->gpu.device->poll(true);
  }

  // The linear colour at the target's centre, so that a broken draw shows
  // instead of timing nothing.
  void show(const char* name) {
    auto f = rr::gpu::capture_offscreen_frame(*rt);
    if (!f) {
      std::fprintf(stderr, "capture: %s\n", f.error().c_str());
      std::exit(1);
    }
    const uint8_t* c = &f->pixels[(size_t{f->height / 2} * f->width + f->width / 2) * 4];
    const uint8_t* l = &f->pixels[(size_t{f->height / 2} * f->width + f->width / 8) * 4];
    std::printf("  %s: centre %3u %3u %3u, left %3u %3u %3u\n", name, c[0], c[1], c[2], l[0], l[1], l[2]);
  }
};

}  // namespace

int main() {
  Frame empty(Frame::Quad::None), unlit(Frame::Quad::Unlit), lit(Frame::Quad::Lit);
  for (Frame* f : {&empty, &unlit, &lit}) {
    f->run();
    f->run();
  }
  empty.show("empty");
  unlit.show("unlit");
  lit.show("lit");

  struct Round {
    double empty, unlit, lit;
    double ratio() const { return (lit - empty) / std::max(unlit - empty, 1.0); }
  };
  std::vector<Round> rounds;
  for (int i = 0; i < 7; ++i) {
    Round r{};
    r.empty = mean_ns([&] { empty.run(); }, 3e8);
    r.unlit = mean_ns([&] { unlit.run(); }, 3e8);
    r.lit = mean_ns([&] { lit.run(); }, 3e8);
    rounds.push_back(r);
  }
  std::sort(rounds.begin(), rounds.end(), [](const Round& a, const Round& b) { return a.ratio() < b.ratio(); });
  const Round& r = rounds[rounds.size() / 2];
  const double ratio = r.ratio();
  std::printf("%-58s %12.0f ns  baseline %12.0f ns  ratio %7.3fx  (goal <= 6.00x: %s)\n",
              "lit vs unlit fragment cost, 1280x720 quad", r.lit - r.empty, r.unlit - r.empty, ratio,
              ratio <= 6.0 ? "met" : "NOT met");
  std::printf("%-58s %12.0f ns  baseline %12.0f ns  ratio %7.3fx\n", "whole lit frame vs whole unlit frame", r.lit,
              r.unlit, r.lit / r.unlit);
  std::printf("%-58s %12.0f ns\n", "the frame's fixed work (no quad)", r.empty);
  return 0;
}
