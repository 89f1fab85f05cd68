#include "reactive_render/gpu/hidden_areas.hpp"

#include <algorithm>
#include <cmath>

#include "reactive_render/gpu/retained_draws.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {

namespace {

// Fewer hidden pixels than this save less than the passes cost.
constexpr uint64_t MIN_HIDDEN_PIXELS = 64 * 64;
constexpr size_t MAX_HIDING_DRAWS = 8;

using Box = std::array<float, 4>;  // x0, y0, x1, y1

Box intersect(const Box& a, const Box& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}

bool samples_a_border(const ::gpu::SamplerDesc& s) {
  return s.address_mode_u == ::gpu::AddressMode::ClampToBorder || s.address_mode_v == ::gpu::AddressMode::ClampToBorder;
}

// Whether every pixel a draw covers is written opaque, whatever lies
// beneath: see hidden_area_parts.
bool draws_opaque(const GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& plan,
                  const plan::RetainedDraw& d) {
  if (d.surface != 0 || d.effect != nullptr || d.lit != 0 || d.transmissive != 0 || !d.mesh) return false;
  // Blended by its alpha; a bias that only raises its depth.
  if (d.alpha_mode != 2 || !(d.depth_bias >= 0)) return false;
  if (!d.textures[0] || std::any_of(d.textures.begin() + 1, d.textures.end(), [](const auto& t) { return t; })) {
    return false;
  }
  if (std::find(plan.lighting_views.begin(), plan.lighting_views.end(), d.view) != plan.lighting_views.end()) {
    return false;  // fog
  }
  auto image = rt.images.image_textures.find(d.textures[0]->untyped());
  if (image == rt.images.image_textures.end() || !image->second.opaque ||
      (image->second.sampler_settings && samples_a_border(*image->second.sampler_settings))) {
    return false;
  }
  auto mesh = rt.meshes.allocations.find(d.mesh->untyped());
  if (mesh == rt.meshes.allocations.end() || !mesh->second.fills_box) return false;
  const auto* instance = render.get<plan::PreparedInstanceProperties>(d.instance);
  return instance != nullptr && instance->color.w == 1.0F && instance->effect == nullptr;
}

// The pixels of a clip region's inside, less its corners (their radii at
// most doubled by the corner profile), or none when the region is not an
// upright rectangle on screen.
std::optional<Box> region_inside(const clip::ReactiveClipRegion& r, const plan::Mat4& clip_from_world, float z,
                                 uint32_t width, uint32_t height) {
  const plan::Mat4& m = r.world_to_local;
  const float sx = m.cols[0].x, sy = m.cols[1].y;
  if (m.cols[0].y != 0 || m.cols[1].x != 0 || m.cols[2].x != 0 || m.cols[2].y != 0 || sx == 0 || sy == 0) {
    return std::nullopt;
  }
  const float corner = *std::max_element(r.corners.begin(), r.corners.end());
  const float inset = std::max(corner, 0.0F) * 2;
  const float hx = r.half_size.x - inset, hy = r.half_size.y - inset;
  if (!(hx > 0 && hy > 0)) return Box{0, 0, 0, 0};
  // local = s * world + t, so world = (local - t) / s.
  const float wx0 = (-hx - m.cols[3].x) / sx, wx1 = (hx - m.cols[3].x) / sx;
  const float wy0 = (-hy - m.cols[3].y) / sy, wy1 = (hy - m.cols[3].y) / sy;
  const plan::Vec3 low{std::min(wx0, wx1), std::min(wy0, wy1), z}, high{std::max(wx0, wx1), std::max(wy0, wy1), z};
  return projected_box(clip_from_world, low, high, width, height, true);
}

// The pixels a hiding draw hides, or none.
std::optional<Box> hidden_box(const GpuRuntime& rt, ecs::World& render, const plan::RetainedDraw& d, uint32_t width,
                              uint32_t height) {
  const auto* instance = render.get<plan::PreparedInstanceProperties>(d.instance);
  const auto* view = render.get<plan::PreparedViewUniform>(d.view);
  if (instance == nullptr || view == nullptr || view->viewport_origin != plan::UVec2{} ||
      (view->viewport_size && *view->viewport_size != plan::UVec2{width, height})) {
    return std::nullopt;
  }
  const MeshAllocation& mesh = rt.meshes.allocations.at(d.mesh->untyped());
  std::array<float, 2> depths{};
  std::optional<Box> box = projected_box(view->clip_from_world.mul(instance->world_from_local), mesh.low, mesh.high,
                                         width, height, true, &depths);
  // Passing the depth test against the cleared depth, and not clipped by
  // the depth range.
  if (!box || (d.depth_test != 0 && !(depths[0] >= 0.0F && depths[1] <= 1.0F))) return std::nullopt;
  const float z = instance->world_from_local.mul(plan::Vec4{0, 0, mesh.low.z, 1}).z;
  for (const clip::ReactiveClipRegion& r : instance->clip_regions.regions()) {
    const std::optional<Box> inside = region_inside(r, view->clip_from_world, z, width, height);
    if (!inside) return std::nullopt;
    box = intersect(*box, *inside);
  }
  // A pixel on each side for the edges' rounding and the clips' ramps.
  return Box{(*box)[0] + 1, (*box)[1] + 1, (*box)[2] - 1, (*box)[3] - 1};
}

// The whole pixels inside `box` and `area`, or none.
std::optional<::gpu::PixelRect> whole_pixels(const Box& box, const ::gpu::PixelRect& area) {
  const float ax0 = static_cast<float>(area.x), ay0 = static_cast<float>(area.y);
  const float ax1 = ax0 + static_cast<float>(area.width), ay1 = ay0 + static_cast<float>(area.height);
  const float x0 = std::max(std::ceil(box[0]), ax0), y0 = std::max(std::ceil(box[1]), ay0);
  const float x1 = std::min(std::floor(box[2]), ax1), y1 = std::min(std::floor(box[3]), ay1);
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  return ::gpu::PixelRect{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0),
                          static_cast<uint32_t>(y1 - y0)};
}

}  // namespace

std::optional<std::array<float, 4>> projected_box(const plan::Mat4& clip_from_local, const plan::Vec3& low,
                                                  const plan::Vec3& high, uint32_t width, uint32_t height,
                                                  bool exact, std::array<float, 2>* depths) {
  Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  std::array<float, 2> z{INFINITY, -INFINITY};
  std::array<std::array<float, 2>, 8> at{};
  for (int corner = 0; corner < 8; ++corner) {
    const plan::Vec4 p{corner & 1 ? high.x : low.x, corner & 2 ? high.y : low.y, corner & 4 ? high.z : low.z, 1};
    const plan::Vec4 c = clip_from_local.mul(p);
    if (!(c.w > 0) || !std::isfinite(c.x + c.y)) return std::nullopt;
    // y-up clip space: +1 is the top row.
    const float x = (c.x / c.w * 0.5F + 0.5F) * static_cast<float>(width);
    const float y = (0.5F - c.y / c.w * 0.5F) * static_cast<float>(height);
    at[corner] = {x, y};
    z = {std::min(z[0], c.z / c.w), std::max(z[1], c.z / c.w)};
    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
  }
  if (exact) {
    // Upright: corners that share a local x share a screen x, and so for y.
    constexpr float TOLERANCE = 1e-3F;
    for (int corner = 1; corner < 8; ++corner) {
      const bool same_x = (corner & 1) == 0, same_y = (corner & 2) == 0;
      if (same_x && std::abs(at[corner][0] - at[0][0]) > TOLERANCE) return std::nullopt;
      if (same_y && std::abs(at[corner][1] - at[0][1]) > TOLERANCE) return std::nullopt;
      if (!same_x && std::abs(at[corner][0] - at[1][0]) > TOLERANCE) return std::nullopt;
      if (!same_y && std::abs(at[corner][1] - at[2][1]) > TOLERANCE) return std::nullopt;
    }
  }
  if (depths != nullptr) *depths = z;
  return box;
}

std::vector<::gpu::PixelRect> subtract_rect(const ::gpu::PixelRect& rect, const ::gpu::PixelRect& hole) {
  const uint64_t rx1 = uint64_t{rect.x} + rect.width, ry1 = uint64_t{rect.y} + rect.height;
  const uint64_t hx0 = std::max<uint64_t>(rect.x, hole.x), hy0 = std::max<uint64_t>(rect.y, hole.y);
  const uint64_t hx1 = std::min<uint64_t>(rx1, uint64_t{hole.x} + hole.width);
  const uint64_t hy1 = std::min<uint64_t>(ry1, uint64_t{hole.y} + hole.height);
  if (hx0 >= hx1 || hy0 >= hy1) return {rect};
  std::vector<::gpu::PixelRect> out;
  const auto add = [&](uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1) {
    if (x1 > x0 && y1 > y0) {
      out.push_back({static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0),
                     static_cast<uint32_t>(y1 - y0)});
    }
  };
  add(rect.x, rect.y, rx1, hy0);  // above, full width
  add(rect.x, hy1, rx1, ry1);     // below, full width
  add(rect.x, hy0, hx0, hy1);     // left
  add(hx1, hy0, rx1, hy1);        // right
  return out;
}

std::vector<AreaPart> hidden_area_parts(const GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& plan,
                                        const CameraTables& tables, const plan::ViewTarget& target,
                                        ::gpu::PixelRect area, uint32_t width, uint32_t height) {
  // A draw that writes depth could stand in front of a later picture.
  const bool depth_written = std::any_of(plan.draws.begin(), plan.draws.end(), [&](const plan::RetainedDraw& d) {
    return belongs_to_target(&tables, d.view, target) && d.surface == 0 && selected_for_pass(d, DrawPassKind::Opaque) &&
           d.depth_test != 0;
  });
  if (depth_written) return {};
  std::vector<AreaPart> hidden;
  for (uint64_t i = 0; i < plan.draws.size(); ++i) {
    const plan::RetainedDraw& d = plan.draws[i];
    if (!belongs_to_target(&tables, d.view, target) || !draws_opaque(rt, render, plan, d)) continue;
    const std::optional<Box> box = hidden_box(rt, render, d, width, height);
    if (!box) continue;
    const std::optional<::gpu::PixelRect> rect = whole_pixels(*box, area);
    if (!rect || uint64_t{rect->width} * rect->height < MIN_HIDDEN_PIXELS) continue;
    if (hidden.size() == MAX_HIDING_DRAWS) return {};
    hidden.push_back({*rect, i});
  }
  if (hidden.empty()) return {};
  // The rest of the area, outside every hidden part, needs every draw.
  std::vector<::gpu::PixelRect> rest{area};
  for (const AreaPart& h : hidden) {
    std::vector<::gpu::PixelRect> next;
    for (const ::gpu::PixelRect& r : rest) {
      for (const ::gpu::PixelRect& piece : subtract_rect(r, h.rect)) next.push_back(piece);
    }
    rest = std::move(next);
  }
  std::vector<AreaPart> parts;
  parts.reserve(rest.size() + hidden.size());
  for (const ::gpu::PixelRect& r : rest) parts.push_back({r, std::nullopt});
  parts.insert(parts.end(), hidden.begin(), hidden.end());
  return parts;
}

}  // namespace reactive_render::gpu
