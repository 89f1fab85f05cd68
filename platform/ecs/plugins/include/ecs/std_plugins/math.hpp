#pragma once
// Small value types for the standard plugins: vectors, a unit quaternion,
// 3x4 affine transforms, 4x4 matrices and rays.
//
// Conventions: right-handed, column vectors, a camera looks down -Z.
// Everything is plain data with exact (bitwise-deterministic) arithmetic:
// the same inputs always give the same outputs, which change detection
// relies on ("written only when different").

#include <array>
#include <cmath>
#include <cstdint>

namespace ecs::std_plugins {

struct Vec2 {
  float x = 0, y = 0;
  friend constexpr bool operator==(Vec2, Vec2) = default;
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  float length() const { return std::sqrt(x * x + y * y); }
};

struct UVec2 {
  uint32_t x = 0, y = 0;
  friend constexpr bool operator==(UVec2, UVec2) = default;
};

struct IVec2 {
  int32_t x = 0, y = 0;
  friend constexpr bool operator==(IVec2, IVec2) = default;
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  friend constexpr bool operator==(Vec3, Vec3) = default;
  constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vec3 operator*(Vec3 o) const { return {x * o.x, y * o.y, z * o.z}; }
  constexpr float dot(Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
  constexpr Vec3 cross(Vec3 o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  float length() const { return std::sqrt(dot(*this)); }
  Vec3 normalized() const {
    const float l = length();
    return l > 0 ? *this * (1.0f / l) : Vec3{};
  }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
  static constexpr Vec3 splat(float v) { return {v, v, v}; }
};

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend constexpr bool operator==(Vec4, Vec4) = default;
};

// A unit quaternion (x, y, z, w).
struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  friend constexpr bool operator==(Quat, Quat) = default;
  static constexpr Quat identity() { return {}; }
  static Quat from_axis_angle(Vec3 axis, float angle) {
    const Vec3 a = axis.normalized();
    const float s = std::sin(angle * 0.5f);
    return {a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f)};
  }
  static Quat from_rotation_z(float angle) { return from_axis_angle({0, 0, 1}, angle); }
  static Quat from_rotation_y(float angle) { return from_axis_angle({0, 1, 0}, angle); }
  constexpr Quat operator*(Quat b) const {
    return {w * b.x + x * b.w + y * b.z - z * b.y, w * b.y - x * b.z + y * b.w + z * b.x,
            w * b.z + x * b.y - y * b.x + z * b.w, w * b.w - x * b.x - y * b.y - z * b.z};
  }
  constexpr Vec3 rotate(Vec3 v) const {
    const Vec3 u{x, y, z};
    const Vec3 t = u.cross(v) * 2.0f;
    return v + t * w + u.cross(t);
  }
};

// A 3x3 matrix stored as three columns.
struct Mat3 {
  Vec3 x_axis{1, 0, 0}, y_axis{0, 1, 0}, z_axis{0, 0, 1};
  friend constexpr bool operator==(const Mat3&, const Mat3&) = default;
  constexpr Vec3 mul(Vec3 v) const { return x_axis * v.x + y_axis * v.y + z_axis * v.z; }
  constexpr Mat3 mul(const Mat3& o) const { return {mul(o.x_axis), mul(o.y_axis), mul(o.z_axis)}; }
  constexpr float determinant() const { return z_axis.dot(x_axis.cross(y_axis)); }
  // The inverse; a singular matrix gives non-finite values.
  Mat3 inverse() const {
    const Vec3 t0 = y_axis.cross(z_axis), t1 = z_axis.cross(x_axis), t2 = x_axis.cross(y_axis);
    const float inv = 1.0f / z_axis.dot(t2);
    // Rows of the inverse are t0, t1, t2 scaled: transpose into columns.
    return {Vec3{t0.x, t1.x, t2.x} * inv, Vec3{t0.y, t1.y, t2.y} * inv, Vec3{t0.z, t1.z, t2.z} * inv};
  }
  static constexpr Mat3 from_quat_scale(Quat q, Vec3 s) {
    return {q.rotate({1, 0, 0}) * s.x, q.rotate({0, 1, 0}) * s.y, q.rotate({0, 0, 1}) * s.z};
  }
};

// A 4x4 matrix stored as four columns.
struct Mat4 {
  std::array<Vec4, 4> cols{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}};
  friend bool operator==(const Mat4&, const Mat4&) = default;
  Vec4 mul(Vec4 v) const {
    Vec4 r;
    const float c[4] = {v.x, v.y, v.z, v.w};
    for (int i = 0; i < 4; ++i) {
      r.x += cols[i].x * c[i];
      r.y += cols[i].y * c[i];
      r.z += cols[i].z * c[i];
      r.w += cols[i].w * c[i];
    }
    return r;
  }
  Mat4 mul(const Mat4& o) const {
    Mat4 r;
    for (int i = 0; i < 4; ++i) r.cols[i] = mul(o.cols[i]);
    return r;
  }
  // Applies to a point and divides by w.
  Vec3 project_point(Vec3 p) const {
    const Vec4 r = mul(Vec4{p.x, p.y, p.z, 1});
    return Vec3{r.x, r.y, r.z} * (1.0f / r.w);
  }
  Mat4 inverse() const;
};

// An affine transform: a linear part and a translation (3x4).
struct Affine3 {
  Mat3 matrix;
  Vec3 translation;
  friend constexpr bool operator==(const Affine3&, const Affine3&) = default;
  static constexpr Affine3 identity() { return {}; }
  constexpr Vec3 transform_point(Vec3 p) const { return matrix.mul(p) + translation; }
  constexpr Vec3 transform_vector(Vec3 v) const { return matrix.mul(v); }
  constexpr Affine3 mul(const Affine3& o) const { return {matrix.mul(o.matrix), transform_point(o.translation)}; }
  Affine3 inverse() const {
    const Mat3 inv = matrix.inverse();
    return {inv, inv.mul(translation) * -1.0f};
  }
  Mat4 to_mat4() const {
    Mat4 m;
    m.cols[0] = {matrix.x_axis.x, matrix.x_axis.y, matrix.x_axis.z, 0};
    m.cols[1] = {matrix.y_axis.x, matrix.y_axis.y, matrix.y_axis.z, 0};
    m.cols[2] = {matrix.z_axis.x, matrix.z_axis.y, matrix.z_axis.z, 0};
    m.cols[3] = {translation.x, translation.y, translation.z, 1};
    return m;
  }
};

// A ray: an origin and a unit direction.
struct Ray3d {
  Vec3 origin;
  Vec3 direction;
  constexpr Vec3 at(float t) const { return origin + direction * t; }
};

}  // namespace ecs::std_plugins
