// Frame metrics: attachment bytes of the kept window textures and the words
// the frame publishes.

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"
#include "reactive_render/gpu/frame_metrics.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {
namespace {

::gpu::TextureDesc texture(uint32_t w, uint32_t h, ::gpu::TextureFormat format, uint32_t samples = 1) {
  ::gpu::TextureDesc d;
  d.size = {w, h, 1};
  d.format = format;
  d.sample_count = samples;
  return d;
}

TEST(FrameMetricsTest, RenderTargetBytesOfOneWindow) {
  using F = ::gpu::TextureFormat;
  const ::gpu::TextureDesc kept[] = {
      texture(800, 600, F::Rgba16Float),     // resolved colour
      texture(400, 300, F::Rgba16Float),     // bloom a
      texture(400, 300, F::Rgba16Float),     // bloom b
      texture(800, 600, F::Depth32Float, 4),  // depth at 4 samples
      texture(800, 600, F::Rgba16Float, 4),   // multisample colour
  };
  // At 8 bytes a texel for Rgba16Float and 4 for Depth32Float, the sum is 3,840,000 for the
  // resolved colour, 960,000 for each bloom texture, 7,680,000 for depth and 15,360,000 for the
  // multisample colour. The last two are multiplied by their 4 samples.
  EXPECT_EQ(render_target_bytes(kept), 28'800'000u);
  EXPECT_EQ(render_target_bytes({}), 0u);
  EXPECT_EQ(attachment_bytes(texture(8, 8, F::Bc1RgbaUnorm)), 8u * 8 * 8);
  // A format without a fixed byte size must panic, so that it cannot slip into the total as a
  // wrong number.
  QUON_EXPECT_PANIC(attachment_bytes(texture(8, 8, F::Depth24PlusStencil8)), "attachment format has a byte size");
}

TEST(FrameMetricsTest, PublishedWordsLandWhereTheSnapshotReadsThem) {
  // The stage word is stored by hand before publishing and read back as 2 afterwards, so
  // publishing a frame must leave it alone.
  ReactiveGpuMetrics metrics;
  (*metrics.words)[METRIC_STARTUP_STAGE].store(2);
  FrameCounters c;
  c.encoded_views = 3;
  c.presented_frames = 1;
  c.staged_writes = 17;
  c.surface_configurations = 2;
  FrameSizes s;
  s.window_target_count = 1;
  s.color_target_width = 1280;
  s.color_target_height = 720;
  s.pending_redraw_target_count = 4;
  publish_frame_metrics(metrics, c, s, 99);
  ReactiveGpuMetricsSnapshot snap = snapshot(metrics);
  EXPECT_EQ(snap.startup_stage, 2u);
  EXPECT_EQ(snap.encoded_views, 3u);
  EXPECT_EQ(snap.presented_frames, 1u);
  // The counter array begins at word 2, so word n is read at index n - 2: word 14 is element 12.
  // Moving a word in the metrics layout means changing these indices too.
  EXPECT_EQ(snap.frame_counters[14 - 2], 17u);  // staged_writes is word 14
  EXPECT_EQ(snap.frame_counters[16 - 2], 2u);   // surface_configurations is word 16
  EXPECT_EQ(snap.frame_counters[19 - 2], 1u);   // window_target_count is word 19
  EXPECT_EQ(snap.color_target_width, 1280u);
  EXPECT_EQ(snap.color_target_height, 720u);
  EXPECT_EQ(snap.pending_redraw_target_count, 4u);
  EXPECT_EQ(snap.render_target_bytes, 99u);
}

}  // namespace
}  // namespace reactive_render::gpu
