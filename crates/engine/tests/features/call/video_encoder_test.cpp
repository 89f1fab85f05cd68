// Opening the local video encoder: the settings mapping as a table, the
// HEVC fallback over scripted openers, and the real codecs.

#include <gtest/gtest.h>

#include <limits>

#include "../../log_capture.hpp"
#include "quon_engine/features/call/session/participant/track/local/capture/encoder.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::encoder {
namespace {

using OpenResult = base::Result<std::unique_ptr<video::VideoEncoder>, std::string>;

// Checks the pure mapping from a request to an encoder config, with no codec opened. The request
// is filled by position: width, height, frame rate and bitrate come first, the sixth value picks
// HEVC and the seventh constant bitrate, so reordering those fields would silently change what the
// rows mean.
TEST(VideoEncoderOpen, SettingsMapping) {
  // At this bitrate the 0.9 mean is 3,865,470,565.5; the expected value drops the half, so a
  // mapping that rounds would fail by one.
  constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* what;
    EncoderRequest request;
    double fps;
    std::uint32_t gop;
    video::EncoderRateControl control;
    std::uint32_t mean;
    std::uint32_t peak;
    std::uint8_t codec;
  };
  const Case cases[] = {
      {"rate 0 counts as 1", {640, 360, 0, 1'000'000, 0, 0, 1}, 1.0, 1, video::EncoderRateControl::Cbr, 1'000'000,
       1'000'000, video::CODEC_H264},
      {"variable: mean 0.9 of the bitrate", {1280, 720, 30, 1'000'000, 0, 1, 0}, 30.0, 30,
       video::EncoderRateControl::Vbr, 900'000, 1'000'000, video::CODEC_HEVC},
      {"variable at the u32 limit truncates", {1280, 720, 60, MAX, 0, 0, 0}, 60.0, 60, video::EncoderRateControl::Vbr,
       3'865'470'565u, MAX, video::CODEC_H264},
  };
  for (const Case& c : cases) {
    const video::VideoEncoderConfig cfg = encoder_config(c.request);
    EXPECT_EQ(cfg.frame_rate, c.fps) << c.what;
    EXPECT_EQ(cfg.gop_length, c.gop) << c.what;
    EXPECT_EQ(cfg.rate_control, c.control) << c.what;
    EXPECT_EQ(cfg.bitrate, c.mean) << c.what;
    EXPECT_EQ(cfg.peak_bitrate, c.peak) << c.what;
    EXPECT_EQ(cfg.codec, c.codec) << c.what;
    EXPECT_EQ(cfg.width, c.request.width) << c.what;
    EXPECT_EQ(cfg.height, c.request.height) << c.what;
    EXPECT_EQ(cfg.time_base_num, 1u) << c.what;
    EXPECT_EQ(cfg.time_base_den, 1'000'000u) << c.what;
    EXPECT_EQ(cfg.vbv_ms, 50u) << c.what;
    EXPECT_EQ(cfg.b_frames, 0u) << c.what;
    EXPECT_EQ(cfg.temporal_layers, 1) << c.what;
    EXPECT_FALSE(cfg.low_latency_off) << c.what;
    // Both limits must be unset; one expectation fails if either is present.
    EXPECT_FALSE(cfg.min_qp.has_value() || cfg.max_qp.has_value()) << c.what;
    EXPECT_EQ(video::profile_number(cfg.h264_profile), 66u) << c.what;
  }
}

// Openers that succeed with the real H.264 encoder or fail with a text.
EncoderOpener failing(const char* text) {
  // The lambda keeps only the pointer, so the text must outlive the opener, as string literals do.
  return [text](const video::VideoEncoderConfig&) -> OpenResult { return base::Err{std::string(text)}; };
}

TEST(VideoEncoderOpen, HevcFallbackAndErrors) {
  // The real opener, so the rows expected to succeed need a working H.264 encoder on the host.
  const EncoderOpener h264 = EncoderOpeners::platform().h264;
  struct Case {
    const char* what;
    std::uint8_t hevc;
    EncoderOpeners openers;
    std::optional<std::uint8_t> tag;  // none: an error
    // Compared with the whole error message, and left empty where the open succeeds.
    std::string error_prefix;
    std::size_t warnings;
  };
  // Openers are listed HEVC first, then H.264. With both failing, the HEVC reason reaches only the
  // warning, while the returned error carries the H.264 reason behind "h264 fallback encoder: ".
  const Case cases[] = {
      {"H.264 asked", 0, {failing("unused"), h264}, TAG_H264, "", 0},
      {"HEVC refused: H.264 with one warning", 1, {failing("no hevc here"), h264}, TAG_H264, "", 1},
      {"neither codec", 1, {failing("no hevc here"), failing("broken")}, std::nullopt,
       "h264 fallback encoder: broken", 1},
      {"H.264 refused", 0, {failing("unused"), failing("broken")}, std::nullopt, "h264 encoder: broken", 0},
  };
  for (const Case& c : cases) {
    // Created anew for each case and before the open, so the warnings counted below belong to this
    // case alone.
    testing::LogCapture logs({"quon_engine::features::call::session::participant::track::local::capture::encoder"});
    auto opened = open_video_encoder({320, 180, 30, 500'000, 0, c.hevc, 1}, c.openers);
    // Must stop the test on a mismatch, because the branches below read the value or the error
    // according to the expected outcome.
    ASSERT_EQ(static_cast<bool>(opened), c.tag.has_value()) << c.what;
    if (c.tag) {
      EXPECT_EQ(opened->tag, *c.tag) << c.what;
      EXPECT_EQ(opened->encoder->codec_name(), "h264") << c.what;
    } else {
      EXPECT_EQ(opened.error(), c.error_prefix) << c.what;
    }
    const auto warnings = logs.at("warning");
    ASSERT_EQ(warnings.size(), c.warnings) << c.what;
    if (c.warnings) {
      // Both rows that warn use the same HEVC failure text, so one literal serves them.
      EXPECT_EQ(warnings[0], "HEVC encoder unavailable (no hevc here); falling back to H.264");
    }
  }
}

// Uses the default openers, so a host without a usable HEVC encoder fails here, either at the open
// or by falling back to the H.264 tag.
TEST(VideoEncoderOpen, PlatformOpensHevc) {
  auto opened = open_video_encoder({320, 180, 30, 500'000, 0, 1, 0});
  ASSERT_TRUE(static_cast<bool>(opened)) << opened.error();
  EXPECT_EQ(opened->tag, TAG_HEVC);
  EXPECT_EQ(opened->encoder->config().gop_length, 30u);
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::capture::encoder
