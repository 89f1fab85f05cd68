// Image textures on the recording backend: uploads checked against the
// description's size, formats the device lacks, and external images
// shadowing assets.

#include <gmock/gmock.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "base/log.hpp"
#include "gpu/recording.hpp"
#include "reactive_render/gpu/image_textures.hpp"

namespace reactive_render::gpu {
namespace {

using ImageFormat = ecs::std_plugins::TextureFormat;

plan::AssetKey key(uint32_t n) { return plan::AssetKey(ecs::std_plugins::AssetIndex{n, 0}); }

// The byte count is passed in and not worked out from the other arguments, so a test can pair a
// description with data of any length.
plan::ExtractedImage image(ImageFormat format, uint32_t w, uint32_t h, uint32_t layers, uint32_t mips, size_t bytes) {
  plan::ExtractedImage i;
  i.format = format;
  i.width = w;
  i.height = h;
  i.layer_count = layers;
  i.mip_level_count = mips;
  // Six layers are described as a different view dimension from any other count. The cube case
  // below depends on this.
  i.view_dimension = layers == 6 ? 3 : 1;
  i.data.assign(bytes, 0x7f);
  return i;
}

// The warning and error lines of the renderer's GPU log target.
class GpuLog {
 public:
  // The pattern puts the level before the message, so a test can check both with one prefix such
  // as "error Refused image upload".
  GpuLog() : logger_(base::log::get("reactive_render::gpu").impl()) {
    sink_->set_pattern("%l %v");
    logger_.sinks().push_back(sink_);
  }
  // The logger is only borrowed, so the sink has to be taken out of its list again, or it would go
  // on collecting lines after this object is gone.
  ~GpuLog() { std::erase(logger_.sinks(), sink_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  spdlog::logger& logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

class ImageTexturesTest : public ::testing::Test {
 protected:
  // Invalidations are cleared before the update, so a test that checks the list sees one frame's
  // entries only. Assets and external images stay as earlier frames left them.
  ImageFrameChanges frame(const plan::GpuWritePlan& plan) {
    table_.invalidations.clear();
    return update_images(*device_, table_, plan, &assets_, &externals_);
  }
  // The asset stays stored after its upload. The removal step of the external image test needs
  // that, because its frame has an empty plan and the texture must be made again from the stored
  // asset.
  ImageFrameChanges upload(uint32_t id, plan::ExtractedImage i) {
    assets_.images[key(id)] = std::move(i);
    plan::GpuWritePlan plan;
    plan.image_uploads.push_back({key(id), 0});
    return frame(plan);
  }
  // The test acts as the producer here: it makes the texture, view and sampler itself, and the
  // image table must not destroy them.
  external::ExternalImage external_image(uint32_t texture_id) {
    external::ExternalImage e;
    e.texture_desc.label = "video";
    e.texture_desc.size = {2, 2, 1};
    e.texture_desc.format = ::gpu::TextureFormat::Bgra8Unorm;
    e.texture_desc.usage = ::gpu::texture_usage::TEXTURE_BINDING | ::gpu::texture_usage::COPY_DST;
    e.texture = *device_->create_texture(e.texture_desc);
    e.view = *device_->create_texture_view(e.texture, {});
    e.sampler = *device_->create_sampler({});
    e.texture_id = texture_id;
    return e;
  }

  // BC is the only compressed family enabled, so BC1 images upload while an ETC2 image is skipped.
  std::unique_ptr<::gpu::recording::RecordingDevice> device_ = ::gpu::recording::create_device(
      {.features = {.texture_compression_bc = true}});
  ImageTable table_;
  plan::ExtractedImageAssets assets_;
  external::ReactiveExternalImages externals_;
};

TEST_F(ImageTexturesTest, DataShorterThanTheDescriptionIsRefusedWithOneError) {
  struct Case {
    const char* name;
    // The data has exactly the described size. With 3 mips, 4x4 RGBA8 takes 64 + 16 + 4 = 84
    // bytes. A 5x5 BC1 image rounds up to 2 blocks each way, so 4 blocks of 8 bytes make 32.
    plan::ExtractedImage exact;
  };
  const Case cases[] = {
      {"rgba8 3x2", image(ImageFormat::Rgba8UnormSrgb, 3, 2, 1, 1, 24)},
      {"rgba8 4x4 with 3 mips", image(ImageFormat::Rgba8Unorm, 4, 4, 1, 3, 64 + 16 + 4)},
      {"rgba16f cube 2x2", image(ImageFormat::Rgba16Float, 2, 2, 6, 1, 6 * 32)},
      {"bc1 5x5: 2x2 blocks rounded up", image(ImageFormat::Bc1RgbaUnorm, 5, 5, 1, 1, 4 * 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image_byte_size(c.exact), c.exact.data.size());
    {
      // This log ends with its block, so the one opened below counts the lines of the refused
      // upload alone.
      GpuLog log;
      plan::ExtractedImage exact = c.exact;
      upload(1, exact);
      EXPECT_TRUE(table_.image_textures.contains(key(1)));
      EXPECT_TRUE(log.lines().empty());
    }
    GpuLog log;
    device_->clear_calls();
    plan::ExtractedImage short_data = c.exact;
    // A single missing byte must be enough for the upload to be refused.
    short_data.data.pop_back();
    upload(1, short_data);
    // The old texture is gone, no new one is made and nothing is read.
    EXPECT_FALSE(table_.image_textures.contains(key(1)));
    for (const std::string& call : device_->calls()) EXPECT_THAT(call, ::testing::StartsWith("destroy_"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], ::testing::StartsWith("error Refused image upload"));
    // Bind groups and bundles may still use the destroyed texture, so its users are invalidated
    // although nothing takes its place.
    EXPECT_THAT(table_.invalidations, ::testing::ElementsAre(ImageInvalidation{key(1), false}));
  }
}

// Mip-major data holds both layers of mip 0 before those of mip 1, so the writes go through the
// layers first. The pitch is 4 bytes times the mip's width: 8, then 4.
TEST_F(ImageTexturesTest, UploadsEveryLayerAndMipInTheDataOrder) {
  plan::ExtractedImage i = image(ImageFormat::Rgba8Unorm, 2, 2, 2, 2, 2 * (16 + 4));
  i.data_order = 1;  // mip-major
  upload(1, i);
  std::vector<std::string> writes;
  for (const std::string& c : device_->calls()) {
    // Cutting each call at its mip drops the leading part, so the expected lines need not name the
    // texture.
    if (c.rfind("write_texture", 0) == 0) writes.push_back(c.substr(c.find(" mip")));
  }
  EXPECT_THAT(writes, ::testing::ElementsAre(" mip=0 at 0,0,0 bytes=16 pitch=8 size 2x2x1",
                                             " mip=0 at 0,0,1 bytes=16 pitch=8 size 2x2x1",
                                             " mip=1 at 0,0,0 bytes=4 pitch=4 size 1x1x1",
                                             " mip=1 at 0,0,1 bytes=4 pitch=4 size 1x1x1"));
}

// A 1x1 image with one mip takes exactly one texel, so its computed size can be compared with the
// block size of the GPU format. The image has no data, since only its description is read.
TEST(ImageFormatTest, EveryAcceptedUncompressedFormatHasAGpuFormatOfItsSize) {
  for (uint16_t code = 0; code <= static_cast<uint16_t>(ImageFormat::Astc); ++code) {
    plan::ExtractedImage i = image(static_cast<ImageFormat>(code), 1, 1, 1, 1, 0);
    if (!plan::is_sampleable_format(i.format)) continue;
    if (code >= static_cast<uint16_t>(ImageFormat::Bc1RgbaUnorm)) break;  // the compressed families follow
    const auto size = image_byte_size(i);
    ASSERT_TRUE(size) << code;
    const auto format = image_gpu_format(i, {});
    ASSERT_TRUE(format) << code;
    EXPECT_EQ(::gpu::format_info(*format).block_bytes, *size) << code;
  }
}

// The 8 bytes are the right size for one 4x4 ETC2 block, so the image is turned away for its
// format and not its length. That is logged as a warning, where short data is an error.
TEST_F(ImageTexturesTest, FormatsTheDeviceCannotSampleWarnAndDrawTheDefault) {
  GpuLog log;
  upload(1, image(ImageFormat::Etc2Rgb8Unorm, 4, 4, 1, 1, 8));
  EXPECT_FALSE(table_.image_textures.contains(key(1)));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], ::testing::StartsWith("warning Skipped image in a format the device cannot sample"));
}

TEST(ReactiveExternalImagesTest, InsertAndRemoveHandBackRecordsAndTrackChanges) {
  external::ReactiveExternalImages images;
  EXPECT_FALSE(images.remove(key(1)));  // absent: nothing changes
  EXPECT_TRUE(images.removed.empty());
  external::ExternalImage first, second;
  first.texture_id = 1;
  second.texture_id = 2;
  EXPECT_FALSE(images.insert(key(1), first));
  // Inserting over an entry hands back the record it replaced, and removing hands back the latest
  // one.
  EXPECT_EQ(images.insert(key(1), second)->texture_id, 1u);
  EXPECT_EQ(images.remove(key(1))->texture_id, 2u);
  images.insert(key(2), first);
  const auto changes = images.take_changes();
  // Key 1 was inserted and then removed, so it is listed as removed only. Taking the changes also
  // empties both lists, so each change is reported once.
  EXPECT_THAT(changes.changed, ::testing::ElementsAre(key(2)));
  EXPECT_THAT(changes.removed, ::testing::ElementsAre(key(1)));
  EXPECT_TRUE(images.changed.empty() && images.removed.empty());
}

TEST_F(ImageTexturesTest, ExternalImagesShadowAssetsUntilRemoved) {
  upload(1, image(ImageFormat::Rgba8Unorm, 1, 1, 1, 1, 4));
  // Kept for the end of the test, where the asset must come back in a new texture and not under
  // this handle.
  const ::gpu::TextureHandle asset_texture = table_.image_textures.at(key(1)).texture;

  external::ExternalImage video = external_image(7);
  externals_.insert(key(1), video);
  // The plan is empty, so the change comes from the external images alone. The first registration
  // replaces the asset's texture and invalidates with the whole-entry flag, unlike the later
  // updates.
  ImageFrameChanges registered = frame({});
  EXPECT_THAT(registered.changed_external, ::testing::ElementsAre(key(1)));
  EXPECT_EQ(table_.image_textures.at(key(1)).texture, video.texture);
  EXPECT_EQ(table_.external_image_updates, 1u);
  EXPECT_THAT(table_.invalidations, ::testing::ElementsAre(ImageInvalidation{key(1), true}));

  // A planned upload of the same id keeps the external texture.
  upload(1, image(ImageFormat::Rgba8Unorm, 1, 1, 1, 1, 4));
  EXPECT_EQ(table_.image_textures.at(key(1)).texture, video.texture);

  // Marked changed with the same descriptor: listed, nothing rebuilt.
  externals_.insert(key(1), video);
  ImageFrameChanges same = frame({});
  EXPECT_THAT(same.changed_external, ::testing::ElementsAre(key(1)));
  EXPECT_EQ(table_.external_image_updates, 1u);
  EXPECT_TRUE(table_.invalidations.empty());

  // A new label or a replaced view re-registers and invalidates its users.
  for (int step = 0; step < 2; ++step) {
    // One field changes per step, and the changed record becomes the base for the next, so the
    // second step differs from what is registered in its view id alone. The update count goes to
    // 2, then 3.
    external::ExternalImage changed = video;
    if (step == 0) changed.label = "camera";
    if (step == 1) changed.view_id = 3;
    externals_.insert(key(1), changed);
    frame({});
    EXPECT_EQ(table_.external_image_updates, 2u + step);
    EXPECT_THAT(table_.invalidations, ::testing::ElementsAre(ImageInvalidation{key(1), false}));
    video = changed;
  }

  // Removal: the asset of the same id is uploaded again in the same frame,
  // and the producer's texture is left alone.
  externals_.remove(key(1));
  device_->clear_calls();
  frame({});
  const GpuImage& back = table_.image_textures.at(key(1));
  // The table made this texture itself and so owns it, unlike the producer's, whose handle must
  // not appear in any destroy call below.
  EXPECT_TRUE(back.owned);
  EXPECT_NE(back.texture, asset_texture);
  EXPECT_FALSE(table_.external_image_descriptors.contains(key(1)));
  for (const std::string& call : device_->calls()) {
    EXPECT_NE(call, fmt::format("destroy_texture {}", video.texture.bits()));
  }

  // An external image without an asset is simply removed.
  externals_.insert(key(2), external_image(1));
  frame({});
  externals_.remove(key(2));
  frame({});
  // No asset is stored under key 2, so there is nothing to fall back on and the entry disappears.
  EXPECT_FALSE(table_.image_textures.contains(key(2)));
}

}  // namespace
}  // namespace reactive_render::gpu
