// The GPU caches keyed by images and targets on the recording backend:
// invalidation by image, end-of-frame pruning of transmission copies, the
// camera membership test, and the ASTC block and channel in texture
// format keys.

#include <gmock/gmock.h>

#include <limits>

#include "gpu/recording.hpp"
#include "reactive_render/gpu/camera_tables.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/retained_draws.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/gpu/view_passes.hpp"

namespace reactive_render::gpu {
namespace {

using ImageFormat = ecs::std_plugins::TextureFormat;

// Keys made from the same index compare equal. The tests rely on this when they build a key again
// to look up an entry.
plan::AssetKey image(uint32_t index) { return plan::AssetKey(ecs::std_plugins::AssetIndex{index, 0}); }

plan::ViewTarget window(uint32_t index) {
  plan::ViewTarget t;
  t.kind = plan::ViewTarget::Kind::Window;
  t.window = ecs::Entity{index, 0};
  return t;
}

// The fixture and the runtime share one recording device, so handles made here can be put straight
// into the runtime's caches, and the call log covers both.
class ImageCachesTest : public ::testing::Test {
 protected:
  // Building a new runtime also empties every cache and resets the discarded bundle count. The
  // invalidation test calls this again for each of its cases for that reason.
  void SetUp() override {
    auto made = create_gpu_resources(8, 8, GpuHandles{nullptr, nullptr, device_}, false);
    ASSERT_TRUE(made) << made.error().message;
    rt_ = std::make_unique<GpuRuntime>(std::move(*made));
  }

  ::gpu::BindGroupHandle group() {
    // One kind of group serves every cache, whatever layout that cache's real groups have: the
    // tests look at keys and handles, not at what a group binds.
    auto made = device_->create_bind_group(
        {"cached", rt_->materials.view_transmission_layout, {{0, {}, {}, rt_->default_textures[1].view}}});
    EXPECT_TRUE(made);
    return *made;
  }

  ::gpu::RenderBundleHandle bundle() {
    // The bundle records no draws. It only has to yield a handle that tests as set, because
    // sizes() counts batches by that.
    auto made = device_->create_render_bundle_encoder({"bundle", {::gpu::TextureFormat::Rgba16Float}}).finish();
    EXPECT_TRUE(made);
    return *made;
  }

  // A retained list of recorded bundles, one per set of captured images.
  RetainedDrawKey list(uint64_t step, std::vector<std::set<plan::AssetKey>> captured) {
    // The step alone tells these keys apart, so a second call with the same step would add batches
    // to the existing list instead of making a new one.
    RetainedDrawKey key;
    key.step = step;
    RetainedDrawList& l = rt_->retained.lists[key];
    for (auto& images : captured) l.batches.push_back({std::move(images), 0, 1, bundle()});
    return key;
  }

  // The sizes of every image-keyed cache and the bundles still recorded.
  std::vector<size_t> sizes() const {
    // Bundles are counted apart from lists because an invalidation can clear a batch's bundle and
    // leave the batch and its list in place. The list count alone would not show that.
    size_t recorded = 0;
    for (const auto& [key, l] : rt_->retained.lists) {
      for (const RetainedDrawBatch& b : l.batches) recorded += b.bundle ? 1 : 0;
    }
    return {rt_->materials.unlit_texture_bind_groups.size(),
            rt_->materials.specialized_texture_bind_groups.size(),
            rt_->materials.environment_shadow_bind_groups.size(),
            rt_->skybox.bind_groups.size(),
            rt_->retained.surface_bind_groups.size(),
            rt_->retained.lists.size(),
            recorded};
  }

  std::shared_ptr<::gpu::recording::RecordingDevice> device_ = ::gpu::recording::create_device();
  std::unique_ptr<GpuRuntime> rt_;
};

// Every cache holds one entry naming A, one naming B and one naming
// neither; each invalidation removes exactly what names its image.
TEST_F(ImageCachesTest, InvalidationRemovesOnlyWhatNamesTheImage) {
  // Images 3 and 4 serve below as fillers that no case invalidates, and image 9 is in no cache at
  // all.
  const plan::AssetKey a = image(1), b = image(2), unused = image(9);
  struct Case {
    const char* name;
    plan::AssetKey image;
    // When false, only the bundles that captured the image are dropped and their list stays. When
    // true, a list with such a bundle is erased whole, along with its bundles that never captured
    // the image.
    bool whole_entry;
    // unlit, texture sets, environment pairs, skybox, surface groups,
    // retained lists, recorded bundles
    std::vector<size_t> sizes;
    // Four bundles start out recorded. Invalidating A discards the two that captured it, or all
    // three of the first list with the whole-entry flag, which leaves the second list's one. B is
    // captured by a single bundle, so three remain.
    uint64_t discarded;
  } cases[] = {
      {"an image nothing uses", unused, false, {3, 3, 3, 2, 3, 2, 4}, 0},
      {"an image nothing uses, whole entry", unused, true, {3, 3, 3, 2, 3, 2, 4}, 0},
      {"A drops its bundles and keeps the lists", a, false, {2, 2, 2, 1, 2, 2, 2}, 2},
      {"A with the whole-entry flag drops its list", a, true, {2, 2, 2, 1, 2, 1, 1}, 3},
      {"B as the second of a pair", b, false, {2, 2, 2, 2, 2, 2, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs full caches and a zero discard count, so the runtime is replaced instead of
    // carrying over what the last case removed.
    SetUp();
    MaterialImages set_a{}, set_b{}, plain{};
    set_a[SLOT_NORMAL_MAP] = a;
    // The lightmap's place comes right after the material slots, so a search that stopped at
    // MATERIAL_SLOT_COUNT would miss B and leave this set cached.
    set_b[MATERIAL_SLOT_COUNT] = b;  // the lightmap
    for (const std::optional<plan::AssetKey>& key : {std::optional<plan::AssetKey>{a}, std::optional<plan::AssetKey>{b},
                                                     std::optional<plan::AssetKey>{}}) {
      rt_->materials.unlit_texture_bind_groups[key] = group();
      rt_->retained.surface_bind_groups[key] = group();
    }
    rt_->materials.specialized_texture_bind_groups[set_a] = group();
    rt_->materials.specialized_texture_bind_groups[set_b] = group();
    rt_->materials.specialized_texture_bind_groups[plain] = group();
    // A is the first of its pair and B the second, so both halves of the key have to be compared.
    // The third pair names neither and must survive every case.
    rt_->materials.environment_shadow_bind_groups[{a, image(3)}] = group();
    rt_->materials.environment_shadow_bind_groups[{image(3), b}] = group();
    rt_->materials.environment_shadow_bind_groups[{image(3), image(4)}] = group();
    // The skybox cache gets only two entries, none of them for B, which is why its count stays at
    // 2 when B is invalidated.
    rt_->skybox.bind_groups[a] = group();
    rt_->skybox.bind_groups[image(3)] = group();
    // One list with bundles capturing A, nothing, A and B; one capturing
    // nothing.
    list(0, {{a}, {}, {a, b}});
    list(1, {{}});
    // Checking the starting sizes first makes sure that a failure below comes from the
    // invalidation and not from the setup.
    ASSERT_EQ(sizes(), (std::vector<size_t>{3, 3, 3, 2, 3, 2, 4}));

    invalidate_image_caches(*rt_, {c.image, c.whole_entry});
    EXPECT_EQ(sizes(), c.sizes);
    EXPECT_EQ(rt_->retained.discarded_bundles, c.discarded);
    // The unused image never had an entry, so looking for its absence would prove nothing.
    if (c.image != unused) {
      EXPECT_FALSE(rt_->materials.unlit_texture_bind_groups.contains(c.image));
      EXPECT_FALSE(rt_->retained.surface_bind_groups.contains(c.image));
    }
    // The none key is never an image's entry.
    EXPECT_TRUE(rt_->materials.unlit_texture_bind_groups.contains(std::nullopt));
    EXPECT_TRUE(rt_->retained.surface_bind_groups.contains(std::nullopt));
  }
}

// A copy survives if its target is among the handled ones or if it has no target. Window 3 is
// handled but has no copy, and pruning must not make one. The survivors keep their order.
TEST_F(ImageCachesTest, PruningKeepsTheCopiesOfHandledTargetsAndThoseWithoutOne) {
  auto copy = [&](std::optional<plan::ViewTarget> target) {
    TransmissionTarget t;
    t.target = target;
    ::gpu::TextureDesc desc{"copy", {4, 4, 1}, 1, 1, ::gpu::TextureDimension::D2, ::gpu::TextureFormat::Rgba16Float,
                            ::gpu::texture_usage::TEXTURE_BINDING};
    t.texture = *device_->create_texture(desc);
    t.view = *device_->create_texture_view(t.texture, {});
    t.bind_group = group();
    return t;
  };
  std::vector<TransmissionTarget> copies = {copy(window(1)), copy(std::nullopt), copy(window(2))};
  // Forgetting the calls that created the copies leaves only the releases made by pruning to be
  // counted.
  device_->clear_calls();
  prune_transmission_targets(*device_, copies, {window(2), window(3)});
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].target, std::nullopt);
  EXPECT_EQ(copies[1].target, window(2));
  // The dropped copy's bind group, view and texture are released.
  EXPECT_EQ(device_->calls().size(), 3u);

  // With no handled target at all, window 2's copy goes as well, and only the copy without a
  // target is left.
  prune_transmission_targets(*device_, copies, {});
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].target, std::nullopt);
}

// Without a table every camera belongs to every target. With one, the camera must be listed and
// its stored target must equal the one asked for, so an unlisted camera or an absent target gives
// false.
TEST(TargetMembershipTest, CamerasBelongToTheTargetTheirTableNames) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  const ecs::Entity camera{5, 0}, unlisted{6, 0};
  plan::ViewTarget size_only;
  size_only.kind = plan::ViewTarget::Kind::Size;
  size_only.size = {640, 480};
  // One pixel of height is the only difference, so sizes must match exactly to count as the same
  // target.
  plan::ViewTarget other_size = size_only;
  other_size.size = {640, 481};
  plan::ViewTarget nan_image;
  nan_image.kind = plan::ViewTarget::Kind::Image;
  nan_image.image = plan::ImageId(image(7));
  // NaN never equals itself in a plain float comparison, which would leave this camera outside its
  // own target. The comparison of targets has to treat two NaN scales as equal.
  nan_image.image_scale_factor = NaN;
  const plan::ViewTarget no_data;  // the variant without data
  struct Case {
    const char* name;
    // When false, a null table is passed and the stored target plays no part in the answer.
    bool table;
    plan::ViewTarget stored;
    ecs::Entity asked;
    std::optional<plan::ViewTarget> target;
    bool belongs;
  } cases[] = {
      {"no table: every camera", false, window(1), unlisted, window(2), true},
      {"no table, no target", false, window(1), camera, std::nullopt, true},
      {"camera not in the table", true, window(1), unlisted, window(1), false},
      {"same window", true, window(1), camera, window(1), true},
      {"other window", true, window(1), camera, window(2), false},
      {"window against a size", true, window(1), camera, size_only, false},
      {"same size", true, size_only, camera, size_only, true},
      {"other size", true, size_only, camera, other_size, false},
      {"image with NaN scales", true, nan_image, camera, nan_image, true},
      {"variant without data", true, no_data, camera, no_data, true},
      {"a listed camera and no target", true, window(1), camera, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraTables tables;
    // Only this camera is entered, so the unlisted one exercises the lookup that finds nothing.
    tables.targets[camera] = c.stored;
    EXPECT_EQ(belongs_to_target(c.table ? &tables : nullptr, c.asked, c.target), c.belongs);
  }
}

// Texture format keys: ASTC images keep their channel in the format, only
// the block the layer has maps to one, and other formats ignore the ASTC
// fields.
TEST(TextureFormatKeyTest, AstcBlockAndChannelChooseTheFormat) {
  namespace sp = ecs::std_plugins;
  using G = ::gpu::TextureFormat;
  ::gpu::Features astc;
  // Each feature set enables a single compressed family, so the case that asks for ASTC on the BC
  // device shows that the right feature is checked.
  astc.texture_compression_astc = true;
  ::gpu::Features bc;
  bc.texture_compression_bc = true;
  struct Case {
    const char* name;
    ImageFormat format;
    sp::AstcBlock block;
    sp::AstcChannel channel;
    ::gpu::Features features;
    // No value means that the image has no usable GPU format. Among the ASTC cases only the 4x4
    // block in unorm or sRGB gets one. HDR and the larger blocks get none even with the feature
    // enabled.
    std::optional<G> expected;
  } cases[] = {
      {"ASTC 4x4 unorm", ImageFormat::Astc, sp::AstcBlock::B4x4, sp::AstcChannel::Unorm, astc, G::Astc4x4Unorm},
      {"ASTC 4x4 sRGB", ImageFormat::Astc, sp::AstcBlock::B4x4, sp::AstcChannel::UnormSrgb, astc,
       G::Astc4x4UnormSrgb},
      {"ASTC 4x4 HDR", ImageFormat::Astc, sp::AstcBlock::B4x4, sp::AstcChannel::Hdr, astc, std::nullopt},
      {"ASTC 5x5 is not 4x4", ImageFormat::Astc, sp::AstcBlock::B5x5, sp::AstcChannel::Unorm, astc, std::nullopt},
      {"ASTC 12x12", ImageFormat::Astc, sp::AstcBlock::B12x12, sp::AstcChannel::UnormSrgb, astc, std::nullopt},
      {"ASTC without the feature", ImageFormat::Astc, sp::AstcBlock::B4x4, sp::AstcChannel::Unorm, bc, std::nullopt},
      {"BC1 ignores the ASTC fields", ImageFormat::Bc1RgbaUnorm, sp::AstcBlock::B8x8, sp::AstcChannel::Hdr, bc,
       G::Bc1RgbaUnorm},
      {"RGBA8 ignores the ASTC fields", ImageFormat::Rgba8Unorm, sp::AstcBlock::B6x6, sp::AstcChannel::UnormSrgb, {},
       G::Rgba8Unorm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan::ExtractedImage i;
    i.format = c.format;
    i.astc_block = c.block;
    i.astc_channel = c.channel;
    // The fields of the image and the device features are all the function is given, so no runtime
    // or device is needed here.
    EXPECT_EQ(image_gpu_format(i, c.features), c.expected);
  }
}

}  // namespace
}  // namespace reactive_render::gpu
