// Lit quads drawn by the frame into the offscreen target on lavapipe
// against a C++ mirror of the shading: ambient light, a directional light
// at an angle on dielectric and metallic surfaces, emissive light, the
// roughness clamp, a point light at and inside its range, linear distance
// fog and its scattering of a directional light, and a lightmapped surface
// whose light opts out of lightmapped diffuse;
// lit spheres against the same mirror at their normals.

#include <gmock/gmock.h>

#include <cmath>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"

namespace reactive_render::gpu {
namespace {

constexpr uint32_t W = 32, H = 32;
constexpr float PI = 3.14159265358979f;
using V3 = std::array<float, 3>;

const plan::AssetKey MESH = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});
const plan::AssetKey SPHERE = plan::AssetKey(ecs::std_plugins::AssetIndex{2, 0});
constexpr float SPHERE_RADIUS = 12;

// The centre pixel samples the quad at (0.5, ±0.5, 0): its squared distance
// from the quad's centre.
constexpr float CENTRE_OFFSET_SQUARED = 0.5f;

// ---- the mirror: a surface facing the eye (n = v = +z), isotropic, no
// clearcoat, no transmission.
struct Material {
  V3 base{1, 1, 1};
  float perceptual_roughness = 0.5f;
  float metallic = 0;
  float reflectance = 0.5f;
  V3 emissive{0, 0, 0};
};

std::array<float, 2> environment_brdf(float pr, float n_dot_v) {
  const float c0[4] = {-1.0f, -0.0275f, -0.572f, 0.022f}, c1[4] = {1.0f, 0.0425f, 1.04f, -0.04f};
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = pr * c0[i] + c1[i];
  const float a004 = std::min(r[0] * r[0], std::exp2(-9.28f * n_dot_v)) * r[0] + r[1];
  return {std::max(-1.04f * a004 + r[2], 5e-5f), std::max(1.04f * a004 + r[3], 5e-5f)};
}

struct Mirror {
  Material m;
  float pr, roughness;
  V3 diffuse, f0;
  std::array<float, 2> fab;

  explicit Mirror(Material material) : m(material) {
    pr = std::clamp(m.perceptual_roughness, 0.089f, 1.0f);
    roughness = pr * pr;
    const float f0d = 0.16f * m.reflectance * m.reflectance;  // tint 1, default specular texture
    for (int c = 0; c < 3; ++c) {
      diffuse[c] = m.base[c] * (1 - m.metallic);
      f0[c] = f0d + (m.base[c] - f0d) * m.metallic;
    }
    fab = environment_brdf(pr, 1.0f);
  }

  V3 ambient(V3 light, float n_dot_v = 1) const {
    const auto rough = environment_brdf(1.0f, n_dot_v);
    const auto split = environment_brdf(pr, n_dot_v);
    const float occlusion = std::clamp((f0[0] + f0[1] + f0[2]) * 16.5f, 0.0f, 1.0f);
    V3 out;
    for (int c = 0; c < 3; ++c) {
      out[c] = (diffuse[c] * rough[0] + rough[1] + (f0[c] * split[0] + split[1]) * occlusion) * light[c];
    }
    return out;
  }

  // Diffuse and specular environment cubes of one colour each.
  V3 environment(V3 irradiance, V3 radiance) const {
    const float ems = 1 - (fab[0] + fab[1]);
    const float occlusion = std::clamp((f0[0] + f0[1] + f0[2]) * 16.5f, 0.0f, 1.0f);
    const float f0d = 0.16f * m.reflectance * m.reflectance;
    V3 out;
    for (int c = 0; c < 3; ++c) {
      auto split = [&](float f) {
        const float fss = (f * fab[0] + fab[1]) * occlusion;
        const float favg = f + (1 - f) / 21;
        return std::array<float, 2>{fss, fss * favg / std::max(1 - ems * favg, 0.0001f) * ems};
      };
      const auto d = split(f0d), mt = split(m.base[c]);
      const float edss = 1 - (d[0] + d[1]);
      const float fss = d[0] + (mt[0] - d[0]) * m.metallic, fms = d[1] + (mt[1] - d[1]) * m.metallic;
      out[c] = (fms + diffuse[c] * edss) * irradiance[c] + fss * radiance[c];
    }
    return out;
  }

  // Light from direction (sin a, 0, cos a).
  V3 directional(float angle, V3 color, bool diffuse_enabled = true) const {
    return reflected({0, 0, 1}, {0, 0, 1}, {std::sin(angle), 0, std::cos(angle)}, color, diffuse_enabled);
  }

  // Light of `color` arriving from unit direction l at a surface of unit
  // normal n, seen from unit direction v.
  V3 reflected(V3 n, V3 v, V3 l, V3 color, bool diffuse_enabled = true) const {
    const auto dot = [](V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    V3 h{v[0] + l[0], v[1] + l[1], v[2] + l[2]};
    const float hl = std::sqrt(dot(h, h));
    for (float& c : h) c /= hl;
    const float n_dot_v = std::max(std::abs(dot(n, v)), 0.0001f);
    const float n_dot_l = std::max(dot(n, l), 0.0f), n_dot_h = std::max(dot(n, h), 0.0f);
    const float l_dot_h = std::max(dot(l, h), 0.0f);
    const auto split = environment_brdf(pr, n_dot_v);
    const float f90_burley = 0.5f + 2 * roughness * l_dot_h * l_dot_h;
    const float burley = (1 + (f90_burley - 1) * std::pow(1 - n_dot_l, 5.0f)) *
                         (1 + (f90_burley - 1) * std::pow(1 - n_dot_v, 5.0f)) / PI;
    const float d = std::pow(roughness / std::max(1 - n_dot_h * n_dot_h + n_dot_h * roughness * n_dot_h * roughness,
                                                   0.0001f), 2.0f) / PI;
    const float a = roughness * roughness;
    const float vis = 0.5f / std::max(n_dot_l * std::sqrt((n_dot_v - a * n_dot_v) * n_dot_v + a) +
                                          n_dot_v * std::sqrt((n_dot_l - a * n_dot_l) * n_dot_l + a),
                                      0.0001f);
    const float f90 = std::clamp((f0[0] + f0[1] + f0[2]) * 16.5f, 0.0f, 1.0f);
    V3 out;
    for (int c = 0; c < 3; ++c) {
      const float fresnel = f0[c] + (f90 - f0[c]) * std::pow(1 - l_dot_h, 5.0f);
      const float specular = d * vis * fresnel * (1 + f0[c] * (1 / (split[0] + split[1]) - 1));
      const float diffuse_term = diffuse_enabled ? diffuse[c] * burley : 0.0f;
      out[c] = (diffuse_term + specular) * n_dot_l * color[c];
    }
    return out;
  }
};

V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

class LitMaterialTest : public testing::OffscreenGpuTest {
 protected:
  void SetUp() override {
    start(W, H);
    if (HasFatalFailure()) return;

    plan::PreparedView view;
    view.clear_color = plan::Vec4{0, 0, 0, 1};
    view.msaa_samples = 1;
    plan::PreparedViewUniform uniform;
    uniform.clip_from_world.cols = {plan::Vec4{2.0f / W, 0, 0, 0}, plan::Vec4{0, 2.0f / H, 0, 0},
                                    plan::Vec4{0, 0, 0, 0}, plan::Vec4{0, 0, 0.5f, 1}};
    view_ = world_.spawn(std::move(view), std::move(uniform), plan::PreparedViewLighting{});
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->view_slots[view_] = {0, 1};
    writes->next_view_slot = 1;
    writes->view_uniform_writes.push_back({view_, 0, 256});
    world_.resource_mut<plan::RetainedFramePlan>()->views = {view_};

    plan::ExtractedMeshAssets meshes;
    plan::ExtractedMesh quad;
    quad.positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
    quad.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    quad.colors.assign(4, {1, 1, 1, 1});
    quad.normals.assign(4, {0, 0, 1});
    quad.indices = {0, 2, 1, 0, 3, 2};
    meshes.meshes[MESH] = quad;
    world_.insert_resource(std::move(meshes));
    writes->mesh_geometry_uploads.push_back({MESH, 0});
    writes->mesh_normal_uploads.push_back({MESH, 0});
  }

  void set_lighting(const plan::PreparedViewLighting& lighting) {
    *world_.get_mut<plan::PreparedViewLighting>(view_) = lighting;
    world_.resource_mut<plan::GpuWritePlan>()->view_lighting_writes.push_back({view_, 0, 256});
  }

  // A 16 × 16 lit quad filling the view's middle, seen from far along +z.
  void quad(const Material& m, uint32_t surface_flags = 0, bool lightmap = false) {
    plan::Mat4 world_from_local;
    world_from_local.cols = {plan::Vec4{16, 0, 0, 0}, plan::Vec4{0, 16, 0, 0}, plan::Vec4{0, 0, 1, 0},
                             plan::Vec4{0, 0, 0, 1}};
    draw(m, MESH, world_from_local, surface_flags, lightmap);
  }

  // A sphere of radius `SPHERE_RADIUS` at the origin, 64 segments around
  // and 32 from pole to pole, with its near half in front of the far one.
  void sphere(const Material& m) {
    constexpr uint32_t AROUND = 64, DOWN = 32;
    plan::ExtractedMesh mesh;
    for (uint32_t j = 0; j <= DOWN; ++j) {
      const float theta = PI * static_cast<float>(j) / DOWN;
      for (uint32_t i = 0; i <= AROUND; ++i) {
        const float phi = 2 * PI * static_cast<float>(i) / AROUND;
        const V3 p{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
        mesh.positions.push_back({p[0], p[1], p[2]});
        mesh.normals.push_back({p[0], p[1], p[2]});
        mesh.uv0.push_back({static_cast<float>(i) / AROUND, static_cast<float>(j) / DOWN});
      }
    }
    for (uint32_t j = 0; j < DOWN; ++j) {
      for (uint32_t i = 0; i < AROUND; ++i) {
        const uint32_t a = j * (AROUND + 1) + i, b = a + AROUND + 1;
        mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
      }
    }
    mesh.colors.assign(mesh.positions.size(), {1, 1, 1, 1});
    world_.resource_mut<plan::ExtractedMeshAssets>()->meshes[SPHERE] = std::move(mesh);
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->mesh_geometry_uploads.push_back({SPHERE, 0});
    writes->mesh_normal_uploads.push_back({SPHERE, 0});
    // Reversed depth from 0.1 at the back of the sphere to 0.9 at its front.
    world_.get_mut<plan::PreparedViewUniform>(view_)->clip_from_world.cols[2] = plan::Vec4{0, 0, 1 / 30.0f, 0};
    writes->view_uniform_writes.push_back({view_, 0, 256});
    plan::Mat4 world_from_local;
    world_from_local.cols = {plan::Vec4{SPHERE_RADIUS, 0, 0, 0}, plan::Vec4{0, SPHERE_RADIUS, 0, 0},
                             plan::Vec4{0, 0, SPHERE_RADIUS, 0}, plan::Vec4{0, 0, 0, 1}};
    draw(m, SPHERE, world_from_local);
  }

  void draw(const Material& m, plan::AssetKey mesh, const plan::Mat4& world_from_local, uint32_t surface_flags = 0,
            bool lightmap = false) {
    plan::PreparedInstanceProperties p;
    p.color = {m.base[0], m.base[1], m.base[2], 1};
    p.world_from_local = world_from_local;
    plan::PreparedLitInstanceProperties lit;
    lit.perceptual_roughness = m.perceptual_roughness;
    lit.metallic = m.metallic;
    lit.reflectance = m.reflectance;
    lit.specular_tint = {1, 1, 1, 1};
    lit.emissive = {m.emissive[0], m.emissive[1], m.emissive[2], 1};
    plan::PreparedSurfaceInstanceProperties s;
    s.flags = surface_flags;
    ecs::Entity e = world_.spawn(std::move(p), std::move(lit), std::move(s));
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->instance_slots[e] = {0, 1};
    writes->next_instance_slot = 1;
    writes->instance_writes.push_back({e, 0, 176});
    writes->lit_instance_writes.push_back({e, 0, 96});
    writes->surface_instance_writes.push_back({e, 0, 64});
    plan::RetainedDraw draw;
    draw.view = view_;
    draw.instance = e;
    draw.mesh = plan::MeshId(mesh);
    draw.lit = 1;
    if (lightmap) draw.textures[10] = plan::ImageId(plan::AssetKey(ecs::std_plugins::AssetIndex{7, 0}));
    world_.resource_mut<plan::RetainedFramePlan>()->draws = {draw};
  }

  void expect_centre(V3 linear, const char* what) {
    encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    auto f = capture_offscreen_frame(*rt_);
    ASSERT_TRUE(f) << f.error();
    const uint8_t* p = &f->pixels[(size_t{H / 2} * f->width + W / 2) * 4];
    for (size_t ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(p[ch], srgb_byte(linear[ch]), 2) << what << " channel " << ch << " linear " << linear[ch];
    }
  }

  ecs::Entity view_;
};

plan::PreparedViewLighting lighting(plan::Vec4 ambient, std::vector<plan::PreparedViewLighting::DirectionalLight> lights) {
  plan::PreparedViewLighting l;
  l.ambient = ambient;
  l.directional_lights = std::move(lights);
  l.camera_world_position = {0, 0, 1e5f};
  l.exposure = 1;
  return l;
}

plan::PreparedViewLighting::DirectionalLight light_at(float angle, V3 color, bool lightmapped = false) {
  return {{std::sin(angle), 0, std::cos(angle)}, {color[0], color[1], color[2], 0}, uint8_t(lightmapped ? 1 : 0)};
}

struct ShadingCase {
  const char* what;
  Material material;
  V3 ambient;
  float angle;  // of the one directional light; NaN: none
  V3 light;
  // A point light of colour `light` above the quad's centre, seen by the
  // centre pixel at this share of its range; NaN: none.
  float point_share = NAN;
  // Linear fog from 10 to 20 with the centre pixel this far from the camera,
  // and the share of the fog colour it must end with; NaN: no fog.
  float fog_distance = NAN;
  float fogged = 0;
  // The fog's directional scattering exponent; the fog's directional-light
  // colour is white at full weight.
  float fog_exponent = 0;
};

constexpr float POINT_HEIGHT = 4;
constexpr V3 FOG_COLOR{0.1f, 0.4f, 0.9f};
const Material FOGGED{{0.8f, 0.6f, 0.4f}, 0.5f, 0, 0.5f, {0.2f, 0.1f, 0}};
const Material POINT_LIT{{0.8f, 0.6f, 0.4f}, 0.5f, 0, 0.5f, {}};

const ShadingCase SHADING_CASES[] = {
    {"ambient only", {}, {0.3f, 0.2f, 0.1f}, NAN, {}},
    {"dielectric lit at 40 degrees", {{0.8f, 0.6f, 0.4f}, 0.5f, 0, 0.5f, {}}, {0.05f, 0.05f, 0.05f}, 0.7f,
     {1.2f, 1.0f, 0.8f}},
    {"smoother dielectric lit head-on", {{0.5f, 0.5f, 0.5f}, 0.6f, 0, 0.5f, {}}, {0, 0, 0}, 0.0f, {0.8f, 0.8f, 0.8f}},
    {"rough metal at 60 degrees", {{1.0f, 0.5f, 0.25f}, 0.8f, 1, 0.5f, {}}, {0.1f, 0.1f, 0.1f}, 1.05f, {1, 1, 1}},
    {"emissive over ambient", {{0.2f, 0.2f, 0.2f}, 0.5f, 0, 0.5f, {0.5f, 0.1f, 0}}, {0.1f, 0.1f, 0.1f}, NAN, {}},
    // Black, so only the specular lobe shows: unclamped it would vanish.
    {"perceptual roughness 0 shades as 0.089", {{0, 0, 0}, 0, 0, 0.5f, {}}, {0, 0, 0}, 0.1f, {1, 1, 1}},
    // f0 = 0.16 × 0.25² = 0.01, so f90 and the specular occlusion drop to
    // 0.495 where the default reflectance keeps them at 1.
    {"rough black dielectric with f0 0.01", {{0, 0, 0}, 1, 0, 0.25f, {}}, {10, 10, 10}, 0.6f, {50, 50, 50}},
    {"point light inside its range", POINT_LIT, {0.05f, 0.05f, 0.05f}, NAN, {100, 100, 100}, 0.9f},
    {"point light at its range adds nothing", POINT_LIT, {0.05f, 0.05f, 0.05f}, NAN, {100, 100, 100}, 1.0f},
    {"fog at its start", FOGGED, {0.3f, 0.3f, 0.3f}, NAN, {}, NAN, 10, 0},
    {"fog halfway", FOGGED, {0.3f, 0.3f, 0.3f}, NAN, {}, NAN, 15, 0.5f},
    {"fog at its end", FOGGED, {0.3f, 0.3f, 0.3f}, NAN, {}, NAN, 20, 1},
    // The light shines along +z, away from the view direction: x⁰ = 1 even
    // where x = 0, so the fog takes on the whole light colour; at exponent 8
    // it takes on none of it.
    {"fog scattering at exponent 0 from a light facing away", FOGGED, {0.3f, 0.3f, 0.3f}, 0.0f,
     {0.3f, 0.2f, 0.05f}, NAN, 20, 1, 0},
    {"fog scattering at exponent 8 from a light facing away", FOGGED, {0.3f, 0.3f, 0.3f}, 0.0f,
     {0.3f, 0.2f, 0.05f}, NAN, 20, 1, 8},
};

class LitShadingTest : public LitMaterialTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(LitShadingTest, MatchesTheMirror) {
  const ShadingCase& c = SHADING_CASES[GetParam()];
  const Mirror mirror(c.material);
  std::vector<plan::PreparedViewLighting::DirectionalLight> lights;
  V3 expected = add(mirror.ambient(c.ambient), c.material.emissive);
  if (!std::isnan(c.angle)) {
    lights.push_back(light_at(c.angle, c.light));
    expected = add(expected, mirror.directional(c.angle, c.light));
  }
  plan::PreparedViewLighting l = lighting({c.ambient[0], c.ambient[1], c.ambient[2], 0}, lights);
  if (!std::isnan(c.point_share)) {
    const float d2 = POINT_HEIGHT * POINT_HEIGHT + CENTRE_OFFSET_SQUARED;
    plan::ExtractedLighting::Local point;
    point.entity = 1;
    point.position = {0, 0, POINT_HEIGHT};
    point.color = {c.light[0], c.light[1], c.light[2], 0};
    point.inverse_range_squared = c.point_share * c.point_share / d2;
    plan::ExtractedLighting extracted;
    extracted.local_lights = std::make_shared<const std::vector<plan::ExtractedLighting::Local>>(1, point);
    extracted.local_light_revision = 1;
    world_.insert_resource(std::move(extracted));
    l.local_light_count = 1;
    // The range window (1 - (d / range)⁴)² over d², from a light direction
    // that is symmetric about the normal, as the mirror's is.
    const float window = std::clamp(1 - std::pow(c.point_share, 4.0f), 0.0f, 1.0f);
    const float scale = window * window / d2;
    const V3 arriving{c.light[0] * scale, c.light[1] * scale, c.light[2] * scale};
    expected = add(expected, mirror.directional(std::atan2(std::sqrt(CENTRE_OFFSET_SQUARED), POINT_HEIGHT), arriving));
  }
  uint32_t flags = 0;
  if (!std::isnan(c.fog_distance)) {
    l.fog.falloff = plan::ReactiveDistanceFog::Falloff::Linear;
    l.fog.parameters = {10, 20, 0, 0, 0, 0};
    l.fog.color = {FOG_COLOR[0], FOG_COLOR[1], FOG_COLOR[2], 1};
    // Straight above the quad's centre. The view direction leaves the normal
    // by about 4 degrees, which moves ambient and emissive light by far less
    // than a byte.
    l.camera_world_position = {0, 0, std::sqrt(c.fog_distance * c.fog_distance - CENTRE_OFFSET_SQUARED)};
    l.fog.directional_light_exponent = c.fog_exponent;
    flags = plan::PreparedSurfaceInstanceProperties::FLAG_FOG;
    V3 fog = FOG_COLOR;
    if (!std::isnan(c.angle)) {
      // The view direction is about -z.
      const float facing = std::max(-std::cos(c.angle), 0.0f);
      const float scattered = c.fog_exponent == 0 ? 1 : std::pow(facing, c.fog_exponent);
      for (size_t ch = 0; ch < 3; ++ch) fog[ch] += scattered * c.light[ch];
    }
    for (size_t ch = 0; ch < 3; ++ch) expected[ch] += (fog[ch] - expected[ch]) * c.fogged;
  }
  set_lighting(l);
  quad(c.material, flags);
  expect_centre(expected, c.what);
}

INSTANTIATE_TEST_SUITE_P(Cases, LitShadingTest, ::testing::Range(size_t{0}, std::size(SHADING_CASES)));

// An unlit quad halfway into linear fog takes on half the fog colour when
// its fog flag is set, and none of it otherwise.
TEST_F(LitMaterialTest, UnlitQuadsTakeFogOnlyWhenTheirFlagAsks) {
  plan::PreparedViewLighting l = lighting({0, 0, 0, 0}, {});
  l.fog.falloff = plan::ReactiveDistanceFog::Falloff::Linear;
  l.fog.parameters = {10, 20, 0, 0, 0, 0};
  l.fog.color = {FOG_COLOR[0], FOG_COLOR[1], FOG_COLOR[2], 1};
  l.camera_world_position = {0, 0, std::sqrt(15.0f * 15.0f - CENTRE_OFFSET_SQUARED)};
  const V3 base{0.8f, 0.6f, 0.4f};
  // A view with fog enabled has its lighting written for unlit draws too.
  world_.resource_mut<plan::RetainedFramePlan>()->lighting_views = {view_};
  for (const bool fogged : {true, false}) {
    SCOPED_TRACE(fogged ? "fog flag set" : "no fog flag");
    set_lighting(l);
    quad({base, 0.5f, 0, 0.5f, {}}, fogged ? plan::PreparedSurfaceInstanceProperties::FLAG_FOG : 0);
    world_.resource_mut<plan::RetainedFramePlan>()->draws.back().lit = 0;
    V3 expected = base;
    if (fogged) {
      for (size_t ch = 0; ch < 3; ++ch) expected[ch] += (FOG_COLOR[ch] - expected[ch]) * 0.5f;
    }
    expect_centre(expected, fogged ? "fogged" : "unfogged");
  }
}

// A lit sphere seen along -z: pixels across its middle row, whose normals
// leave the view direction by up to 53 degrees, against the mirror at the
// sphere's normal there. The light comes from straight ahead, from the side
// of the sampled pixels and from the other side, where the farthest pixels
// face away from it and keep only ambient light.
TEST_F(LitMaterialTest, SpheresMatchTheMirrorAcrossTheirNormals) {
  struct Case {
    const char* what;
    Material material;
    float angle;
  };
  const Case cases[] = {
      {"dielectric lit head-on", {{0.8f, 0.6f, 0.4f}, 0.5f, 0, 0.5f, {}}, 0.0f},
      {"dielectric lit from 40 degrees", {{0.8f, 0.6f, 0.4f}, 0.5f, 0, 0.5f, {}}, 0.7f},
      {"metal lit from -70 degrees", {{1.0f, 0.5f, 0.25f}, 0.7f, 1, 0.5f, {}}, -1.2f},
  };
  const V3 ambient{0.05f, 0.05f, 0.05f}, light{1.2f, 1.0f, 0.8f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Mirror mirror(c.material);
    set_lighting(lighting({ambient[0], ambient[1], ambient[2], 0}, {light_at(c.angle, light)}));
    sphere(c.material);
    encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    auto f = capture_offscreen_frame(*rt_);
    ASSERT_TRUE(f) << f.error();
    // Pixel centres on the middle row lie at x = column + 0.5 - W / 2 and
    // y = ±0.5; the shading is the same on either side of y = 0.
    for (uint32_t column : {16u, 11u, 22u, 7u, 25u}) {
      const float x = static_cast<float>(column) + 0.5f - W / 2.0f, y = 0.5f;
      const float z = std::sqrt(SPHERE_RADIUS * SPHERE_RADIUS - x * x - y * y);
      const V3 n{x / SPHERE_RADIUS, y / SPHERE_RADIUS, z / SPHERE_RADIUS};
      const V3 expected = add(mirror.ambient(ambient, n[2]),
                              mirror.reflected(n, {0, 0, 1}, {std::sin(c.angle), 0, std::cos(c.angle)}, light));
      const uint8_t* p = &f->pixels[(size_t{H / 2} * f->width + column) * 4];
      for (size_t ch = 0; ch < 3; ++ch) {
        const uint8_t want = srgb_byte(expected[ch]);
        EXPECT_NEAR(p[ch], want, 2) << "column " << column << " channel " << ch << " linear " << expected[ch];
      }
    }
  }
}

TEST_F(LitMaterialTest, LightmappedSurfacesSkipOptedOutLight) {
  const Material m{{0.8f, 0.8f, 0.8f}, 0.5f, 0, 0.5f, {}};
  const Mirror mirror(m);
  const V3 light{1, 1, 1};
  // Ambient without its lightmapped flag and a light that does not reach
  // lightmapped diffuse: only its specular remains (the lightmap itself is
  // transparent black, as none is resident).
  set_lighting(lighting({0.5f, 0.5f, 0.5f, 0}, {light_at(0.5f, light, false)}));
  quad(m, plan::PreparedSurfaceInstanceProperties::SURFACE_FLAG_LIGHTMAP, true);
  expect_centre(mirror.directional(0.5f, light, false), "lightmapped");
}

// A lightmap of one colour lights the diffuse colour by that colour, read
// bilinearly or bicubically (whose four reads' weights sum to one).
TEST_F(LitMaterialTest, UniformLightmapLightsTheDiffuseColour) {
  using Flags = plan::PreparedSurfaceInstanceProperties;
  const plan::AssetKey key = plan::AssetKey(ecs::std_plugins::AssetIndex{7, 0});
  const V3 light{0.4f, 0.6f, 0.2f};
  plan::ExtractedImageAssets images;
  plan::ExtractedImage lightmap;
  lightmap.format = ecs::std_plugins::TextureFormat::Rgba8Unorm;
  lightmap.width = lightmap.height = 4;
  for (int i = 0; i < 16; ++i) {
    for (float ch : light) lightmap.data.push_back(static_cast<uint8_t>(std::lround(ch * 255)));
    lightmap.data.push_back(255);
  }
  images.images[key] = lightmap;
  world_.insert_resource(std::move(images));
  world_.resource_mut<plan::GpuWritePlan>()->image_uploads.push_back({key, 0});
  set_lighting(lighting({0, 0, 0, 0}, {}));
  const Material m{{0.8f, 0.7f, 0.5f}, 0.5f, 0, 0.5f, {}};
  for (uint32_t bicubic : {0u, Flags::SURFACE_FLAG_LIGHTMAP_BICUBIC}) {
    quad(m, Flags::SURFACE_FLAG_LIGHTMAP | bicubic, true);
    const ecs::Entity e = world_.resource_mut<plan::RetainedFramePlan>()->draws.back().instance;
    world_.get_mut<plan::PreparedLitInstanceProperties>(e)->lightmap_exposure = 1;
    V3 expected;
    for (size_t c = 0; c < 3; ++c) expected[c] = std::round(light[c] * 255) / 255 * m.base[c];
    expect_centre(expected, bicubic ? "bicubic" : "bilinear");
  }
}

TEST_F(LitMaterialTest, EnvironmentCubesLightTheSurface) {
  const plan::AssetKey diffuse = plan::AssetKey(ecs::std_plugins::AssetIndex{3, 0});
  const plan::AssetKey specular = plan::AssetKey(ecs::std_plugins::AssetIndex{4, 0});
  const V3 irradiance{0.4f, 0.2f, 0.1f}, radiance{0.2f, 0.6f, 1.0f};
  plan::ExtractedImageAssets images;
  for (auto [key, colour] : {std::pair{diffuse, irradiance}, std::pair{specular, radiance}}) {
    plan::ExtractedImage cube;
    cube.format = ecs::std_plugins::TextureFormat::Rgba8Unorm;
    cube.width = cube.height = 1;
    cube.layer_count = 6;
    cube.view_dimension = 3;
    for (int face = 0; face < 6; ++face) {
      for (float ch : colour) cube.data.push_back(static_cast<uint8_t>(std::lround(ch * 255)));
      cube.data.push_back(255);
    }
    images.images[key] = cube;
    world_.resource_mut<plan::GpuWritePlan>()->image_uploads.push_back({key, 0});
  }
  world_.insert_resource(std::move(images));
  world_.resource_mut<plan::RetainedFramePlan>()->environment_maps = {
      {view_, plan::ImageId(diffuse), plan::ImageId(specular)}};

  struct Case {
    const char* what;
    Material material;
  };
  const Case cases[] = {
      {"dielectric", {{0.8f, 0.6f, 0.4f}, 0.5f, 0, 0.5f, {}}},
      {"metal", {{0.9f, 0.7f, 0.3f}, 0.3f, 1, 0.5f, {}}},
  };
  for (const Case& c : cases) {
    plan::PreparedViewLighting l = lighting({0, 0, 0, 0}, {});
    l.environment_map = plan::PreparedViewLighting::EnvironmentMap{{}, 1.0f, 0, 0};
    set_lighting(l);
    quad(c.material);
    // Each quad call replaces the planned draw: the bundles are rebuilt.
    world_.resource_mut<plan::RetainedFramePlan>()->draws.back().lit = 1;
    const V3 linear = {std::round(irradiance[0] * 255) / 255, std::round(irradiance[1] * 255) / 255,
                       std::round(irradiance[2] * 255) / 255};
    const V3 rad = {std::round(radiance[0] * 255) / 255, std::round(radiance[1] * 255) / 255,
                    std::round(radiance[2] * 255) / 255};
    expect_centre(Mirror(c.material).environment(linear, rad), c.what);
  }
}

// A diffusely transmissive surface lit only from behind by a point light far
// along -z shows the light passed through: the back term alone, with
// n·l = l·h = 1, is the transmissive colour × Burley(1) = 1/π × the light.
TEST_F(LitMaterialTest, PointLightBehindPassesThroughATransmissiveSurface) {
  constexpr float DISTANCE = 1000, LIGHT = 0.8f;
  const V3 base{0.8f, 0.6f, 0.4f};
  plan::PreparedViewLighting l = lighting({0, 0, 0, 0}, {});
  l.local_light_count = 1;
  set_lighting(l);
  plan::ExtractedLighting::Local point;
  point.entity = 1;
  point.position = {0.5f, 0, -DISTANCE};
  point.color = {LIGHT * DISTANCE * DISTANCE, LIGHT * DISTANCE * DISTANCE, LIGHT * DISTANCE * DISTANCE, 0};
  plan::ExtractedLighting lights;
  lights.local_lights = std::make_shared<const std::vector<plan::ExtractedLighting::Local>>(1, point);
  lights.local_light_revision = 1;
  world_.insert_resource(std::move(lights));

  for (float transmission : {0.0f, 1.0f}) {
    quad({base, 0.5f, 0, 0.5f, {}});
    const ecs::Entity e = world_.resource_mut<plan::RetainedFramePlan>()->draws.back().instance;
    world_.get_mut<plan::PreparedLitInstanceProperties>(e)->diffuse_transmission = transmission;
    V3 expected;
    for (size_t c = 0; c < 3; ++c) expected[c] = transmission * base[c] * LIGHT / PI;
    expect_centre(expected, transmission > 0 ? "transmissive" : "opaque");
  }
}

TEST(SamplerSharingMap, SharesEqualSettingsAndTheDefaultSampler) {
  ::gpu::SamplerDesc linear;
  linear.mag_filter = ::gpu::FilterMode::Linear;
  ::gpu::SamplerDesc linear_named = linear;
  linear_named.label = "other";
  ::gpu::SamplerDesc nearest;
  std::array<std::optional<::gpu::SamplerDesc>, MATERIAL_SLOT_COUNT> settings{};
  settings[0] = linear;        // own
  settings[2] = linear;        // equal to slot 0
  settings[3] = nearest;       // differs
  settings[4] = linear_named;  // equal but for its label
  settings[5] = nearest;       // equal to slot 3
  const SamplerMap map = sampler_sharing_map(settings);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], 1) << "the first default-sampler slot";
  EXPECT_EQ(map[2], 0);
  EXPECT_EQ(map[3], 3);
  EXPECT_EQ(map[4], 4);
  EXPECT_EQ(map[5], 3);
  for (size_t i = 6; i < MATERIAL_SLOT_COUNT; ++i) EXPECT_EQ(map[i], 1) << i;
  EXPECT_EQ(sampler_sharing_map({}), (SamplerMap{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LitMaterialTest, SlotsSharingASamplerSampleThroughIt) {
  const plan::AssetKey base = plan::AssetKey(ecs::std_plugins::AssetIndex{5, 0});
  const plan::AssetKey emissive = plan::AssetKey(ecs::std_plugins::AssetIndex{6, 0});
  plan::ExtractedImageAssets images;
  ecs::std_plugins::SamplerDescriptor linear;
  linear.mag_filter = linear.min_filter = ecs::std_plugins::FilterMode::Linear;
  for (auto [key, texel] : {std::pair{base, std::array<uint8_t, 4>{255, 255, 255, 255}},
                            std::pair{emissive, std::array<uint8_t, 4>{51, 102, 0, 255}}}) {
    plan::ExtractedImage image;
    image.format = ecs::std_plugins::TextureFormat::Rgba8Unorm;
    image.width = image.height = 1;
    image.data.assign(texel.begin(), texel.end());
    image.sampler.descriptor = linear;
    images.images[key] = image;
    world_.resource_mut<plan::GpuWritePlan>()->image_uploads.push_back({key, 0});
  }
  world_.insert_resource(std::move(images));
  set_lighting(lighting({0, 0, 0, 0}, {}));
  Material m;
  m.emissive = {1, 1, 1};
  quad(m);
  auto& draw = world_.resource_mut<plan::RetainedFramePlan>()->draws.back();
  draw.textures[SLOT_BASE_COLOR] = plan::ImageId(base);
  draw.textures[SLOT_EMISSIVE] = plan::ImageId(emissive);
  expect_centre({0.2f, 0.4f, 0}, "emissive through the base colour's sampler");
  ASSERT_EQ(rt_->materials.specialized_layouts.size(), 1u);
  const SamplerMap& map = rt_->materials.specialized_layouts.begin()->first;
  EXPECT_EQ(map[SLOT_EMISSIVE], SLOT_BASE_COLOR);
  EXPECT_EQ(map[SLOT_NORMAL_MAP], SLOT_NORMAL_MAP);
  EXPECT_EQ(map[SLOT_OCCLUSION], SLOT_NORMAL_MAP);
}

// The transmission and specular texture sets reach slots 10 to 14 through
// the instance's entry: each texture below changes the shading from what
// the slot's default texture gives.
TEST_F(LitMaterialTest, TransmissionAndSpecularSetsBindTheirTextures) {
  plan::ExtractedImageAssets images;
  auto image = [&](uint32_t index, std::array<uint8_t, 4> texel) {
    const plan::AssetKey key = plan::AssetKey(ecs::std_plugins::AssetIndex{index, 0});
    plan::ExtractedImage one;
    one.format = ecs::std_plugins::TextureFormat::Rgba8Unorm;
    one.width = one.height = 1;
    one.data.assign(texel.begin(), texel.end());
    images.images[key] = one;
    world_.resource_mut<plan::GpuWritePlan>()->image_uploads.push_back({key, 0});
    return plan::ImageId(key);
  };
  // The shader halves the specular texture's alpha: 255 halves the
  // reflectance, where the default's alpha of 2 keeps it.
  const plan::ImageId specular = image(20, {255, 255, 255, 255});
  const plan::ImageId black_tint = image(21, {0, 0, 0, 255});
  const plan::ImageId no_diffuse_transmission = image(22, {255, 255, 255, 0});
  world_.insert_resource(std::move(images));

  struct Case {
    const char* what;
    float diffuse_transmission;  // of the instance
    std::array<std::optional<plan::ImageId>, 3> transmission;
    std::array<std::optional<plan::ImageId>, 2> specular;
    float mirrored_reflectance;
  };
  const Case cases[] = {
      {"specular texture", 0, {}, {specular, std::nullopt}, 0.25f},
      {"black specular tint texture", 0, {}, {std::nullopt, black_tint}, 0.0f},
      {"diffuse transmission texture without transmission", 1, {no_diffuse_transmission, std::nullopt, std::nullopt},
       {}, 0.5f},
  };
  const float angle = 0.7f;
  const V3 light{1, 1, 1}, ambient{0.3f, 0.3f, 0.3f};
  set_lighting(lighting({ambient[0], ambient[1], ambient[2], 0}, {light_at(angle, light)}));
  for (const Case& c : cases) {
    const Material m{{0.8f, 0.6f, 0.4f}, 0.5f, 0, 0.5f, {}};
    quad(m);
    const ecs::Entity instance = world_.resource<plan::RetainedFramePlan>().draws.back().instance;
    world_.get_mut<plan::PreparedLitInstanceProperties>(instance)->diffuse_transmission = c.diffuse_transmission;
    plan::PreparedMaterialTextureSets sets;
    sets.transmission[instance] = c.transmission;
    sets.specular[instance] = c.specular;
    world_.insert_resource(std::move(sets));
    Material mirrored = m;
    mirrored.reflectance = c.mirrored_reflectance;
    const Mirror mirror(mirrored);
    expect_centre(add(mirror.ambient(ambient), mirror.directional(angle, light)), c.what);
  }
}

}  // namespace
}  // namespace reactive_render::gpu
