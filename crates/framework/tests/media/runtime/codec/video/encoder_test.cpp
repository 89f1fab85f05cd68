/*
 * Tests the encoders on three levels: pure helper functions, the encoder core over scripted
 * transforms, and the real H.264 and HEVC encoders. In the scripted tests a fake transform owned
 * by the core plays back prepared outputs and results while recording messages, inputs and
 * property writes, so exact sequences can be compared. The real encoders are checked by decoding
 * their packets again and, where present, by asking ffprobe. Further tests cover draining, a
 * measured bitrate step and failures during creation, including the balance of the platform
 * start-up count.
 */
#include <gtest/gtest.h>

#include <limits>

#include "../../../test_support.hpp"
#include "fake_transform.hpp"
#include "media/runtime/codec/video/encoder_core.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"
#include <fmt/format.h>
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/x265/encoder.hpp"

namespace vorla_framework::media::runtime::codec::video {
namespace {

namespace pm = ::platform::media;
using detail::EncoderCore;
using media_test::FakeTransform;
using media_test::ScriptedOutput;
using Vec = std::vector<std::uint8_t>;

// When a side exceeds the limit, a scaled size comes first and the original second, so the
// original is still there to try. A size within the limit is the sole candidate and stays
// untouched, even with odd sides such as 1281 x 721.
TEST(EncoderHelpers, SizeCandidates) {
  using P = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(detail::size_candidates(8192, 4320, 8192), (P{{8192, 4320}}));
  // 100 x 8192 / 8193 is 99.98, cut to 99 and then lowered to the even 98.
  EXPECT_EQ(detail::size_candidates(8193, 100, 8192), (P{{8192, 98}, {8193, 100}}));
  EXPECT_EQ(detail::size_candidates(10000, 5000, 8192), (P{{8192, 4096}, {10000, 5000}}));
  // The taller side decides here: 7680 x 8192 / 9000 = 6990.5, which becomes 6990.
  EXPECT_EQ(detail::size_candidates(7680, 9000, 8192), (P{{6990, 8192}, {7680, 9000}}));
  EXPECT_EQ(detail::size_candidates(5120, 2880, 4096), (P{{4096, 2304}, {5120, 2880}}));
  EXPECT_EQ(detail::size_candidates(4096, 4097, 4096), (P{{4094, 4096}, {4096, 4097}}));
  EXPECT_EQ(detail::size_candidates(6000, 1001, 4096), (P{{4096, 682}, {6000, 1001}}));
  EXPECT_EQ(detail::size_candidates(1281, 721, 4096), (P{{1281, 721}}));
}

TEST(EncoderHelpers, FrameRatesAndTimes) {
  // Rates round to the nearest integer with halves going up, so 2.5 gives 3. Rates below one half
  // and NaN both give 0, which callers must be ready for.
  EXPECT_EQ(detail::integer_frame_rate(29.97), 30u);
  EXPECT_EQ(detail::integer_frame_rate(0.3), 0u);
  EXPECT_EQ(detail::integer_frame_rate(2.5), 3u);
  EXPECT_EQ(detail::integer_frame_rate(std::nan("")), 0u);
  // Transform times count units of 100 ns, so a second is 10,000,000. Ticks are multiplied by the
  // time base and that number: 40 ticks of 1/1000 s make 400,000.
  EXPECT_EQ(detail::mf_time_from_ticks(1'000'000, 1, 1'000'000), 10'000'000);
  EXPECT_EQ(detail::mf_time_from_ticks(40, 1, 1000), 400'000);
  // A zero denominator counts as 1, so 40 ticks are read as 40 seconds and no division by zero
  // happens.
  EXPECT_EQ(detail::mf_time_from_ticks(40, 1, 0), 400'000'000);
  EXPECT_EQ(detail::default_mf_duration(30.0), 333'333);
  // A frame rate of 0 would give an infinite duration, which saturates at the largest integer; NaN
  // becomes 0.
  EXPECT_EQ(detail::default_mf_duration(0.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(detail::default_mf_duration(std::nan("")), 0);
  EXPECT_EQ(detail::ticks_from_mf_time(10'000'000, 1, 1'000'000), 1'000'000);
  // The way back truncates: 33,333.3 microseconds become 33,333.
  EXPECT_EQ(detail::ticks_from_mf_time(333'333, 1, 1'000'000), 33'333);
  EXPECT_EQ(detail::ticks_from_mf_duration(333'333, 1, 1'000'000), 33'333);
  EXPECT_EQ(detail::ticks_from_mf_time(5, 0, 7), 35);  // a zero divisor counts as 1
}

TEST(EncoderHelpers, KeyframeScans) {
  // The unit type sits in bits 1 to 6 of the first header byte: (0x26 >> 1) & 0x3F = 19, an IDR
  // picture.
  EXPECT_TRUE(detail::hevc_is_keyframe(Vec{0, 0, 1, 0x26, 0x01, 0xAF}));
  EXPECT_FALSE(detail::hevc_is_keyframe(Vec{0, 0, 0, 1, 0x02, 0x01, 0xAF}));
  EXPECT_TRUE(detail::hevc_is_keyframe(Vec{0, 0, 1, 0xA6, 0x01, 0xAF}));  // forbidden bit ignored
  // The start code sits within the last four bytes, so the scan passes over it and a lone type
  // byte does not count as a keyframe.
  EXPECT_FALSE(detail::hevc_is_keyframe(Vec{0, 0, 1, 0x26}));
  EXPECT_TRUE(detail::h264_is_keyframe(Vec{0, 0, 0, 1, 0x65, 0x88}));
  EXPECT_FALSE(detail::h264_is_keyframe(Vec{0, 0, 0, 1, 0x41, 0x88}));
  // A start code beginning in the last four bytes is not examined.
  EXPECT_FALSE(detail::h264_is_keyframe(Vec{9, 9, 0, 0, 1, 0x65}));
}

TEST(EncoderHelpers, CreationPropertiesFollowTheConfig) {
  using P = pm::CodecProperty;
  // Reduces boolean and integer values to one number each, so that a whole plan compares as a
  // list. The order of the settings is part of the comparison.
  auto plan = [](const VideoEncoderConfig& c) {
    std::vector<std::pair<P, std::uint32_t>> out;
    for (const auto& s : detail::creation_properties(c)) {
      out.emplace_back(s.property, s.value.kind == pm::PropertyValue::Kind::Bool ? s.value.boolean : s.value.u32);
    }
    return out;
  };
  VideoEncoderConfig track;  // the local track at 2 Mbit/s, peak-constrained
  track.frame_rate = 30;
  track.gop_length = 30;
  track.vbv_ms = 50;
  track.rate_control = EncoderRateControl::Vbr;
  track.bitrate = 1'800'000;
  // The buffer size follows from bitrate and window: 1,800,000 bit/s x 50 ms = 90,000 bits. The
  // bitrate itself is not among these settings.
  EXPECT_EQ(plan(track), (std::vector<std::pair<P, std::uint32_t>>{
                             {P::RateControlMode, 1}, {P::GopSize, 30}, {P::LowLatencyMode, 1},
                             {P::DefaultBPictureCount, 0}, {P::BufferSize, 90'000}}));
  VideoEncoderConfig quality = track;
  quality.rate_control = EncoderRateControl::Quality;
  quality.gop_length = 0;
  quality.temporal_layers = 2;
  quality.min_qp = 20;
  quality.max_qp = 40;
  quality.low_latency_off = true;
  // Three settings vanish compared with the plan above: the GOP size because it is 0, low latency
  // because it is switched off, and the buffer size because quality mode leaves it out although
  // vbv_ms is still 50.
  EXPECT_EQ(plan(quality), (std::vector<std::pair<P, std::uint32_t>>{{P::RateControlMode, 3},
                                                                     {P::DefaultBPictureCount, 0},
                                                                     {P::TemporalLayerCount, 2},
                                                                     {P::MinQp, 20},
                                                                     {P::MaxQp, 40}}));
}

// ---------------------------------------------------------------------------
// The frame path over a scripted transform.

VideoEncoderConfig small_config() {
  // The time base is one microsecond, so pts values in these tests are microseconds. The size must
  // match tiny(), since the core rejects frames of another size.
  VideoEncoderConfig c;
  c.width = 4;
  c.height = 2;
  c.frame_rate = 30;
  c.time_base_num = 1;
  c.time_base_den = 1'000'000;
  c.bitrate = 1'000'000;
  return c;
}

struct Harness {
  // Borrowed: the core owns the transform, so this pointer is valid only as long as core lives.
  FakeTransform* fake = nullptr;
  std::unique_ptr<EncoderCore> core;
};

Harness harness(const detail::CodecTraits& traits, VideoEncoderConfig config = small_config()) {
  auto t = std::make_unique<FakeTransform>();
  // The raw pointer has to be taken before the transform is moved into the core; afterwards t is
  // empty. The final false passed to adopt selects the synchronous path, in contrast to the
  // event-driven test below.
  Harness h{t.get(), nullptr};
  auto core = EncoderCore::adopt(std::move(config), traits, std::move(t), false);
  EXPECT_TRUE(core);
  h.core = std::move(*core);
  return h;
}

VideoFrame tiny(std::int64_t ts) { return media_test::bgra_frame(4, 2, 0, ts); }

TEST(EncoderFramePath, StreamingMessagesAndSampleTimes) {
  auto h = harness(detail::hevc_traits());
  // Draining an encoder that has not seen a frame succeeds, returns nothing and leaves the
  // transform alone.
  EXPECT_TRUE(h.core->drain()->empty());
  EXPECT_TRUE(h.fake->messages.empty());  // nothing sent before streaming
  // Makes the second start-up message fail, so the first encode call stops before it passes any
  // input.
  h.fake->message_results[pm::Message::NotifyStartOfStream] = pm::E_FAIL;
  auto r = h.core->encode(tiny(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "START_OF_STREAM: Unspecified error (0x80004005)");
  h.fake->message_results.clear();
  // Streaming did not count as started after the failure, so this call sends both messages again.
  // The next call sends none, which gives the four messages expected below.
  ASSERT_TRUE(h.core->encode(tiny(1'000'000)));
  ASSERT_TRUE(h.core->encode(tiny(1'033'333)));
  using M = pm::Message;
  EXPECT_EQ(h.fake->messages, (std::vector<M>{M::NotifyBeginStreaming, M::NotifyStartOfStream,
                                              M::NotifyBeginStreaming, M::NotifyStartOfStream}));
  ASSERT_EQ(h.fake->inputs.size(), 2u);
  std::int64_t t = 0, d = 0;
  ASSERT_TRUE(pm::succeeded(h.fake->inputs[0]->get_time(t)));
  ASSERT_TRUE(pm::succeeded(h.fake->inputs[0]->get_duration(d)));
  // The pts of 1,000,000 microseconds becomes 10,000,000 units of 100 ns. The duration comes from
  // the frame rate, 10,000,000 / 30.
  EXPECT_EQ(t, 10'000'000);
  EXPECT_EQ(d, 333'333);
  EXPECT_EQ(h.fake->inputs[0]->buffer(0)->current_length(), 12u);  // 4x2 NV12
  // The frame from the failed first call is not counted.
  EXPECT_EQ(h.core->frames_submitted(), 2u);
}

TEST(EncoderFramePath, KeyframeRequestsFoldIntoOneCleanPoint) {
  auto h = harness(detail::h264_traits());
  // Requests set a flag and do not add up. The next frame uses it up, so the one after that
  // carries no clean-point mark.
  h.core->request_keyframe();
  h.core->request_keyframe();
  ASSERT_TRUE(h.core->encode(tiny(0)));
  ASSERT_TRUE(h.core->encode(tiny(1)));
  std::uint32_t v = 0;
  EXPECT_TRUE(pm::succeeded(h.fake->inputs[0]->attributes().get_u32(pm::Attribute::SampleCleanPoint, v)));
  EXPECT_FALSE(h.fake->inputs[1]->attributes().has(pm::Attribute::SampleCleanPoint));
}

TEST(EncoderFramePath, HevcParameterSetsCachedAndPrepended) {
  auto h = harness(detail::hevc_traits());
  const Vec vps = {0x40, 0x01, 0x0C}, sps = {0x42, 0x01, 0x01}, pps = {0x44, 0x01, 0xC1};
  const Vec idr = {0x26, 0x01, 0xAF, 0x11};
  auto au = [](std::initializer_list<Vec> units) {
    Vec out;
    for (const auto& u : units) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), u.begin(), u.end());
    }
    return out;
  };
  // All three outputs are fetched within a single encode call, as the core keeps reading until the
  // transform has nothing left. The first brings the parameter sets along and so fills the cache.
  h.fake->outputs.push_back({pm::S_OK, au({vps, sps, pps, idr}), 0, 333'333});
  h.fake->outputs.push_back({pm::S_OK, au({{0x02, 0x01, 0x55}}), 333'333, std::nullopt});
  h.fake->outputs.push_back({pm::S_OK, au({idr}), 666'666, 333'333});
  auto frames = h.core->encode(tiny(0));
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 3u);
  // A keyframe that already contains its sets passes through unchanged; they are not added a
  // second time.
  EXPECT_EQ(Vec((*frames)[0].bytes().begin(), (*frames)[0].bytes().end()), au({vps, sps, pps, idr}));
  EXPECT_TRUE((*frames)[0].is_keyframe);
  EXPECT_EQ((*frames)[0].frame_kind, 0);
  EXPECT_EQ((*frames)[0].codec, CODEC_HEVC);
  EXPECT_EQ((*frames)[0].duration, 33'333);
  EXPECT_FALSE((*frames)[1].is_keyframe);
  EXPECT_EQ((*frames)[1].frame_kind, 3);
  EXPECT_FALSE((*frames)[1].duration);
  // Output times are converted back to the configured time base, so 333,333 units of 100 ns become
  // 33,333 microseconds. A sample without a duration yields a packet without one.
  EXPECT_EQ((*frames)[1].pts, 33'333);
  // The script delivered this keyframe bare. The cached VPS, SPS and PPS go in front, in that
  // order, so that decoding can start here.
  EXPECT_EQ(Vec((*frames)[2].bytes().begin(), (*frames)[2].bytes().end()), au({vps, sps, pps, idr}));
  // Every frame of one call carries the same encode time.
  EXPECT_TRUE((*frames)[0].encode_time_us);
  EXPECT_EQ((*frames)[0].encode_time_us, (*frames)[2].encode_time_us);
}

TEST(EncoderFramePath, H264KeyframeWithoutSpsGetsTheCachedSets) {
  auto h = harness(detail::h264_traits());
  const Vec idr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  h.fake->outputs.push_back({pm::S_OK, idr, 0, std::nullopt});  // before any set was seen
  h.fake->outputs.push_back({pm::S_OK, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x84}, 1, std::nullopt});
  h.fake->outputs.push_back({pm::S_OK, idr, 2, std::nullopt});
  auto frames = h.core->encode(tiny(0));
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 3u);
  // With nothing cached yet the keyframe goes out as it came, without an error. The second output
  // then fills the cache that the third one draws on.
  EXPECT_EQ(Vec((*frames)[0].bytes().begin(), (*frames)[0].bytes().end()), idr);
  EXPECT_EQ(Vec((*frames)[2].bytes().begin(), (*frames)[2].bytes().end()),
            (Vec{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x84}));
  EXPECT_EQ((*frames)[2].codec, CODEC_H264);
}

TEST(EncoderFramePath, StreamChangeAndBadSamplesDoNotEndTheCall) {
  auto h = harness(detail::hevc_traits());
  // A format change and a success without a sample are both passed over, and reading goes on until
  // the real output arrives. Hence one frame and no error.
  h.fake->outputs.push_back({pm::MF_E_TRANSFORM_STREAM_CHANGE, {}, 0, std::nullopt});
  h.fake->outputs.push_back({pm::S_OK, {}, 0, std::nullopt, true});     // success without a sample
  h.fake->outputs.push_back({pm::S_OK, {0, 0, 1, 0x02, 0x01}, 10, std::nullopt});
  auto frames = h.core->encode(tiny(0));
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 1u);
  h.fake->outputs.push_back({pm::E_FAIL, {}, 0, std::nullopt});
  auto failed = h.core->encode(tiny(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "ProcessOutput: Unspecified error (0x80004005)");
  // A transform that refuses input makes the call fail as well. Only the prefix is compared, which
  // names the step that failed.
  h.fake->input_result = pm::MF_E_NOTACCEPTING;
  auto refused = h.core->encode(tiny(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text.rfind("ProcessInput: ", 0), 0u);
}

TEST(EncoderFramePath, InputProblemsAreErrors) {
  auto hevc = harness(detail::hevc_traits());
  VideoFrame hinted = tiny(0);
  // The frame still has CPU pixels, but a hint that cannot be used is an error and not a silent
  // fallback. The first value tells the texture kind: 1 is rejected as not D3D11, while 0 passes
  // that check and then fails for want of a device.
  hinted.gpu_hint = input::GpuTexture{1, nullptr};
  EXPECT_EQ(hevc.core->encode(hinted).error().text, "gpu_hint present but not a D3D11 texture");
  hinted.gpu_hint = input::GpuTexture{0, nullptr};
  EXPECT_EQ(hevc.core->encode(hinted).error().text, "gpu_hint received but no shared D3D11 device");
  VideoFrame gpu = tiny(0);
  gpu.data = input::GpuTexture{0, nullptr};
  EXPECT_EQ(hevc.core->encode(gpu).error().text, "GPU frame received but no shared D3D11 device");
  auto h264 = harness(detail::h264_traits());
  // The H.264 core rejects the same GPU frame with a message of its own, so the answer depends on
  // the codec traits.
  EXPECT_EQ(h264.core->encode(gpu).error().text, "GPU-backed frames not yet supported — convert to CPU first");
  VideoFrame no_planes = tiny(0);
  no_planes.format = input::PixelFormat::I420;
  // I420 needs three planes and this frame has two, so the V plane is reported as missing.
  no_planes.data = input::cpu_frame_data({{1}, {2}}, {});
  EXPECT_EQ(h264.core->encode(no_planes).error().text, "Missing V plane for I420");
  EXPECT_FALSE(h264.core->encode(media_test::bgra_frame(6, 2, 0, 0)));  // not the encoder's size
  EXPECT_TRUE(h264.core->encode(tiny(0)));  // still usable
}

TEST(EncoderControls, BitrateBufferAndQpRange) {
  auto cfg = small_config();
  cfg.rate_control = EncoderRateControl::Vbr;
  cfg.min_qp = 20;
  cfg.max_qp = 40;
  auto h = harness(detail::hevc_traits(), cfg);
  using P = pm::CodecProperty;
  h.core->shift_qp_range(5);
  // Shifts apply to the configured range of 20 to 40 and do not accumulate. After +5, a shift of
  // -3 writes 17 and 37, where accumulation would give 22 and 42.
  h.core->shift_qp_range(-3);
  // Setting a bitrate also switches the mode to constant bitrate. The window set next uses the new
  // rate: 1,500,000 x 500 ms = 750,000 bits.
  ASSERT_TRUE(h.core->set_bitrate(1'500'000));
  EXPECT_EQ(h.core->config().rate_control, EncoderRateControl::Cbr);
  h.core->set_vbv_window(500);
  EXPECT_EQ(h.fake->properties, (std::vector<std::pair<P, std::uint32_t>>{
                                    {P::MinQp, 25}, {P::MaxQp, 45}, {P::MinQp, 17}, {P::MaxQp, 37},
                                    {P::MeanBitRate, 1'500'000}, {P::BufferSize, 750'000}}));

  auto q = small_config();
  q.rate_control = EncoderRateControl::Quality;
  auto hq = harness(detail::h264_traits(), q);
  // In quality mode the window is stored but no buffer size is written to the transform.
  hq.core->set_vbv_window(200);
  // Without a configured range the shift starts from 0 and 51. The lower end is held at 0 instead
  // of going to -10, and the upper end becomes 41.
  hq.core->shift_qp_range(-10);
  EXPECT_EQ(hq.core->config().vbv_ms, 200u);
  EXPECT_EQ(hq.fake->properties, (std::vector<std::pair<P, std::uint32_t>>{{P::MinQp, 0}, {P::MaxQp, 41}}));

  hq.fake->property_result = pm::E_INVALIDARG;
  // The new bitrate and mode stay in the config even when the transform refuses the value, so a
  // caller cannot take the config as proof of what the transform accepted.
  auto refused = hq.core->set_bitrate(3'000'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "SetValue bitrate: The parameter is incorrect. (0x80070057)");
  EXPECT_EQ(hq.core->config().bitrate, 3'000'000u);
  EXPECT_EQ(hq.core->config().rate_control, EncoderRateControl::Cbr);

  // A transform without the property interface is no error: the bitrate then changes in the config
  // alone.
  hq.fake->has_codec_api = false;
  EXPECT_TRUE(hq.core->set_bitrate(100));
  EXPECT_EQ(hq.core->config().bitrate, 100u);
}

TEST(EncoderAsync, EventsDriveInputAndAWaitIsBounded) {
  auto t = std::make_unique<media_test::FakeAsyncTransform>();
  auto* fake = t.get();
  using E = pm::EventType;
  // The core may pass input only after a NeedInput event. Both outputs announced before it are
  // collected on the way, so the first call already returns two frames.
  fake->events = {E::HaveOutput, E::HaveOutput, E::NeedInput};
  fake->outputs.push_back({pm::S_OK, {0, 0, 1, 0x02, 0x01}, 0, std::nullopt});
  fake->outputs.push_back({pm::S_OK, {0, 0, 1, 0x02, 0x01}, 1, std::nullopt});
  auto core = EncoderCore::adopt(small_config(), detail::hevc_traits(), std::move(t), true);
  ASSERT_TRUE(core);
  auto frames = (*core)->encode(tiny(0));
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 2u);
  EXPECT_EQ(fake->inputs.size(), 1u);
  // An empty queue: the wait runs out and the call reports it.
  auto stuck = (*core)->encode(tiny(1));
  // The queue is used up, so no NeedInput can come. The call has to give up with an error instead
  // of blocking, and its frame never reaches the transform.
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind, MediaErrorKind::EncoderError);
  EXPECT_EQ(fake->inputs.size(), 1u);
}

// ---------------------------------------------------------------------------
// Real encoders: round trips through our decoder and the ffprobe tool.

struct RoundTrip {
  // Serves both as the test name suffix and as the stem of the stream file, so it must be unique
  // and made of letters, digits and underscores.
  const char* name;
  bool hevc;
  // Concerns the H.264 rows; the HEVC rows need some value here and carry Baseline.
  H264Profile profile;
  EncoderRateControl rc;
  std::uint32_t gop;
};

class EncoderRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncoderRoundTrip, DecodesToTheSourcePictures) {
  const auto& p = GetParam();
  constexpr std::uint32_t W = 320, H = 240;
  constexpr int N = 16;
  VideoEncoderConfig cfg;
  cfg.width = W;
  cfg.height = H;
  cfg.frame_rate = 25;
  cfg.time_base_num = 1;
  cfg.time_base_den = 1'000'000;
  cfg.gop_length = p.gop;
  cfg.rate_control = p.rc;
  cfg.bitrate = 3'000'000;
  cfg.vbv_ms = 500;
  cfg.h264_profile = p.profile;
  std::unique_ptr<VideoEncoder> enc;
  if (p.hevc) {
    auto e = HevcEncoder::create(cfg);
    ASSERT_TRUE(e) << to_string(e.error());
    enc = std::move(*e);
  } else {
    auto e = H264Encoder::create(cfg);
    ASSERT_TRUE(e) << to_string(e.error());
    enc = std::move(*e);
  }
  EXPECT_FALSE(enc->is_hardware_accelerated());
  EXPECT_EQ(enc->codec_name(), p.hevc ? "hevc" : "h264");
  std::vector<EncodedVideoFrame> packets;
  std::vector<VideoFrame> sources;
  for (int i = 0; i < N; ++i) {
    // Picture 9 falls off the regular grid of an 8-picture GOP, where keyframes come at 0 and 8,
    // so a keyframe there is the result of the request. In the row with a GOP of 1 each picture is
    // a keyframe anyway.
    if (i == 9) enc->request_keyframe();
    sources.push_back(media_test::bgra_frame(W, H, i, std::int64_t(i) * 40'000));
    auto out = enc->encode(sources.back());
    ASSERT_TRUE(out) << to_string(out.error());
    for (auto& f : *out) packets.push_back(std::move(f));
  }
  auto rest = enc->drain();
  ASSERT_TRUE(rest);
  for (auto& f : *rest) packets.push_back(std::move(f));
  ASSERT_EQ(packets.size(), std::size_t(N));
  EXPECT_TRUE(packets[0].is_keyframe);
  bool forced = false;
  // Searches by pts and not by position, so the check does not depend on the order of the packets.
  for (const auto& f : packets) forced |= f.is_keyframe && f.pts == 9 * 40'000;
  EXPECT_TRUE(forced) << "the requested keyframe is missing";

  // Our decoder, NV12 out, in display order.
  VideoDecoderConfig dc;
  // The same time base as the encoder's, so decoded timestamps can be compared directly with
  // multiples of 40,000 microseconds.
  dc.time_base_num = 1;
  dc.time_base_den = 1'000'000;
  dc.output_format = input::PixelFormat::NV12;
  std::unique_ptr<VideoDecoder> dec;
  if (p.hevc) dec = std::make_unique<HevcDecoder>(dc);
  else dec = std::make_unique<H264Decoder>(dc);
  std::vector<VideoFrame> decoded;
  for (const auto& pkt : packets) {
    auto out = dec->decode(pkt);
    ASSERT_TRUE(out) << to_string(out.error());
    for (auto& f : *out) decoded.push_back(std::move(f));
  }
  auto tail = dec->flush();
  ASSERT_TRUE(tail);
  for (auto& f : *tail) decoded.push_back(std::move(f));
  ASSERT_EQ(decoded.size(), std::size_t(N));
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(decoded[i].width, W);
    ASSERT_EQ(decoded[i].height, H);
    EXPECT_EQ(decoded[i].timestamp_us, i * 40'000);
    std::vector<std::uint8_t> source_nv12;
    // Compares in NV12 to keep a conversion back to RGB out of the measurement. The first 320 x
    // 240 = 76,800 bytes are luma, the remaining 38,400 interleaved chroma.
    ASSERT_TRUE(core::video::nv12_from_frame(source_nv12, sources[i]));
    EXPECT_GE(media_test::psnr(std::span(source_nv12).first(W * H), decoded[i].plane(0)), 30.0) << "frame " << i;
    EXPECT_GE(media_test::psnr(std::span(source_nv12).subspan(W * H), decoded[i].plane(1)), 30.0) << "frame " << i;
    // The stream names the full range and BT.601 weights its pictures were
    // made with from RGB, so a decoder shows them as the source was.
    EXPECT_EQ(decoded[i].yuv, (input::YuvEncoding{input::YuvMatrix::Bt601, true})) << "frame " << i;
  }

  // The ffprobe tool reads the same stream.
  if (!media_test::have_tool("ffprobe")) return;
  // Packets are simply strung together, which works because they are Annex B data with start
  // codes.
  Vec stream;
  for (const auto& f : packets) stream.insert(stream.end(), f.bytes().begin(), f.bytes().end());
  const std::string path = media_test::temp_dir() + "/" + p.name + (p.hevc ? ".hevc" : ".h264");
  media_test::write_file(path, stream);
  const auto probe = media_test::capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=width,height,nb_read_frames -of csv=p=0 '" + path + "'");
  // With -count_frames ffprobe decodes the stream to count, so the 16 confirms that another
  // decoder finds all pictures too.
  EXPECT_EQ(probe, fmt::format("{},{},{}\n", W, H, N));
  EXPECT_EQ(media_test::capture("ffprobe -v error -select_streams v:0 -show_entries stream=color_range,color_space "
                                "-of csv=p=0 '" + path + "'"),
            "pc,smpte170m\n");
}

// Covers each rate control mode for both codecs, and GOP lengths of 0, 1, 8 and 30.
INSTANTIATE_TEST_SUITE_P(
    Configs, EncoderRoundTrip,
    ::testing::Values(RoundTrip{"h264_baseline_cbr", false, H264Profile::Baseline, EncoderRateControl::Cbr, 8},
                      RoundTrip{"h264_main_vbr", false, H264Profile::Main, EncoderRateControl::Vbr, 0},
                      RoundTrip{"h264_high_quality", false, H264Profile::High, EncoderRateControl::Quality, 30},
                      RoundTrip{"h264_high_cbr_gop1", false, H264Profile::High, EncoderRateControl::Cbr, 1},
                      RoundTrip{"hevc_cbr", true, H264Profile::Baseline, EncoderRateControl::Cbr, 8},
                      RoundTrip{"hevc_vbr", true, H264Profile::Baseline, EncoderRateControl::Vbr, 0},
                      RoundTrip{"hevc_quality", true, H264Profile::Baseline, EncoderRateControl::Quality, 30}),
    [](const auto& i) { return std::string(i.param.name); });

// A 160 x 96, 25 fps, 500 kbit/s encoder of either codec; with `look_ahead`
// it uses two B-frames and no low-latency mode, so it holds pictures back.
std::unique_ptr<VideoEncoder> small_encoder(bool hevc, bool look_ahead) {
  VideoEncoderConfig cfg;
  cfg.width = 160;
  cfg.height = 96;
  cfg.frame_rate = 25;
  cfg.bitrate = 500'000;
  if (look_ahead) {
    cfg.b_frames = 2;
    cfg.low_latency_off = true;
  }
  if (hevc) return std::move(*HevcEncoder::create(cfg));
  return std::move(*H264Encoder::create(cfg));
}

TEST(EncoderDrain, ReturnsThePicturesTheEncoderStillHolds) {
  // Without low latency the encoders look ahead and hold pictures back; a
  // recording must still end with its last frames.
  for (const bool hevc : {false, true}) {
    const auto enc = small_encoder(hevc, /*look_ahead=*/true);
    std::size_t during = 0;
    for (int i = 0; i < 10; ++i) during += enc->encode(media_test::bgra_frame(160, 96, i, i * 40'000))->size();
    const auto rest = enc->drain();
    ASSERT_TRUE(rest);
    // Guards the test itself: if encode had returned all ten pictures at once, the drain would
    // have nothing to prove.
    EXPECT_LT(during, 10u) << "the encoder held nothing back";
    EXPECT_EQ(during + rest->size(), 10u);
    EXPECT_TRUE(enc->drain()->empty());
    // Still usable after a drain.
    const auto again = enc->encode(media_test::bgra_frame(160, 96, 11, 11 * 40'000));
    EXPECT_TRUE(again) << (again ? "" : to_string(again.error())) << " hevc=" << hevc;
  }
}

TEST(EncoderDrain, DrainingEveryTickCostsNoKeyframes) {
  // The encode stage collects ready output with drain after every frame; with
  // nothing held back that must leave the stream alone.
  //
  // The HEVC encoder judges its thread layout by how long its threads waited
  // for a CPU up to its first picture; on a starved machine it reopens on one
  // thread before the second picture, which then is a key frame too. Any
  // later change needs at least two more one-second windows, so from the
  // third picture on (all eight take far less than a second) a key frame
  // could only come from a drain.
  for (const bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "hevc" : "h264");
    const auto enc = small_encoder(hevc, /*look_ahead=*/false);
    std::vector<bool> keyframes;
    for (int i = 0; i < 8; ++i) {
      auto out = enc->encode(media_test::bgra_frame(160, 96, i, i * 40'000));
      auto more = enc->drain();
      ASSERT_TRUE(out && more);
      // Encode output goes before drain output, so the index in keyframes matches the order in
      // which the packets left.
      for (const auto* list : {&*out, &*more}) {
        for (const auto& p : *list) keyframes.push_back(p.is_keyframe);
      }
    }
    ASSERT_EQ(keyframes.size(), 8u);
    EXPECT_TRUE(keyframes[0]);
    for (std::size_t i = hevc ? 2 : 1; i < keyframes.size(); ++i) EXPECT_FALSE(keyframes[i]) << "picture " << i;
  }
}

// A picture the rate control cannot squeeze below its target: fresh noise in
// every pixel, so each frame costs what the rate control allows.
VideoFrame noise_frame(std::uint32_t w, std::uint32_t h, std::uint32_t& seed, std::int64_t ts) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    // The seed is passed by reference and runs on from frame to frame, so no picture resembles the
    // last, yet a fixed start value makes each run repeatable. Unsigned arithmetic wraps by
    // definition. The lowest byte is not used, since the low bits of such a generator repeat
    // quickly.
    seed = seed * 1664525u + 1013904223u;
    px[i] = std::uint8_t(seed >> 24);
    px[i + 1] = std::uint8_t(seed >> 16);
    px[i + 2] = std::uint8_t(seed >> 8);
    px[i + 3] = 255;
  }
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = input::PixelFormat::Bgra;
  f.timestamp_us = ts;
  f.data = input::cpu_frame_data({std::move(px)}, {std::size_t{w} * 4});
  return f;
}

TEST(EncoderControls, MeasuredBitrateFollowsADownwardStep) {
  // 320 x 240 at 30 fps: two seconds at 3 Mbit/s, then 0.8 Mbit/s. The
  // second second after the step may exceed the new rate by a quarter at
  // most (and must not starve).
  constexpr std::uint32_t W = 320, H = 240, FPS = 30;
  for (const bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "hevc" : "h264");
    VideoEncoderConfig cfg;
    cfg.width = W;
    cfg.height = H;
    cfg.frame_rate = FPS;
    cfg.bitrate = 3'000'000;
    cfg.vbv_ms = 500;
    cfg.gop_length = 60;
    std::unique_ptr<VideoEncoder> enc;
    if (hevc) enc = std::move(*HevcEncoder::create(cfg));
    else enc = std::move(*H264Encoder::create(cfg));
    std::uint32_t seed = 7;
    std::vector<std::size_t> bytes;  // per frame, in output order
    auto run = [&](int frames) {
      for (int i = 0; i < frames; ++i) {
        // The time derives from the number of packets so far, so the second run continues where
        // the first ended: packet 60 gets 2,000,000 microseconds. This relies on one packet per
        // frame, which is checked after the first run.
        const auto ts = std::int64_t(bytes.size()) * 1'000'000 / FPS;
        auto out = enc->encode(noise_frame(W, H, seed, ts));
        ASSERT_TRUE(out) << to_string(out.error());
        for (const auto& f : *out) bytes.push_back(f.bytes().size());
      }
    };
    // Bits per second over output frames [from, from + FPS).
    auto rate = [&](std::size_t from) {
      // The window spans FPS frames, exactly one second, so the sum of bytes times 8 is already a
      // rate in bits per second.
      std::size_t sum = 0;
      for (std::size_t i = from; i < from + FPS && i < bytes.size(); ++i) sum += bytes[i];
      return double(sum) * 8;
    };
    run(2 * FPS);
    ASSERT_EQ(bytes.size(), 2u * FPS);
    // Starts at frame 30 to leave the first second for the rate control to settle. After the step
    // at frame 60 the measurement likewise skips a second and covers frames 90 to 119.
    const double before = rate(FPS);
    ASSERT_TRUE(enc->set_bitrate(800'000));
    run(2 * FPS);
    const double after = rate(3 * FPS);
    EXPECT_NEAR(before, 3'000'000, 750'000);
    EXPECT_LE(after, 1'000'000) << "before the step: " << before;
    EXPECT_GE(after, 400'000);
  }
}

TEST(EncoderCreate, SoftwareFallbackAndFailures) {
  VideoEncoderConfig cfg;
  cfg.width = 321;  // 4:2:0 needs even sides: the software transform refuses it
  cfg.height = 240;
  cfg.bitrate = 1'000'000;
  auto odd = H264Encoder::create(cfg);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text.rfind("SW SetOutputType: ", 0), 0u) << odd.error().text;
  // Start-ups are compared with the count at this point and not with 0, so the test does not
  // depend on what ran before it.
  const int starts = pm::startup_count();
  pm::set_startup_failure(pm::E_NOTIMPL);
  cfg.width = 320;
  auto failed = HevcEncoder::create(cfg);
  // The injected failure is global state. It is cleared before the assertion, because a failing
  // assertion leaves the test at once and later tests could then not start the platform.
  pm::set_startup_failure(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "media start-up failed: Not implemented (0x80004001)");
  EXPECT_EQ(pm::startup_count(), starts);
  {
    // The encoder holds one start-up for as long as it lives. The end of this block destroys it,
    // and the count must fall back to where it began.
    auto ok = HevcEncoder::create(cfg);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pm::startup_count(), starts + 1);
  }
  EXPECT_EQ(pm::startup_count(), starts);
}

TEST(EncoderCreate, HevcRefusesBFramesInLowLatencyMode) {
  VideoEncoderConfig cfg;
  cfg.width = 160;
  cfg.height = 96;
  cfg.frame_rate = 25;
  cfg.bitrate = 500'000;
  cfg.b_frames = 2;
  auto refused = HevcEncoder::create(cfg);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MediaErrorKind::InvalidConfig);
  EXPECT_EQ(refused.error().text,
            "HEVC encoder: 2 B-frames need low latency off (low_latency_off = true) or b_frames = 0");
  // Either change alone gives an encoder that encodes.
  for (const bool look_ahead : {false, true}) {
    // Works on a copy, so each round changes one setting of the refused configuration and the
    // original remains for the H.264 check.
    auto c = cfg;
    if (look_ahead) c.low_latency_off = true;
    else c.b_frames = 0;
    auto enc = HevcEncoder::create(c);
    ASSERT_TRUE(enc) << to_string(enc.error());
    const auto out = (*enc)->encode(media_test::bgra_frame(160, 96, 0, 0));
    EXPECT_TRUE(out) << (out ? "" : to_string(out.error()));
  }
  // The H.264 encoder orders B-pictures in low-latency mode too.
  auto h264 = H264Encoder::create(cfg);
  ASSERT_TRUE(h264);
  EXPECT_TRUE((*h264)->encode(media_test::bgra_frame(160, 96, 0, 0)));
}

}  // namespace
}  // namespace vorla_framework::media::runtime::codec::video
