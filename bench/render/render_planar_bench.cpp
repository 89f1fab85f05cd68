// A video tile's fragment cost on lavapipe: one 1280 x 720 picture drawn one
// to one over a 1280 x 720 offscreen view through the unlit material path,
// as YUV planes (I420 and NV12, limited range BT.601, the camera's and the
// decoder's pictures), inside a rounded clip (a tile's corners) as I420 and
// as BGRA, and as BGRA inside that clip and a sharp rectangle around it (a
// tile's slot, which cuts nothing more and is left out of the draw: it
// costs what the rounded clip alone costs), against the same quad drawn
// from a BGRA sRGB texture (a plain textured quad).
//
// Each frame also pays for its fixed work (the clear, bloom, the present
// pass and the submission), so the same frame without the quad is measured
// beside them and taken off every case: the figures are the quad's own
// cost, as the process's CPU time (what the rasteriser's threads spend)
// and as wall time, per frame and per fragment. The frames are measured
// alternately in seven rounds so that they see the same load from other
// processes; the round with the median ratio of each case is reported.
//
// Each case's captured frame is hashed, so that a change of the shader can
// be checked to leave every pixel as it was; `render_planar_bench dump DIR`
// also writes the frames there as raw RGBA.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "../common/measure.hpp"
#include "lavapipe.hpp"

namespace {

namespace rr = reactive_render;
using quon_bench::now_ns;
namespace sp = ecs::std_plugins;

constexpr uint32_t W = 1280, H = 720;
const rr::plan::AssetKey MESH = rr::plan::AssetKey(sp::AssetIndex{1, 0});
const rr::plan::AssetKey PICTURE = rr::plan::AssetKey(sp::AssetIndex{2, 0});

double cpu_now_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

std::vector<uint8_t> noise(size_t n, uint32_t& seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return out;
}

enum class Quad { None, Bgra, I420, Nv12, I420Rounded, BgraRounded, BgraSlotted };

// An offscreen runtime and its render world: one view over the whole
// target and, unless `None`, the picture's quad.
struct Frame {
  rr::gpu::ReactiveGpuMetrics metrics;
  std::unique_ptr<rr::gpu::GpuRuntime> rt;
  ecs::World world;
  std::vector<gpu::TextureHandle> textures;

  explicit Frame(Quad quad) {
    rt = quon_bench::offscreen_runtime(W, H, metrics);
    rr::plan::PreparedViewLighting lighting;
    lighting.exposure = 1;
    const ecs::Entity camera = quon_bench::full_target_view(world, W, H, std::move(lighting));
    auto writes = world.resource_mut<rr::plan::GpuWritePlan>();
    if (quad == Quad::None) return;

    register_picture(quad);
    quon_bench::add_unit_quad(world, *writes, MESH, false);

    rr::plan::PreparedInstanceProperties p;
    quon_bench::cover_target(p, W, H);
    if (quad == Quad::I420Rounded || quad == Quad::BgraRounded || quad == Quad::BgraSlotted) {
      // A tile's rounded outline, a little inside the picture.
      rr::clip::ReactiveClipRegion region;
      region.world_to_local.cols = {rr::plan::Vec4{1, 0, 0, 0}, rr::plan::Vec4{0, 1, 0, 0},
                                    rr::plan::Vec4{0, 0, 1, 0}, rr::plan::Vec4{0, 0, 0, 1}};
      region.half_size = {W / 2.0f - 4, H / 2.0f - 4};
      region.corners = {16, 16, 16, 16};
      rr::clip::ReactiveClipRegion slot = region;
      slot.corners = {0, 0, 0, 0};
      slot.half_size = {W / 2.0f - 2, H / 2.0f - 2};
      p.clip_regions = quad == Quad::BgraSlotted ? rr::clip::ComputedReactiveClips({slot, region})
                                                 : rr::clip::ComputedReactiveClips({region});
    }
    const ecs::Entity e = world.spawn(std::move(p), rr::plan::PreparedSurfaceInstanceProperties{});
    quon_bench::first_instance(*writes, e, false);
    rr::plan::RetainedDraw draw;
    draw.view = camera;
    draw.instance = e;
    draw.mesh = rr::plan::MeshId(MESH);
    draw.textures[0] = rr::plan::ImageId(PICTURE);
    world.resource_mut<rr::plan::RetainedFramePlan>()->draws = {draw};
  }

  gpu::TextureViewHandle plane(uint32_t w, uint32_t h, gpu::TextureFormat format, uint32_t bytes_per_texel,
                               uint32_t& seed, gpu::TextureDesc* described = nullptr) {
    gpu::Device& device = *rt->gpu.device;
    gpu::TextureDesc desc;
    desc.label = "bench-picture";
    desc.size = {w, h, 1};
    desc.format = format;
    desc.usage = gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST;
    auto texture = device.create_texture(desc);
    if (!texture) std::abort();
    const std::vector<uint8_t> bytes = noise(size_t{w} * h * bytes_per_texel, seed);
    if (!device.write_texture({*texture}, std::as_bytes(std::span(bytes)), {0, w * bytes_per_texel, h}, {w, h, 1})) {
      std::abort();
    }
    auto view = device.create_texture_view(*texture, {});
    if (!view) std::abort();
    textures.push_back(*texture);
    if (described) *described = desc;
    return *view;
  }

  // The picture, registered as the video bridge registers a camera frame.
  void register_picture(Quad quad) {
    uint32_t seed = 7;
    rr::external::ExternalImage image;
    image.label = "bench-picture";
    image.sampler_settings.mag_filter = gpu::FilterMode::Linear;
    image.sampler_settings.min_filter = gpu::FilterMode::Linear;
    const bool bgra = quad == Quad::Bgra || quad == Quad::BgraRounded || quad == Quad::BgraSlotted;
    image.view = plane(W, H, bgra ? gpu::TextureFormat::Bgra8UnormSrgb : gpu::TextureFormat::R8Unorm, bgra ? 4 : 1,
                       seed, &image.texture_desc);
    image.texture = textures.back();
    auto sampler = rt->gpu.device->create_sampler(image.sampler_settings);
    if (!sampler) std::abort();
    image.sampler = *sampler;
    image.texture_id = 1;
    image.view_id = 2;
    image.sampler_id = 3;
    image.opaque = true;
    if (!bgra) {
      rr::external::PlanarYuv yuv;
      yuv.interleaved = quad == Quad::Nv12;
      if (yuv.interleaved) {
        yuv.chroma[0] = plane(W / 2, H / 2, gpu::TextureFormat::Rg8Unorm, 2, seed);
      } else {
        yuv.chroma[0] = plane(W / 2, H / 2, gpu::TextureFormat::R8Unorm, 1, seed);
        yuv.chroma[1] = plane(W / 2, H / 2, gpu::TextureFormat::R8Unorm, 1, seed);
      }
      image.planar = yuv;
    }
    (void)world.resource_mut<rr::external::ReactiveExternalImages>()->insert(PICTURE, std::move(image));
  }

  // One frame, waited for; the first uploads the plan, later ones only draw.
  void run() {
    rr::gpu::encode_frame(*rt, world, metrics);
    world.increment_change_tick();
    (void)rt->gpu.device->poll(true);
  }

  // The frame's hash (FNV-1a over its RGBA bytes), so that a broken or
  // changed draw shows; with `dir`, the frame is also written there.
  void show(const char* name, const char* dir) {
    auto f = rr::gpu::capture_offscreen_frame(*rt);
    if (!f) {
      std::fprintf(stderr, "capture: %s\n", f.error().c_str());
      std::exit(1);
    }
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : f->pixels) hash = (hash ^ b) * 1099511628211ull;
    const uint8_t* c = &f->pixels[(size_t{f->height / 2} * f->width + f->width / 2) * 4];
    std::printf("  %-14s hash %016llx, centre %3u %3u %3u\n", name, static_cast<unsigned long long>(hash), c[0], c[1],
                c[2]);
    if (dir == nullptr) return;
    std::ofstream out(std::string(dir) + "/" + name + ".rgba", std::ios::binary);
    out.write(reinterpret_cast<const char*>(f->pixels.data()), static_cast<std::streamsize>(f->pixels.size()));
  }
};

struct Cost {
  double cpu = 0, wall = 0;  // per frame
};

// Mean CPU and wall time of one frame over about `budget_ns` of wall time.
Cost measure(Frame& f, double budget_ns) {
  int runs = 0;
  const double wall0 = now_ns(), cpu0 = cpu_now_ns();
  while (runs < 3 || now_ns() - wall0 < budget_ns) {
    f.run();
    ++runs;
  }
  return {(cpu_now_ns() - cpu0) / runs, (now_ns() - wall0) / runs};
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 2 && std::strcmp(argv[1], "dump") == 0 ? argv[2] : nullptr;
  struct Case {
    const char* name;
    Quad quad;
  };
  const Case cases[] = {{"empty", Quad::None},  {"bgra", Quad::Bgra},         {"i420", Quad::I420},
                        {"nv12", Quad::Nv12}, {"i420-rounded", Quad::I420Rounded},
                        {"bgra-rounded", Quad::BgraRounded}, {"bgra-slotted", Quad::BgraSlotted}};
  constexpr size_t N = std::size(cases);
  std::vector<std::unique_ptr<Frame>> frames;
  for (const Case& c : cases) {
    frames.push_back(std::make_unique<Frame>(c.quad));
    frames.back()->run();
    frames.back()->run();
  }
  for (size_t i = 0; i < N; ++i) frames[i]->show(cases[i].name, dir);

  std::vector<std::array<Cost, N>> rounds;
  for (int r = 0; r < 7; ++r) {
    std::array<Cost, N> round{};
    for (size_t i = 0; i < N; ++i) round[i] = measure(*frames[i], 3e8);
    rounds.push_back(round);
  }
  const double fragments = double(W) * H;
  std::printf("%-44s %10s %10s %8s %8s %8s\n", "quad's own cost, 1280x720 (minus empty frame)", "cpu ns", "wall ns",
              "cpu/frag", "wall/frag", "vs bgra");
  for (size_t i = 1; i < N; ++i) {
    // The round with the median CPU ratio of this case to the BGRA quad.
    std::vector<std::array<Cost, N>> sorted = rounds;
    const auto ratio = [&](const std::array<Cost, N>& r) {
      return (r[i].cpu - r[0].cpu) / std::max(r[1].cpu - r[0].cpu, 1.0);
    };
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) { return ratio(a) < ratio(b); });
    const auto& r = sorted[sorted.size() / 2];
    const double cpu = r[i].cpu - r[0].cpu, wall = r[i].wall - r[0].wall;
    std::printf("%-44s %10.0f %10.0f %8.2f %8.2f %7.3fx\n", cases[i].name, cpu, wall, cpu / fragments,
                wall / fragments, ratio(r));
  }
  std::vector<double> empty_cpu;
  for (const auto& r : rounds) empty_cpu.push_back(r[0].cpu);
  std::printf("%-44s %10.0f\n", "the frame's fixed work (no quad), cpu ns", quon_bench::median(empty_cpu));
  return 0;
}
