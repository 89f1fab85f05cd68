/*
 * Works out where each camera draws and with what projection. A render target is resolved to a
 * physical size and scale factor, with the primary window standing in for a placeholder;
 * update_camera_targets divides the one by the other to get the logical size, updates the
 * projection and stores the resulting clip matrix in the camera. The values it used are stored
 * alongside, so the next run can tell whether anything differs. Separate helpers reduce a target
 * to a normalized form and compare two of them.
 */
#include "reactive_render/extract/camera_targets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace reactive_render::extract {

using namespace ecs::std_plugins;

namespace {

// Scale factors are divisors later on, so a zero, negative or NaN one is raised to this smallest
// value.
constexpr float MIN_SCALE_FACTOR = std::numeric_limits<float>::epsilon();  // 2^-23

// `max` would keep a NaN; the comparison form replaces it.
float floor_scale(float s) { return s >= MIN_SCALE_FACTOR ? s : MIN_SCALE_FACTOR; }
uint32_t at_least_one(uint32_t v) { return v == 0 ? 1 : v; }

bool same_sub_view(const std::optional<SubCameraView>& a, const std::optional<SubCameraView>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->full_size == b->full_size && a->offset.x == b->offset.x && a->offset.y == b->offset.y &&
         a->size == b->size;
}

}  // namespace

// Without a sub view, or with an empty full size that could not be divided by, the projection's
// own matrix is used. Otherwise only the requested part of the full view is projected, so that
// several cameras can each draw one tile of a larger picture.
Mat4 clip_from_view(const Projection& projection, const std::optional<SubCameraView>& sub_view) {
  if (!sub_view || sub_view->full_size.x == 0 || sub_view->full_size.y == 0) return projection.clip_from_view();
  const float full_w = float(sub_view->full_size.x), full_h = float(sub_view->full_size.y);
  const float off_x = sub_view->offset.x, off_y = sub_view->offset.y;
  const float sub_w = float(sub_view->size.x), sub_h = float(sub_view->size.y);
  // The full view's extent, cut to the part: offsets run from the top left.
  const auto cut = [&](float left, float right, float bottom, float top) {
    // With a full size of 1000 x 1000, offset (500, 0), size 500 x 500 and extents from -1 to 1,
    // this gives l = 0, r = 1, t = 1, b = 0: the upper right quarter.
    const float width = right - left, height = top - bottom;
    const float l = left + width * off_x / full_w;
    const float r = l + width * sub_w / full_w;
    const float t = top - height * off_y / full_h;
    const float b = t - height * sub_h / full_h;
    return std::array<float, 4>{l, b, r, t};
  };
  if (const auto* p = std::get_if<PerspectiveProjection>(&projection.value)) {
    const float top = p->near * std::tan(p->fov * 0.5f);
    // The aspect ratio comes from the full view, not from the part; taking it from the part would
    // stretch the tiles so that they no longer join.
    const float right = top * (full_w / full_h);
    const auto [l, b, r, t] = cut(-right, right, -top, top);
    // View space looks along -z, and this maps z = -near to depth 0 and z = -far to depth 1 after
    // the division by w.
    const float depth = p->far / (p->near - p->far);
    Mat4 m;
    m.cols[0] = {2 * p->near / (r - l), 0, 0, 0};
    m.cols[1] = {0, 2 * p->near / (t - b), 0, 0};
    m.cols[2] = {(r + l) / (r - l), (t + b) / (t - b), depth, -1};
    m.cols[3] = {0, 0, depth * p->near, 0};
    return m;
  }
  // A copy is cut, so the camera's stored area stays whole and is not cut again on the next run.
  // std::get throws for any other kind of projection, so a new kind needs a branch of its own
  // before this.
  OrthographicProjection o = std::get<OrthographicProjection>(projection.value);
  const auto [l, b, r, t] = o.area;
  o.area = cut(l, r, b, t);
  return o.clip_from_view();
}

std::optional<ecs::Entity> primary_window(const PrimaryWindowQuery& primary) {
  auto only = primary.single();
  if (!only) return std::nullopt;
  return *only;
}

// An empty result means that no size is known, as for an image that is not in the store or a
// texture view. Sizes that are returned are at least 1 x 1. The last field tells whether the
// target itself changed, which for images is simply what the caller passes in.
std::optional<TargetResolution> resolve_camera_target(const RenderTarget& target, std::optional<ecs::Entity> primary,
                                                      const WindowQuery& windows, const Assets<Image>* images,
                                                      bool images_changed) {
  switch (target.kind) {
    case RenderTarget::Kind::Window: {
      const std::optional<ecs::Entity> entity =
          target.window == ecs::Entity::PLACEHOLDER ? primary : std::optional<ecs::Entity>(target.window);
      // A missing window keeps the camera drawing at 1x1.
      auto item = windows.get(entity.value_or(ecs::Entity::PLACEHOLDER));
      if (!entity || !item) return TargetResolution{{1, 1}, 1.0f, false};
      const auto& window = std::get<1>(*item);
      const WindowResolution& r = window->resolution;
      return TargetResolution{{at_least_one(r.physical_width), at_least_one(r.physical_height)},
                              floor_scale(r.effective_scale_factor()), window.is_changed()};
    }
    case RenderTarget::Kind::Image: {
      const Image* image = images ? images->get(target.image.id()) : nullptr;
      if (!image) return std::nullopt;
      return TargetResolution{{at_least_one(image->width()), at_least_one(image->height())},
                              floor_scale(target.image_scale_factor), images_changed};
    }
    case RenderTarget::Kind::TextureView:
      return std::nullopt;
    case RenderTarget::Kind::None:
      return TargetResolution{{at_least_one(target.size.x), at_least_one(target.size.y)}, 1.0f, false};
  }
  return std::nullopt;
}

// Replaces the placeholder by the actual primary window, so that a camera naming that window and
// one using the placeholder compare equal. With no primary window, `out` keeps its default state.
NormalizedRenderTarget normalize_camera_target(const RenderTarget& target, std::optional<ecs::Entity> primary) {
  using Kind = NormalizedRenderTarget::Kind;
  NormalizedRenderTarget out;
  switch (target.kind) {
    case RenderTarget::Kind::Window:
      if (target.window != ecs::Entity::PLACEHOLDER) {
        out.kind = Kind::Window;
        out.window = target.window;
      } else if (primary) {
        out.kind = Kind::Window;
        out.window = *primary;
      }
      break;
    case RenderTarget::Kind::Image:
      out.kind = Kind::Image;
      out.image = target.image.id();
      out.image_scale_factor = target.image_scale_factor;
      break;
    case RenderTarget::Kind::TextureView:
      out.kind = Kind::TextureView;
      out.texture_view = target.texture_view;
      break;
    case RenderTarget::Kind::None:
      out.kind = Kind::Size;
      out.size = target.size;  // unadjusted: a 0 stays 0
      break;
  }
  return out;
}

// Compares only the fields that belong to the kind, as the rest are not filled in by
// normalize_camera_target.
bool same_target(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) {
  using Kind = NormalizedRenderTarget::Kind;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::None:
      return true;
    case Kind::Window:
      return a.window == b.window;
    case Kind::Image: {
      // NaN is unequal to itself, so without the extra test a target with a NaN scale would seem
      // different on every comparison.
      const float sa = a.image_scale_factor, sb = b.image_scale_factor;
      return a.image == b.image && (sa == sb || (std::isnan(sa) && std::isnan(sb)));
    }
    case Kind::TextureView:
      return a.texture_view == b.texture_view;
    case Kind::Size:
      return a.size == b.size;
  }
  return false;
}

void update_camera_targets(PrimaryWindowQuery primary, WindowQuery windows, ecs::Option<ecs::Res<Assets<Image>>> images,
                           ecs::Query<ecs::Mut<Camera>, ecs::Mut<Projection>> cameras) {
  const std::optional<ecs::Entity> primary_entity = primary_window(primary);
  const Assets<Image>* store = images ? &images->get() : nullptr;
  cameras.for_each([&](ecs::Mut<Camera> camera, ecs::Mut<Projection> projection) {
    const Camera& cam = camera.get();
    const auto resolved = resolve_camera_target(cam.target, primary_entity, windows, store, false);
    if (!resolved) {
      // The check comes first so that a camera without target info is not opened for writing, and
      // thereby marked as changed, on every run.
      if (cam.target_info) camera->target_info.reset();
      return;
    }
    const auto& info = cam.target_info;
    const std::optional<UVec2> viewport_size =
        cam.viewport ? std::optional<UVec2>(cam.viewport->physical_size) : std::nullopt;
    // Compares against the values stored at the end of the last full update, which catches a
    // resized window or image even though neither camera nor projection was touched.
    const bool untouched = !camera.is_changed() && !projection.is_changed() && info &&
                           info->physical_size == resolved->physical_size &&
                           info->scale_factor == resolved->scale_factor && viewport_size == cam.computed_viewport_size &&
                           same_sub_view(cam.sub_camera_view, cam.computed_sub_camera_view);
    if (untouched) return;

    UVec2 physical = resolved->physical_size;
    // The viewport can only shrink the area: an 800 x 4000 viewport on a 1920 x 1080 target gives
    // 800 x 1080, or 400 x 540 logical at scale 2.
    if (viewport_size) {
      physical.x = std::min(physical.x, viewport_size->x);
      physical.y = std::min(physical.y, viewport_size->y);
    }
    const float logical_w = float(physical.x) / resolved->scale_factor;
    const float logical_h = float(physical.y) / resolved->scale_factor;
    // An empty viewport keeps the last good projection and stored values.
    if (!(logical_w > 0) || !(logical_h > 0)) return;

    Projection& proj = projection.get_mut();
    // Must come before clip_from_view, which reads the area or aspect that this call refreshes.
    proj.update(logical_w, logical_h);
    const Mat4 clip = clip_from_view(proj, cam.sub_camera_view);
    Camera& out = camera.get_mut();
    out.clip_from_view = clip;
    // Records the whole target's size, not the one reduced by the viewport, because the check
    // above compares it with the resolved size.
    out.target_info = RenderTargetInfo{resolved->physical_size, resolved->scale_factor};
    out.computed_viewport_size = viewport_size;
    out.computed_sub_camera_view = out.sub_camera_view;
  });
}

}  // namespace reactive_render::extract
