/*
 * Turns render targets and projection settings into clip matrices, viewport rays and frusta. In
 * PostUpdate, camera_system refreshes a camera's target size, fits its projection to the viewport
 * and stores clip_from_view; update_frusta then combines that matrix with the global transform.
 * Camera::viewport_to_world works from the same stored values, so its answer is as recent as their
 * last refresh.
 */
#include "ecs/std_plugins/camera.hpp"

#include <cmath>

#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/window.hpp"

namespace ecs::std_plugins {

namespace {
float srgb_to_linear(float v) {
  // The curve is applied to the magnitude and the sign put back, because pow with a fractional
  // exponent gives NaN for a negative base. For instance 0.5 becomes about 0.214 and -0.5 about
  // -0.214.
  const float m = std::fabs(v);
  const float l = m <= 0.04045f ? m / 12.92f : std::pow((m + 0.055f) / 1.055f, 2.4f);
  return std::copysign(l, v);
}
}  // namespace

Color Color::to_linear() const {
  if (space == ColorSpace::Linear) return *this;
  return {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a, ColorSpace::Linear};
}

Mat4 PerspectiveProjection::clip_from_view() const {
  const float f = 1.0f / std::tan(fov * 0.5f);
  // View space looks down negative z, and depth runs from 0 at near to 1 at far. With near 1 and
  // far 3, r is -1.5: a point at z = -1 gets clip z 1.5 - 1.5 = 0, and one at z = -3 gets 3 with w
  // = 3, so depth 1. far must be finite and differ from near.
  const float r = far / (near - far);
  Mat4 m;
  m.cols[0] = {f / aspect_ratio, 0, 0, 0};
  m.cols[1] = {0, f, 0, 0};
  m.cols[2] = {0, 0, r, -1};
  m.cols[3] = {0, 0, r * near, 0};
  return m;
}

Mat4 OrthographicProjection::clip_from_view() const {
  const auto [l, b, r, t] = area;
  Mat4 m;
  m.cols[0] = {2 / (r - l), 0, 0, 0};
  m.cols[1] = {0, 2 / (t - b), 0, 0};
  m.cols[2] = {0, 0, 1 / (near - far), 0};
  m.cols[3] = {(l + r) / (l - r), (t + b) / (b - t), near / (near - far), 1};
  return m;
}

Mat4 Projection::clip_from_view() const {
  return std::visit([](const auto& p) { return p.clip_from_view(); }, value);
}

void Projection::update(float width, float height) {
  // The negated comparisons refuse NaN along with zero and negative sizes; the projection then
  // keeps its former shape.
  if (!(width > 0) || !(height > 0)) return;
  if (auto* p = std::get_if<PerspectiveProjection>(&value)) {
    p->aspect_ratio = width / height;
  } else if (auto* o = std::get_if<OrthographicProjection>(&value)) {
    const float w = width * o->scale, h = height * o->scale;
    // The order is left, bottom, right, top. viewport_origin is the fraction of the area lying
    // left of and below the view's origin: at width 800 and scale 1, an x of 0.5 gives -400 to
    // 400, and 0 gives 0 to 800.
    o->area = {-o->viewport_origin.x * w, -o->viewport_origin.y * h, (1 - o->viewport_origin.x) * w,
               (1 - o->viewport_origin.y) * h};
  }
}

float Projection::near() const {
  return std::visit([](const auto& p) { return p.near; }, value);
}

// The second element is the size, not the far corner. A target 1600 physical pixels wide at scale
// factor 2 counts as 800.
std::optional<std::array<Vec2, 2>> Camera::logical_viewport_rect() const {
  if (!target_info || !(target_info->scale_factor > 0)) return std::nullopt;
  const float s = target_info->scale_factor;
  if (viewport) {
    return std::array<Vec2, 2>{Vec2{float(viewport->physical_position.x) / s, float(viewport->physical_position.y) / s},
                               Vec2{float(viewport->physical_size.x) / s, float(viewport->physical_size.y) / s}};
  }
  return std::array<Vec2, 2>{Vec2{}, Vec2{float(target_info->physical_size.x) / s,
                                          float(target_info->physical_size.y) / s}};
}

base::Result<Ray3d, ViewportConversionError> Camera::viewport_to_world(const GlobalTransform& camera_transform,
                                                                      Vec2 viewport_position) const {
  const auto rect = logical_viewport_rect();
  if (!rect || !((*rect)[1].x > 0) || !((*rect)[1].y > 0)) return base::Err{ViewportConversionError::NoViewportSize};
  const Vec2 min = (*rect)[0], size = (*rect)[1];
  // Logical pixels (y down) to normalised device coordinates (y up).
  const float nx = (viewport_position.x - min.x) / size.x * 2 - 1;
  // With min at (0, 0) and a size of 800 by 600, position (400, 300) gives (0, 0) and the top left
  // corner gives (-1, 1). Positions are relative to the target, not the viewport, which is why min
  // is subtracted.
  const float ny = 1 - (viewport_position.y - min.y) / size.y * 2;
  const Mat4 world_from_clip = camera_transform.affine.to_mat4().mul(clip_from_view.inverse());
  const Vec3 near_point = world_from_clip.project_point({nx, ny, 0});
  const Vec3 far_point = world_from_clip.project_point({nx, ny, 1});
  const Vec3 dir = (far_point - near_point).normalized();
  if (!near_point.is_finite() || !dir.is_finite() || dir == Vec3{}) {
    return base::Err{ViewportConversionError::InvalidData};
  }
  return Ray3d{near_point, dir};
}

Frustum Frustum::from_clip_from_world(const Mat4& m) {
  // Rows of the matrix; planes by combining the w row with the others.
  auto row = [&](int r) {
    auto at = [&](int c) {
      const Vec4& col = m.cols[size_t(c)];
      return r == 0 ? col.x : r == 1 ? col.y : r == 2 ? col.z : col.w;
    };
    return Vec4{at(0), at(1), at(2), at(3)};
  };
  const Vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  auto add = [](Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; };
  auto sub = [](Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; };
  auto norm = [](Vec4 p) {
    const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return l > 0 ? Vec4{p.x / l, p.y / l, p.z / l, p.w / l} : p;
  };
  Frustum f;
  // The order is left, right, bottom, top, near, far, with normals pointing inward. The near plane
  // is r2 alone because clip depth runs from 0 to w, while x and y run from -w to w and need r3 on
  // both sides.
  f.planes = {norm(add(r3, r0)), norm(sub(r3, r0)), norm(add(r3, r1)), norm(sub(r3, r1)), norm(r2), norm(sub(r3, r2))};
  return f;
}

bool Frustum::contains_point(Vec3 p) const {
  for (const Vec4& pl : planes) {
    if (pl.x * p.x + pl.y * p.y + pl.z * p.z + pl.w < 0) return false;
  }
  return true;
}

namespace {

void camera_system(Query<Mut<Camera>, Mut<Projection>> cameras, Query<Entity, const Window&> windows,
                   Query<Entity, With<PrimaryWindow>> primary, Option<Res<Assets<Image>>> images) {
  const auto primary_window = primary.single();
  cameras.for_each([&](Mut<Camera> cam, Mut<Projection> proj) {
    std::optional<RenderTargetInfo> info;
    const RenderTarget& t = cam.get().target;
    switch (t.kind) {
      case RenderTarget::Kind::Window: {
        const Entity we = t.window == Entity::PLACEHOLDER && primary_window ? *primary_window : t.window;
        if (auto w = windows.get(we)) {
          const Window& win = std::get<1>(*w);
          info = RenderTargetInfo{{win.resolution.physical_width, win.resolution.physical_height},
                                  win.resolution.effective_scale_factor()};
        }
        break;
      }
      case RenderTarget::Kind::Image:
        if (images) {
          if (const Image* img = (*images)->get(t.image.id())) info = RenderTargetInfo{img->size(), t.image_scale_factor};
        }
        break;
      case RenderTarget::Kind::TextureView:
      case RenderTarget::Kind::None:
        break;
    }
    // target_info is set first because logical_viewport_rect reads it below. Without a usable
    // target it is cleared and the projection keeps its shape, but the clip matrix is still
    // recomputed. Writes happen only on a difference, so an unchanged camera is not marked as
    // changed.
    if (cam.get().target_info != info) cam->target_info = info;
    if (auto rect = cam.get().logical_viewport_rect()) {
      Projection next = proj.get();
      next.update((*rect)[1].x, (*rect)[1].y);
      proj.set_if_neq(next);
    }
    const Mat4 clip = proj.get().clip_from_view();
    if (!(cam.get().clip_from_view == clip)) cam->clip_from_view = clip;
  });
}

void update_frusta(Query<const Camera&, const GlobalTransform&, Mut<Frustum>> cameras) {
  cameras.for_each([](const Camera& cam, const GlobalTransform& tf, Mut<Frustum> frustum) {
    // The inverse of the camera's global transform takes world space to view space, so this step
    // needs both the propagated transform and the current clip_from_view.
    const Mat4 clip_from_world = cam.clip_from_view.mul(tf.affine.inverse().to_mat4());
    frustum.set_if_neq(Frustum::from_clip_from_world(clip_from_world));
  });
}

}  // namespace

void CameraPlugin::build(App& app) {
  app.init_resource<ClearColor>();
  app.configure_sets(PostUpdate, chain(CameraSystems::Update, CameraSystems::Frustum));
  app.configure_sets(PostUpdate, Configs(CameraSystems::Frustum).after(TransformSystems::Propagate));
  // While an ExternalCameraTargets resource exists, camera_system is skipped and leaves
  // target_info, the projection and clip_from_view untouched; update_frusta has no such condition
  // and still runs.
  app.add_systems(PostUpdate, system<&camera_system>()
                                  .in_set(CameraSystems::Update)
                                  .run_if(not_<&resource_exists<ExternalCameraTargets>>()));
  app.add_systems(PostUpdate, system<&update_frusta>().in_set(CameraSystems::Frustum));
}

}  // namespace ecs::std_plugins
