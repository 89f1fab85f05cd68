// Effect programs drawn by the frame into the offscreen target on lavapipe:
// a surface effect recorded into a retained bundle and replayed unchanged,
// a surface effect's extra passes after the surface (blending, order, clip
// inheritance, the suppress and pass flags), mesh effects replacing the
// fragment stage of unlit and lit materials, and a program that does not
// compile leaving out only its own draws.

#include <gmock/gmock.h>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "support/validated_gpu.hpp"
#include "support/decorated_surface.hpp"
#include "support/instance_slot.hpp"

namespace reactive_render::gpu {
namespace {

constexpr uint32_t W = 64, H = 32;
using Rgb = std::array<float, 3>;
constexpr Rgb CLEAR = {0, 0, 0.2f};

const plan::AssetKey MESH = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});

// The surface painted green in its own shape, within the inherited clip.
constexpr std::string_view GREEN_SURFACE = R"glsl(
#ifdef REACTIVE_SHADER_FRAGMENT
layout(location = 0) out vec4 effect_color;
void green_fragment() {
  vec4 shaded = shade_surface_with_paint_override(1.0, vec4(0.0, 1.0, 0.0, 1.0));
  if (shaded.a <= 0.0 || outside_shader_clip(in_instance_index, in_world_position)) discard;
  effect_color = shaded;
}

// Extra passes: half-transparent blue and red over a copy of the quad.
void blue_fragment() {
  if (outside_shader_clip(in_instance_index, in_world_position)) discard;
  effect_color = vec4(0.0, 0.0, 1.0, 0.5);
}
void red_fragment() {
  if (outside_shader_clip(in_instance_index, in_world_position)) discard;
  effect_color = vec4(1.0, 0.0, 0.0, 0.5);
}
#endif

#ifdef REACTIVE_SHADER_VERTEX
// The surface's quad moved 20 units to the right.
void beside_vertex() {
  vertex_surface();
  out_world_position.x += 20.0;
  gl_Position = view.clip_from_world * vec4(out_world_position, 1.0);
}
#endif
)glsl";

// The material's own shading, then the instance's first effect parameter
// as the colour.
constexpr std::string_view PARAMETER_MESH = R"glsl(
void parameter_fragment() {
  material_fragment();
  color_out = vec4(instances[instance_index].shader_parameters[0].rgb, color_out.a);
}
)glsl";

plan::ReactiveShaderProgram surface_program() {
  plan::ReactiveShaderProgram p;
  p.id = 31;
  p.surface_code = GREEN_SURFACE;
  p.surface_fragment_entry = "green_fragment";
  // Additive blue inheriting the clip, then red over it ignoring the clip.
  p.passes = {{"beside_vertex", "blue_fragment", 6, 1, 0}, {"beside_vertex", "red_fragment", 6, 0, 1}};
  return p;
}

plan::ReactiveShaderProgram mesh_program(uint64_t id, std::string_view code) {
  plan::ReactiveShaderProgram p;
  p.id = id;
  p.mesh_code = code;
  p.mesh_fragment_entry = "parameter_fragment";
  return p;
}

class EffectDrawsTest : public testing::OffscreenGpuTest {
 protected:
  void SetUp() override {
    start(W, H);
    if (HasFatalFailure()) return;
    // One orthographic camera over the target, y up, origin at the centre.
    plan::PreparedView view;
    view.clear_color = plan::Vec4{CLEAR[0], CLEAR[1], CLEAR[2], 1};
    view.msaa_samples = 1;
    plan::PreparedViewUniform uniform;
    uniform.clip_from_world.cols = {plan::Vec4{2.0f / W, 0, 0, 0}, plan::Vec4{0, 2.0f / H, 0, 0},
                                    plan::Vec4{0, 0, 0, 0}, plan::Vec4{0, 0, 0.5f, 1}};
    view_ = world_.spawn(std::move(view), std::move(uniform), plan::PreparedViewLighting{});
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->view_slots[view_] = {0, 1};
    writes->next_view_slot = 1;
    writes->view_uniform_writes.push_back({view_, 0, 256});
    writes->view_lighting_writes.push_back({view_, 0, 256});
    world_.resource_mut<plan::RetainedFramePlan>()->views = {view_};
  }

  // A 12 × 12 red surface centred at pixel (x, 16), with an optional clip
  // region: centre x, half width and half height.
  ecs::Entity surface(uint32_t slot, float x, const plan::ReactiveShaderProgram* effect, uint8_t flag = 0,
                      uint8_t variant = 0, std::optional<std::array<float, 3>> clip = std::nullopt) {
    surface::ReactiveSurface s;
    s.size = {12, 12};
    s.fills = {surface::paint::Solid{{1, 0, 0, 1}}};
    plan::PreparedInstanceProperties p;
    p.kind = 1;
    p.world_from_local.cols[3] = {x - W / 2.0f, 0, 0, 1};
    if (clip) {
      clip::ReactiveClipRegion region;
      region.half_size = {(*clip)[1], (*clip)[2]};
      region.world_to_local.cols[3] = {-((*clip)[0] - W / 2.0f), 0, 0, 1};
      p.clip_regions = clip::ComputedReactiveClips(std::vector<clip::ReactiveClipRegion>{region});
    }
    ecs::Entity e = testing::spawn_decorated_surface(world_, s, std::move(p), slot);
    plan::RetainedDraw draw;
    draw.view = view_;
    draw.instance = e;
    draw.surface = 1;
    draw.alpha_mode = 2;
    draw.effect = effect;
    draw.effect_flag = flag;
    draw.effect_variant = variant;
    world_.resource_mut<plan::RetainedFramePlan>()->draws.push_back(draw);
    return e;
  }

  // A 12 × 12 white quad centred at pixel (x, 16), lit or unlit, with a
  // mesh effect whose first parameter is `parameter`.
  void quad(uint32_t slot, float x, bool lit, const plan::ReactiveShaderProgram* effect, Rgb parameter = {}) {
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    if (!mesh_uploaded_) {
      plan::ExtractedMeshAssets meshes;
      plan::ExtractedMesh mesh;
      mesh.positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
      mesh.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      mesh.colors.assign(4, {1, 1, 1, 1});
      mesh.normals.assign(4, {0, 0, 1});
      mesh.indices = {0, 2, 1, 0, 3, 2};
      meshes.meshes[MESH] = mesh;
      world_.insert_resource(std::move(meshes));
      writes->mesh_geometry_uploads.push_back({MESH, 0});
      writes->mesh_normal_uploads.push_back({MESH, 0});
      mesh_uploaded_ = true;
    }
    plan::PreparedInstanceProperties p;
    p.world_from_local.cols = {plan::Vec4{12, 0, 0, 0}, plan::Vec4{0, 12, 0, 0}, plan::Vec4{0, 0, 1, 0},
                               plan::Vec4{x - W / 2.0f, 0, 0, 1}};
    if (effect != nullptr) {
      p.effect = effect;
      p.effect_variant = 0;
      p.shader_parameters[0] = {parameter[0], parameter[1], parameter[2], 1};
    }
    plan::PreparedLitInstanceProperties l;
    l.perceptual_roughness = 0.5f;
    l.reflectance = 0.5f;
    ecs::Entity e = world_.spawn(std::move(p), std::move(l), plan::PreparedSurfaceInstanceProperties{});
    testing::place_instance(*writes, e, slot);
    writes->lit_instance_writes.push_back({e, slot * 96ull, 96});
    writes->surface_instance_writes.push_back({e, slot * 64ull, 64});
    plan::RetainedDraw draw;
    draw.view = view_;
    draw.instance = e;
    draw.mesh = plan::MeshId(MESH);
    draw.lit = lit ? 1 : 0;
    draw.effect = effect;
    world_.resource_mut<plan::RetainedFramePlan>()->draws.push_back(draw);
  }

  CapturedFrame frame() {
    encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    auto captured = capture_offscreen_frame(*rt_);
    EXPECT_TRUE(captured) << captured.error();
    return captured ? *captured : CapturedFrame{};
  }

  void expect_pixel(const CapturedFrame& f, uint32_t x, uint32_t y, Rgb linear, const std::string& what) {
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
    const uint8_t* p = &f.pixels[(size_t{y} * f.width + x) * 4];
    for (size_t ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(p[ch], srgb_byte(linear[ch]), 2) << what << " at " << x << "," << y << " channel " << ch;
    }
  }

  ecs::Entity view_;
  bool mesh_uploaded_ = false;
};

TEST_F(EffectDrawsTest, SurfaceEffectIsRecordedOnceAndReplayedInSteadyFrames) {
  const plan::ReactiveShaderProgram program = surface_program();
  surface(0, 12, &program);
  surface(1, 40, nullptr);
  const CapturedFrame first = frame();
  expect_pixel(first, 12, 16, {0, 1, 0}, "effect surface");
  expect_pixel(first, 40, 16, {1, 0, 0}, "plain surface");
  // Different programs never share an instanced draw.
  EXPECT_EQ(rt_->retained.encoded_draws, 2u);
  const uint64_t recorded = rt_->retained.render_bundle_rebuilds;
  EXPECT_EQ(rt_->surface_effects.modules.size(), 1u);

  const CapturedFrame steady = frame();
  EXPECT_EQ(rt_->retained.render_bundle_rebuilds, recorded) << "a steady frame records nothing";
  EXPECT_EQ(rt_->retained.encoded_draws, 2u);
  EXPECT_EQ(steady.pixels, first.pixels);
}

TEST_F(EffectDrawsTest, ExtraPassesFollowTheSurfaceInOrder) {
  const plan::ReactiveShaderProgram program = surface_program();
  // The clip holds the surface (6..18) and the left half of its copy
  // beside it (26..32 of 26..38).
  surface(0, 12, &program, 0, 1, std::array<float, 3>{19, 13, 8});
  // Over the clear colour: additive blue at half strength, then red over
  // it; only red where the clip leaves out the blue pass.
  const Rgb both = {0.5f, 0, (CLEAR[2] + 0.5f) * 0.5f};
  const Rgb red_only = {0.5f, 0, CLEAR[2] * 0.5f};
  struct Case {
    uint8_t flag, variant;
    Rgb at_surface, copy_inside_clip, copy_outside_clip;
  };
  const Case cases[] = {
      {0, 1, {0, 1, 0}, both, red_only},
      {1, 1, CLEAR, both, red_only},  // the surface's own draw suppressed
      {0, 0, {0, 1, 0}, CLEAR, CLEAR},  // passes off
  };
  for (const Case& c : cases) {
    {
      auto plan = world_.resource_mut<plan::RetainedFramePlan>();
      plan->draws.back().effect_flag = c.flag;
      plan->draws.back().effect_variant = c.variant;
    }
    const std::string what = "flag " + std::to_string(c.flag) + " variant " + std::to_string(c.variant);
    const CapturedFrame f = frame();
    expect_pixel(f, 12, 16, c.at_surface, what + ": surface");
    expect_pixel(f, 29, 16, c.copy_inside_clip, what + ": copy inside the clip");
    expect_pixel(f, 35, 16, c.copy_outside_clip, what + ": copy outside the clip");
  }
  EXPECT_EQ(rt_->surface_effects.pass_modules.at(program.id).size(), 2u);
}

TEST_F(EffectDrawsTest, MeshEffectsReplaceTheFragmentStage) {
  const plan::ReactiveShaderProgram program = mesh_program(51, PARAMETER_MESH);
  quad(0, 8, false, &program, {0.2f, 0.6f, 0.4f});
  quad(1, 24, false, nullptr);
  quad(2, 40, true, &program, {0.7f, 0.1f, 0.3f});
  const CapturedFrame f = frame();
  expect_pixel(f, 8, 16, {0.2f, 0.6f, 0.4f}, "unlit quad with the effect");
  expect_pixel(f, 24, 16, {1, 1, 1}, "unlit quad without it");
  expect_pixel(f, 40, 16, {0.7f, 0.1f, 0.3f}, "lit quad with the effect");
  expect_pixel(f, 56, 16, CLEAR, "background");
  // Slots 0 and 1 share the mesh but not the program: two draws, and a
  // third for the lit quad.
  EXPECT_EQ(rt_->retained.encoded_draws, 3u);
  EXPECT_EQ(rt_->mesh_effects.pipelines.size(), 2u);

  const uint64_t recorded = rt_->retained.render_bundle_rebuilds;
  EXPECT_EQ(frame().pixels, f.pixels);
  EXPECT_EQ(rt_->retained.render_bundle_rebuilds, recorded);
}

TEST_F(EffectDrawsTest, ProgramsThatDoNotCompileLeaveOnlyTheirDrawsOut) {
  const plan::ReactiveShaderProgram broken_mesh = mesh_program(61, "void parameter_fragment() { undefined_call(); }");
  plan::ReactiveShaderProgram broken_surface = surface_program();
  broken_surface.id = 62;
  broken_surface.surface_code = "void green_fragment() { undefined_call(); }";
  quad(0, 8, false, &broken_mesh, {0.2f, 0.6f, 0.4f});
  quad(1, 24, false, nullptr);
  surface(2, 40, &broken_surface);
  surface(3, 56, nullptr);
  for (int i = 0; i < 2; ++i) {
    const CapturedFrame f = frame();
    expect_pixel(f, 8, 16, CLEAR, "broken mesh effect");
    expect_pixel(f, 24, 16, {1, 1, 1}, "plain quad");
    expect_pixel(f, 40, 16, CLEAR, "broken surface effect");
    expect_pixel(f, 56, 16, {1, 0, 0}, "plain surface");
  }
  EXPECT_THAT(rt_->failed_effect_programs, ::testing::ElementsAre(61u, 62u));
}

}  // namespace
}  // namespace reactive_render::gpu
