#pragma once
// Cameras: what a view renders to, its projection and the ray through a
// viewport point.
//
// Conventions: right-handed, the camera looks down its local -Z; clip space
// depth runs from 0 at the near plane to 1 at the far plane.
//
// `CameraSystems::Update` (PostUpdate) fills each camera's computed target
// information (physical size and scale factor of its window or image) and
// brings its projection to the logical viewport size; `CameraSystems::
// Frustum` (after it and after transform propagation) recomputes `Frustum`.
// Values are written only when they differ. While `ExternalCameraTargets`
// exists, `CameraSystems::Update` leaves the computed fields to its owner.
//
// `Camera::viewport_to_world` maps a logical viewport position to normalised
// device coordinates across the camera's logical viewport, unprojects the
// near and far points through the projection and the camera transform, and
// returns the ray from the near point towards the far point. It fails
// without target information, with an empty viewport, or when any value is
// not finite.

#include <array>
#include <cstdint>
#include <numbers>
#include <optional>
#include <variant>

#include "base/result.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/transform.hpp"

namespace ecs::std_plugins {

struct Image;

// Linear RGBA.
// An RGBA colour; linear unless `space` says sRGB-encoded. Alpha is never
// encoded.
enum class ColorSpace : uint8_t { Linear, Srgb };

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  ColorSpace space = ColorSpace::Linear;
  friend constexpr bool operator==(Color, Color) = default;
  static constexpr Color rgb(float r, float g, float b) { return {r, g, b, 1}; }
  static constexpr Color srgb(float r, float g, float b, float a = 1) { return {r, g, b, a, ColorSpace::Srgb}; }
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  // The same colour in linear RGBA (the sRGB transfer function, applied to
  // r, g and b; negative values keep their sign).
  Color to_linear() const;
};

struct ClearColor {
  Color color{0.0185f, 0.0185f, 0.0185f, 1};
};

struct ClearColorConfig {
  enum class Kind : uint8_t { Default, Custom, None };
  Kind kind = Kind::Default;
  Color color;
  friend constexpr bool operator==(ClearColorConfig, ClearColorConfig) = default;
};

struct Viewport {
  UVec2 physical_position;
  UVec2 physical_size;
  std::array<float, 2> depth{0, 1};
  friend constexpr bool operator==(const Viewport&, const Viewport&) = default;
};

struct RenderTarget {
  enum class Kind : uint8_t { Window, Image, TextureView, None };
  Kind kind = Kind::Window;
  // Window: the window entity, or PLACEHOLDER for the primary window.
  Entity window = Entity::PLACEHOLDER;
  Handle<Image> image;
  float image_scale_factor = 1;
  uint32_t texture_view = 0;
  UVec2 size;  // None: the fixed size drawn into
  friend bool operator==(const RenderTarget&, const RenderTarget&) = default;
};

struct RenderTargetInfo {
  UVec2 physical_size;
  float scale_factor = 1;
  friend constexpr bool operator==(const RenderTargetInfo&, const RenderTargetInfo&) = default;
};

struct PerspectiveProjection {
  float fov = std::numbers::pi_v<float> / 4;  // vertical, radians
  float aspect_ratio = 1;
  float near = 0.1f;
  float far = 1000;
  friend constexpr bool operator==(const PerspectiveProjection&, const PerspectiveProjection&) = default;
  Mat4 clip_from_view() const;
};

struct OrthographicProjection {
  float near = 0;
  float far = 1000;
  Vec2 viewport_origin{0.5f, 0.5f};
  // World units per logical pixel.
  float scale = 1;
  // left, bottom, right, top in view space; kept by `update`.
  std::array<float, 4> area{-0.5f, -0.5f, 0.5f, 0.5f};
  friend constexpr bool operator==(const OrthographicProjection&, const OrthographicProjection&) = default;
  Mat4 clip_from_view() const;
};

struct Projection {
  std::variant<PerspectiveProjection, OrthographicProjection> value = PerspectiveProjection{};
  friend bool operator==(const Projection&, const Projection&) = default;
  Mat4 clip_from_view() const;
  // Adapts to a logical viewport size.
  void update(float width, float height);
  float near() const;
};

// A camera that renders one part of a larger view: `full_size` is the whole
// view's size, `offset` and `size` the part this camera renders.
struct SubCameraView {
  UVec2 full_size;
  Vec2 offset;
  UVec2 size;
  friend constexpr bool operator==(const SubCameraView&, const SubCameraView&) = default;
};

enum class ViewportConversionError : uint8_t { NoViewportSize, InvalidData };

struct Frustum;

struct Camera {
  using Required = Requires<Transform, Projection, Frustum>;
  static constexpr bool tracks_column_changes = true;

  int64_t order = 0;
  bool is_active = true;
  std::optional<Viewport> viewport;
  RenderTarget target;
  ClearColorConfig clear_color;
  // Exchanges front- and back-face culling of this camera's draws.
  bool invert_culling = false;
  std::optional<SubCameraView> sub_camera_view;
  // Filled by the camera update.
  std::optional<RenderTargetInfo> target_info;
  Mat4 clip_from_view;
  // The viewport size and sub-view the computed values were made for.
  std::optional<UVec2> computed_viewport_size;
  std::optional<SubCameraView> computed_sub_camera_view;

  // The logical viewport: origin and size.
  std::optional<std::array<Vec2, 2>> logical_viewport_rect() const;
  base::Result<Ray3d, ViewportConversionError> viewport_to_world(const GlobalTransform& camera_transform,
                                                                Vec2 viewport_position) const;
};

// Six planes (a, b, c, d): a point p is inside when a*x + b*y + c*z + d >= 0
// for all. Order: left, right, bottom, top, near, far.
struct Frustum {
  std::array<Vec4, 6> planes{};
  friend bool operator==(const Frustum&, const Frustum&) = default;
  static Frustum from_clip_from_world(const Mat4& m);
  bool contains_point(Vec3 p) const;
};

struct Msaa {
  uint32_t samples = 4;
  static constexpr Msaa off() { return {1}; }
};

struct Exposure {
  float ev100 = 9.7f;
};

struct Camera3d {
  using Required = Requires<Camera, Msaa, Exposure>;
};

ECS_LABEL_ENUM(CameraSystems, Update, Frustum)

// While this resource exists, another plugin owns the cameras' computed
// fields (target information, projection size, clip-from-view) and the
// engine's camera update leaves them alone, so that two writers with
// different rules never rewrite each other's values every update.
struct ExternalCameraTargets {};

struct CameraPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
