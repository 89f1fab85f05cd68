#include "reactive_render/gpu/hidden_areas.hpp"

#include <algorithm>
#include <cmath>

#include "reactive_render/gpu/retained_draws.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"

namespace reactive_render::gpu {

namespace {

// Fewer hidden pixels than this save less than the passes cost.
constexpr uint64_t MIN_HIDDEN_PIXELS = 64 * 64;
constexpr size_t MAX_HIDING_DRAWS = 8;

using Box = std::array<float, 4>;  // x0, y0, x1, y1
// A rectangle less its corners: the union of a wide and a tall box.
struct Cross {
  Box wide, tall;
};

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

// A clip region's inside, less its corners (their radii at most doubled by
// the corner profile), as two boxes: the wide one between the corners'
// rows and the tall one between their columns; none when the region is not
// an upright rectangle on screen.
std::optional<Cross> region_inside(const clip::ReactiveClipRegion& r, const plan::Mat4& clip_from_world, float z,
                                   uint32_t width, uint32_t height) {
  const plan::Mat4& m = r.world_to_local;
  const float sx = m.cols[0].x, sy = m.cols[1].y;
  if (m.cols[0].y != 0 || m.cols[1].x != 0 || m.cols[2].x != 0 || m.cols[2].y != 0 || sx == 0 || sy == 0) {
    return std::nullopt;
  }
  const float corner = *std::max_element(r.corners.begin(), r.corners.end());
  const float inset = std::max(corner, 0.0F) * 2;
  // local = s * world + t, so world = (local - t) / s.
  const auto box = [&](float hx, float hy) -> std::optional<Box> {
    if (!(hx > 0 && hy > 0)) return Box{0, 0, 0, 0};
    const float wx0 = (-hx - m.cols[3].x) / sx, wx1 = (hx - m.cols[3].x) / sx;
    const float wy0 = (-hy - m.cols[3].y) / sy, wy1 = (hy - m.cols[3].y) / sy;
    const plan::Vec3 low{std::min(wx0, wx1), std::min(wy0, wy1), z}, high{std::max(wx0, wx1), std::max(wy0, wy1), z};
    return projected_box(clip_from_world, low, high, width, height, true);
  };
  const std::optional<Box> wide = box(r.half_size.x, r.half_size.y - inset);
  const std::optional<Box> tall = box(r.half_size.x - inset, r.half_size.y);
  if (!wide || !tall) return std::nullopt;
  return Cross{*wide, *tall};
}

// The pixels a hiding draw hides, as a cross of two boxes, or none.
std::optional<Cross> hidden_cross(const GpuRuntime& rt, ecs::World& render, const plan::RetainedDraw& d,
                                  uint32_t width, uint32_t height) {
  const auto* instance = render.get<plan::PreparedInstanceProperties>(d.instance);
  const auto* view = render.get<plan::PreparedViewUniform>(d.view);
  if (instance == nullptr || view == nullptr || view->viewport_origin != plan::UVec2{} ||
      (view->viewport_size && *view->viewport_size != plan::UVec2{width, height})) {
    return std::nullopt;
  }
  const MeshAllocation& mesh = rt.meshes.allocations.at(d.mesh->untyped());
  std::array<float, 2> depths{};
  const std::optional<Box> box = projected_box(view->clip_from_world.mul(instance->world_from_local), mesh.low,
                                               mesh.high, width, height, true, &depths);
  // Passing the depth test against the cleared depth, and not clipped by
  // the depth range.
  if (!box || (d.depth_test != 0 && !(depths[0] >= 0.0F && depths[1] <= 1.0F))) return std::nullopt;
  const float z = instance->world_from_local.mul(plan::Vec4{0, 0, mesh.low.z, 1}).z;
  // Inside every region's wide box, and inside every region's tall box:
  // both lie inside every region.
  Cross cross{*box, *box};
  for (const clip::ReactiveClipRegion& r : instance->clip_regions.regions()) {
    const std::optional<Cross> inside = region_inside(r, view->clip_from_world, z, width, height);
    if (!inside) return std::nullopt;
    cross = {intersect(cross.wide, inside->wide), intersect(cross.tall, inside->tall)};
  }
  // A pixel on each side for the edges' rounding and the clips' ramps.
  const auto shrink = [](const Box& b) { return Box{b[0] + 1, b[1] + 1, b[2] - 1, b[3] - 1}; };
  return Cross{shrink(cross.wide), shrink(cross.tall)};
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

std::optional<std::array<float, 4>> draw_box(const GpuRuntime& rt, ecs::World& render, const plan::RetainedDraw& d,
                                             uint32_t width, uint32_t height) {
  if (d.effect != nullptr) return std::nullopt;
  const auto* instance = render.get<plan::PreparedInstanceProperties>(d.instance);
  const auto* view = render.get<plan::PreparedViewUniform>(d.view);
  // The passes draw over the whole target: a view given a viewport of its
  // own is left to the whole redraw.
  if (instance == nullptr || view == nullptr || view->viewport_origin != plan::UVec2{} ||
      (view->viewport_size && *view->viewport_size != plan::UVec2{width, height})) {
    return std::nullopt;
  }
  plan::Vec3 low, high;
  if (d.surface != 0) {
    const PreparedSurfaceEntry* entry = rt.surfaces.find(d.instance.bits());
    if (entry == nullptr) return std::nullopt;
    const plan::Vec2 size = entry->packed.size;
    const plan::Vec4 outer = plan::surface_outer_extent(entry->packed);  // left, top, right, bottom
    low = {-size.x * 0.5F - outer.x, -size.y * 0.5F - outer.w, 0};
    high = {size.x * 0.5F + outer.z, size.y * 0.5F + outer.y, 0};
  } else {
    if (!d.mesh) return std::nullopt;
    auto mesh = rt.meshes.allocations.find(d.mesh->untyped());
    if (mesh == rt.meshes.allocations.end()) return std::nullopt;
    low = mesh->second.low;
    high = mesh->second.high;
  }
  const std::optional<std::array<float, 4>> box =
      projected_box(view->clip_from_world.mul(instance->world_from_local), low, high, width, height);
  if (!box) return std::nullopt;
  return std::array<float, 4>{(*box)[0] - 1, (*box)[1] - 1, (*box)[2] + 1, (*box)[3] + 1};
}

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
  size_t pictures = 0;
  for (uint64_t i = 0; i < plan.draws.size(); ++i) {
    const plan::RetainedDraw& d = plan.draws[i];
    if (!belongs_to_target(&tables, d.view, target) || !draws_opaque(rt, render, plan, d)) continue;
    const std::optional<Cross> cross = hidden_cross(rt, render, d, width, height);
    if (!cross) continue;
    // The wide box, then what the tall one adds above and below it.
    std::vector<::gpu::PixelRect> rects;
    const std::optional<::gpu::PixelRect> wide = whole_pixels(cross->wide, area);
    if (wide) rects.push_back(*wide);
    if (const std::optional<::gpu::PixelRect> tall = whole_pixels(cross->tall, area)) {
      for (const ::gpu::PixelRect& piece : wide ? subtract_rect(*tall, *wide) : std::vector{*tall}) {
        rects.push_back(piece);
      }
    }
    uint64_t pixels = 0;
    for (const ::gpu::PixelRect& r : rects) pixels += uint64_t{r.width} * r.height;
    if (pixels < MIN_HIDDEN_PIXELS) continue;
    if (pictures == MAX_HIDING_DRAWS) return {};
    ++pictures;
    for (const ::gpu::PixelRect& r : rects) hidden.push_back({r, i, {}});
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
  for (const ::gpu::PixelRect& r : rest) parts.push_back({r, std::nullopt, {}});
  parts.insert(parts.end(), hidden.begin(), hidden.end());
  // Each part draws only what may cover it: a part's draws are replayed
  // under its scissor, and a software rasteriser still pays for every draw
  // outside it.
  std::vector<std::optional<Box>> boxes(plan.draws.size());
  for (uint64_t i = 0; i < plan.draws.size(); ++i) {
    if (belongs_to_target(&tables, plan.draws[i].view, target)) {
      boxes[i] = draw_box(rt, render, plan.draws[i], width, height);
    }
  }
  for (AreaPart& part : parts) {
    const float x0 = static_cast<float>(part.rect.x), y0 = static_cast<float>(part.rect.y);
    const float x1 = x0 + static_cast<float>(part.rect.width), y1 = y0 + static_cast<float>(part.rect.height);
    part.members.resize(plan.draws.size());
    for (uint64_t i = 0; i < plan.draws.size(); ++i) {
      const std::optional<Box>& b = boxes[i];
      // Written so that a box with NaN in it meets every part.
      part.members[i] = !b || !((*b)[0] >= x1 || (*b)[2] <= x0 || (*b)[1] >= y1 || (*b)[3] <= y0);
    }
  }
  return parts;
}

}  // namespace reactive_render::gpu
