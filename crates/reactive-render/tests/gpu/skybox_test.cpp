// The skybox drawn by the frame into the offscreen target on lavapipe: a
// cube of six one-texel faces seen through a 90° perspective camera, under
// several rotations, against a CPU mirror of the shader's ray; scene draws
// keep their pixels; a skybox whose image is missing or flat, or whose view
// has no uniform slot, draws nothing.

#include <gmock/gmock.h>

#include <cmath>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"

namespace reactive_render::gpu {
namespace {

// Renders one view with a skybox and compares captured pixels with colours worked out on the CPU.
// SetUp fills the world, the frame plan and the write plan by hand; a test then changes one of
// them, calls frame() to encode and capture, and passes chosen pixels to expect_pixel, with
// sky(mirrored_face()) as the expected colour. Changes have to be made, and their writes queued,
// before frame() is called.
constexpr uint32_t W = 32, H = 32;
// The projection gives depth NEAR / distance, so the quad at z = -1 has depth 0.1 while the far
// end tends to 0.
constexpr float NEAR = 0.1f;
// Scales the face colours; at 0.5 a skybox drawn without its brightness would fail the comparison.
constexpr float BRIGHTNESS = 0.5f;
using Rgb = std::array<float, 3>;
using ecs::std_plugins::Quat;
using ecs::std_plugins::Vec3;

const plan::AssetKey MESH = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});
const plan::AssetKey CUBE = plan::AssetKey(ecs::std_plugins::AssetIndex{2, 0});
// Uploaded like the cube but with a single layer, for the case of a resident image of the wrong
// shape.
const plan::AssetKey FLAT = plan::AssetKey(ecs::std_plugins::AssetIndex{3, 0});
// No face colour at half brightness equals this, so a skipped skybox can be told from a drawn one.
constexpr Rgb CLEAR = {0, 0, 0.25f};
// Faces in layer order +X, -X, +Y, -Y, +Z, -Z.
constexpr std::array<Rgb, 6> FACES = {Rgb{1, 0, 0}, Rgb{0, 1, 0}, Rgb{0, 0, 1},
                                      Rgb{1, 1, 0}, Rgb{1, 0, 1}, Rgb{0, 1, 1}};

// The face the shader samples for pixel (px, py): the ray through the
// pixel centre at the far plane, rotated by q, with z flipped.
size_t mirrored_face(uint32_t px, uint32_t py, Quat q) {
  // Maps pixel centres to -1..1 with y pointing up: pixel (16, 16) gives x = 0.03125 and y =
  // -0.03125.
  const float x = (px + 0.5f) / W * 2 - 1, y = 1 - (py + 0.5f) / H * 2;
  // At 90° the view reaches exactly 1 sideways at distance 1, so the clip coordinates serve
  // directly as the ray's x and y.
  const Vec3 v = Vec3{x, y, -1}.normalized();
  const Vec3 u{q.x, q.y, q.z};
  // Rotates v by a unit quaternion without building a matrix: v + 2u × (u × v + wv). A quarter
  // turn about y takes (0, 0, -1) to (-1, 0, 0), which is face 1.
  const Vec3 d = v + u.cross(u.cross(v) + v * q.w) * 2.0f;
  const float ax = std::abs(d.x), ay = std::abs(d.y), az = std::abs(d.z);
  // The axis with the largest magnitude picks the face; a tie goes to x first, then y.
  if (ax >= ay && ax >= az) return d.x > 0 ? 0 : 1;
  if (ay >= az) return d.y > 0 ? 2 : 3;
  // The flipped z makes the unrotated camera, looking down -z, see face 4.
  return -d.z > 0 ? 4 : 5;
}

class SkyboxTest : public testing::OffscreenGpuTest {
 protected:
  void SetUp() override {
    start(W, H);
    // The ASSERTs inside start() return only from there; the world and runtime must not be used
    // after a failed start.
    if (HasFatalFailure()) return;

    plan::PreparedView view;
    view.clear_color = plan::Vec4{CLEAR[0], CLEAR[1], CLEAR[2], 1};
    view.msaa_samples = 1;
    view.skybox_image = plan::ImageId(CUBE);
    // A 90° reversed-depth perspective looking down -z from the origin.
    plan::PreparedViewUniform uniform;
    // The columns give clip = (x, y, NEAR, -z): w is the distance ahead of the camera, and no far
    // plane is needed.
    uniform.clip_from_world.cols = {plan::Vec4{1, 0, 0, 0}, plan::Vec4{0, 1, 0, 0}, plan::Vec4{0, 0, 0, -1},
                                    plan::Vec4{0, 0, NEAR, 0}};
    uniform.skybox = plan::PreparedViewUniform::Skybox{Quat{}, BRIGHTNESS};
    view_ = world_.spawn(std::move(view), std::move(uniform));
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    // The slot is what lets the frame find this view's uniform; the Slot case takes it away again.
    writes->view_slots[view_] = {0, 1};
    writes->next_view_slot = 1;
    writes->view_uniform_writes.push_back({view_, 0, 256});
    auto frame_plan = world_.resource_mut<plan::RetainedFramePlan>();
    frame_plan->views = {view_};
    frame_plan->skyboxes = {{view_, plan::ImageId(CUBE)}};

    plan::ExtractedImageAssets images;
    plan::ExtractedImage cube;
    cube.format = ecs::std_plugins::TextureFormat::Rgba8Unorm;
    cube.width = cube.height = 1;
    cube.layer_count = 6;
    // Value 3 goes with the six-layer cube here, and the flat image below uses 1.
    cube.view_dimension = 3;
    // One RGBA texel per layer, in face order, for 24 bytes in all. The channels are 0 or 1, so
    // they convert to bytes without rounding.
    for (const Rgb& c : FACES) {
      for (float ch : c) cube.data.push_back(static_cast<uint8_t>(ch * 255));
      cube.data.push_back(255);
    }
    cube.sampler.descriptor = ecs::std_plugins::SamplerDescriptor{};
    images.images[CUBE] = cube;
    plan::ExtractedImage flat = cube;
    flat.layer_count = 1;
    flat.view_dimension = 1;
    // Cuts the copied data to the first texel, to match the single layer.
    flat.data.resize(4);
    images.images[FLAT] = flat;
    world_.insert_resource(std::move(images));
    writes->image_uploads.push_back({CUBE, 0});
    writes->image_uploads.push_back({FLAT, 0});
  }

  // Changing the component alone would leave the uniform buffer with the old rotation, so its
  // write is queued again.
  void set_rotation(Quat q) {
    world_.get_mut<plan::PreparedViewUniform>(view_)->skybox->rotation = q;
    world_.resource_mut<plan::GpuWritePlan>()->view_uniform_writes.push_back({view_, 0, 256});
  }

  // An opaque quad of colour `c` over the left half of the view, at z = -1.
  void left_half_quad(Rgb c) {
    plan::ExtractedMeshAssets meshes;
    plan::ExtractedMesh quad;
    // A unit quad; the instance matrix doubles its height and moves it to x = -1..0 at z = -1.
    // There w is 1, so it covers pixel columns 0 to 15 at full height.
    quad.positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
    quad.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    quad.colors.assign(4, {1, 1, 1, 1});
    quad.normals.assign(4, {0, 0, 1});
    // Both triangles run counter-clockwise as seen from the camera, from +z.
    quad.indices = {0, 2, 1, 0, 3, 2};
    meshes.meshes[MESH] = quad;
    world_.insert_resource(std::move(meshes));
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->mesh_geometry_uploads.push_back({MESH, 0});

    plan::PreparedInstanceProperties p;
    p.color = {c[0], c[1], c[2], 1};
    p.world_from_local.cols = {plan::Vec4{1, 0, 0, 0}, plan::Vec4{0, 2, 0, 0}, plan::Vec4{0, 0, 1, 0},
                               plan::Vec4{-0.5f, 0, -1, 1}};
    ecs::Entity e = world_.spawn(std::move(p), plan::PreparedSurfaceInstanceProperties{});
    writes->instance_slots[e] = {0, 1};
    writes->next_instance_slot = 1;
    writes->instance_writes.push_back({e, 0, 176});
    writes->surface_instance_writes.push_back({e, 0, 64});
    plan::RetainedDraw draw;
    draw.view = view_;
    draw.instance = e;
    draw.mesh = plan::MeshId(MESH);
    world_.resource_mut<plan::RetainedFramePlan>()->draws.push_back(draw);
  }

  // Advances the change tick after encoding, so edits made before the next frame count as newer
  // than this one. A failed capture gives an empty frame, which expect_pixel then rejects by size.
  CapturedFrame frame() {
    encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    auto captured = capture_offscreen_frame(*rt_);
    EXPECT_TRUE(captured) << captured.error();
    return captured ? *captured : CapturedFrame{};
  }

  void expect_pixel(const CapturedFrame& f, uint32_t x, uint32_t y, Rgb linear, const std::string& what) {
    // Checked before indexing, as a failed capture has no pixels.
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
    const uint8_t* p = &f.pixels[(size_t{y} * f.width + x) * 4];
    for (size_t ch = 0; ch < 3; ++ch) {
      // The expected colours are linear and the capture holds sRGB bytes; two steps of difference
      // are allowed for rounding. Alpha is not compared.
      EXPECT_NEAR(p[ch], srgb_byte(linear[ch]), 2) << what << " at " << x << "," << y << " channel " << ch;
    }
  }

  static Rgb sky(size_t face) {
    return {FACES[face][0] * BRIGHTNESS, FACES[face][1] * BRIGHTNESS, FACES[face][2] * BRIGHTNESS};
  }

  ecs::Entity view_;
};

// With the identity each pixel sees face 4, since |x| and |y| stay below |z|; the turns are what
// bring the other faces into the picture.
TEST_F(SkyboxTest, RotatedCubeMatchesTheMirroredRay) {
  constexpr float QUARTER = 1.5707964f;
  struct Case {
    const char* what;
    Quat rotation;
  };
  const Case cases[] = {
      {"identity", Quat{}},
      {"quarter turn about y", Quat::from_axis_angle({0, 1, 0}, QUARTER)},
      {"quarter turn back about y", Quat::from_axis_angle({0, 1, 0}, -QUARTER)},
      {"quarter turn about x", Quat::from_axis_angle({1, 0, 0}, QUARTER)},
      {"half turn about y", Quat::from_axis_angle({0, 1, 0}, 2 * QUARTER)},
      {"eighth turn about z", Quat::from_axis_angle({0, 0, 1}, QUARTER / 2)},
  };
  // The centre, and points well inside each quadrant and near the corners.
  const std::array<std::array<uint32_t, 2>, 5> points = {{{16, 16}, {4, 4}, {27, 5}, {6, 26}, {29, 28}}};
  for (const Case& c : cases) {
    set_rotation(c.rotation);
    const CapturedFrame f = frame();
    for (auto [x, y] : points) expect_pixel(f, x, y, sky(mirrored_face(x, y, c.rotation)), c.what);
  }
  // Distinct faces appear at all: the eighth turn splits the corners.
  EXPECT_NE(mirrored_face(2, 2, cases[5].rotation), mirrored_face(16, 16, cases[5].rotation));
}

// Columns 4 and 12 lie on the quad and column 24 beside it. The quad's depth of 0.1 beats the far
// end, so the sky must not cover it.
TEST_F(SkyboxTest, FillsOnlyWhatTheSceneLeftEmpty) {
  const Rgb quad_colour = {0.2f, 0.4f, 0.6f};
  left_half_quad(quad_colour);
  const CapturedFrame f = frame();
  expect_pixel(f, 4, 16, quad_colour, "scene draw in front of the sky");
  expect_pixel(f, 12, 4, quad_colour, "scene draw in front of the sky");
  expect_pixel(f, 24, 16, sky(mirrored_face(24, 16, Quat{})), "sky beside the draw");
}

enum class Missing { Image, Cube, Slot };

class SkyboxSkipTest : public SkyboxTest, public ::testing::WithParamInterface<Missing> {};

TEST_P(SkyboxSkipTest, DrawsNothing) {
  // The first frame proves that this set-up does draw the sky, so the clear colour afterwards
  // comes from the one change made below.
  expect_pixel(frame(), 16, 16, sky(4), "before");
  switch (GetParam()) {
    case Missing::Image:
      // No image was ever uploaded under this key, and the plan still asks for it.
      world_.resource_mut<plan::RetainedFramePlan>()->skyboxes = {
          {view_, plan::ImageId(plan::AssetKey(ecs::std_plugins::AssetIndex{9, 0}))}};
      break;
    case Missing::Cube:
      // This image was uploaded, so what stops the draw is its shape and not its absence.
      world_.resource_mut<plan::RetainedFramePlan>()->skyboxes = {{view_, plan::ImageId(FLAT)}};
      break;
    case Missing::Slot: world_.resource_mut<plan::GpuWritePlan>()->view_slots.clear(); break;
  }
  expect_pixel(frame(), 16, 16, CLEAR, "skipped");
}

INSTANTIATE_TEST_SUITE_P(NotResidentFlatOrNoSlot, SkyboxSkipTest,
                         ::testing::Values(Missing::Image, Missing::Cube, Missing::Slot));

}  // namespace
}  // namespace reactive_render::gpu
