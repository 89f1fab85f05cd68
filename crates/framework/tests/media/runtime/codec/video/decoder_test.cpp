/*
 * Checks the H.264 and HEVC decoders from the outside, the reorder queue on its own and the
 * decoder session over a fake transform. The stream tests have ffmpeg encode flat grey pictures
 * whose brightness gives their index, split the result into access units, decode and flush them,
 * then compare mean luma with the expected index. Order, losses and duplicates thus show up
 * without reference pictures. Hand-written byte units cover missing, damaged and oversized
 * parameter sets, where the exact error text is the contract. Tests that need ffmpeg skip
 * themselves when no stream can be made.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "../../../test_support.hpp"
#include "fake_transform.hpp"
#include "media/runtime/codec/video/decoder_session.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/bitstream/reorder.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/libavcodec/decoder.hpp"

namespace vorla_framework::media::runtime::codec::video {
namespace {

using Vec = std::vector<std::uint8_t>;

// The bytes are moved into a shared const vector, so a caller that wants to send the same unit
// again must pass a copy. Fields other than data and pts keep their defaults.
EncodedVideoFrame packet(Vec bytes, std::int64_t pts = 0) {
  EncodedVideoFrame f;
  f.data = std::make_shared<const Vec>(std::move(bytes));
  f.pts = pts;
  return f;
}

// Raw 4:2:0 frames whose luma is flat at 16 + step x index, encoded by the
// ffmpeg tool: decoded pictures then tell their own index.
std::optional<Vec> tool_stream(const std::string& name, std::uint32_t w, std::uint32_t h, int frames,
                               const std::string& codec_args, bool hevc, int step = 8) {
  // Callers turn nullopt into a skip. The same value comes back further down when the ffmpeg
  // command itself fails, for instance because the build lacks the requested encoder.
  if (!media_test::have_tool("ffmpeg")) return std::nullopt;
  const std::string raw = media_test::temp_dir() + "/" + name + ".yuv";
  Vec yuv;
  for (int i = 0; i < frames; ++i) {
    // The value must stay within one byte: with step 8 picture 29 is 248, and picture 30 would
    // wrap to 0. Longer streams therefore need a smaller step, as the 45-picture one does with 5,
    // ending at 16 + 5 x 44 = 236.
    yuv.insert(yuv.end(), std::size_t{w} * h, std::uint8_t(16 + step * i));
    // Both chroma planes in one go, at the neutral value 128. Each side is halved rounding up, as
    // 4:2:0 needs for odd sizes; 98 x 66 gives 49 x 33 x 2 = 3234 bytes.
    yuv.insert(yuv.end(), std::size_t{(w + 1) / 2} * ((h + 1) / 2) * 2, 128);
  }
  media_test::write_file(raw, yuv);
  const std::string out = media_test::temp_dir() + "/" + name + (hevc ? ".hevc" : ".h264");
  // Input from /dev/null keeps ffmpeg from reading the test runner's terminal, and -y lets a rerun
  // replace the earlier output without asking.
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" +
                          std::to_string(h) + " -r 25 -i '" + raw + "' " + codec_args + " -f " +
                          (hevc ? "hevc" : "h264") + " '" + out + "' </dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return media_test::read_file(out);
}

// Averages the first width x height bytes of plane 0, so it expects a luma plane with rows packed
// without padding. A short or empty plane gives -1, which lies outside the tolerance of any
// expected brightness and so fails the comparison.
double mean_luma(const VideoFrame& f) {
  const auto y = f.plane(0);
  const std::size_t n = std::size_t{f.width} * f.height;
  if (y.size() < n || n == 0) return -1;
  return std::accumulate(y.begin(), y.begin() + long(n), 0.0) / double(n);
}

// Feeds every access unit, then flushes; returns the pictures in the order
// the decoder released them.
std::vector<VideoFrame> decode_all(VideoDecoder& dec, const Vec& stream, bool hevc) {
  std::vector<VideoFrame> out;
  // Counts access units in decode order. With B-frames that differs from display order, which is
  // why the tests identify pictures by brightness and not by time.
  std::int64_t pts = 0;
  for (auto& au : media_test::split_access_units(stream, hevc)) {
    auto frames = dec.decode(packet(std::move(au), pts++));
    EXPECT_TRUE(frames) << (frames ? "" : to_string(frames.error()));
    // A failed unit is recorded as a test failure, but the loop goes on, so one bad unit does not
    // hide what happens to the units after it.
    if (!frames) continue;
    for (auto& f : *frames) out.push_back(std::move(f));
  }
  // With reordering, the last pictures stay queued until the decoder learns that nothing more is
  // coming. Without the flush the picture counts would fall short.
  auto tail = dec.flush();
  EXPECT_TRUE(tail);
  for (auto& f : *tail) out.push_back(std::move(f));
  return out;
}

void expect_display_order(const std::vector<VideoFrame>& frames, int count, std::uint32_t w, std::uint32_t h,
                          int step = 8) {
  // The count is checked first because the loop below indexes up to it.
  ASSERT_EQ(frames.size(), std::size_t(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(frames[i].width, w);
    EXPECT_EQ(frames[i].height, h);
    // The tolerance absorbs coding loss yet stays under half of the smallest step used, 5, so a
    // neighbouring picture can never pass for the expected one.
    EXPECT_NEAR(mean_luma(frames[i]), 16 + step * i, 2.0) << "picture " << i;
  }
}

// NV12 keeps luma alone in plane 0, which mean_luma depends on. A default config yields BGRA,
// where that plane mixes colour and alpha bytes.
VideoDecoderConfig nv12_config() {
  VideoDecoderConfig c;
  c.output_format = PixelFormat::NV12;
  return c;
}

// Three B-frames make decode order differ from display order, and four slices spread one picture
// over several units that must end up in a single output picture.
TEST(H264Decoder, ToolStreamWithBFramesAndSlicesInDisplayOrder) {
  const auto stream = tool_stream("bslices", 160, 96, 20, "-c:v libx264 -bf 3 -g 30 -x264-params aud=1:slices=4", false);
  if (!stream) GTEST_SKIP() << "ffmpeg not available";
  H264Decoder dec(nv12_config());
  const auto frames = decode_all(dec, *stream, false);
  expect_display_order(frames, 20, 160, 96);
  EXPECT_EQ(frames[0].format, PixelFormat::NV12);
  EXPECT_FALSE(frames[0].captured);
  EXPECT_FALSE(dec.is_hardware_accelerated());
}

// The matrix and range a stream signals reach its pictures; a stream that
// signals neither (as libx264 writes one without colour settings) leaves
// them unset.
TEST(H264Decoder, PicturesCarryTheYuvEncodingTheStreamSignals) {
  struct Row {
    const char* name;
    const char* args;
    // An empty value means the stream carries no colour description, which must stay
    // distinguishable from a signalled one and not be replaced by a default.
    std::optional<input::YuvEncoding> expected;
  };
  // The flag in YuvEncoding is true for full range, matching the "pc" row. The smpte170m name
  // stands for the same matrix coefficients as BT.601, hence that expectation.
  const Row rows[] = {
      {"bt709full", "-colorspace bt709 -color_range pc", input::YuvEncoding{input::YuvMatrix::Bt709, true}},
      {"bt601limited", "-colorspace smpte170m -color_range tv", input::YuvEncoding{input::YuvMatrix::Bt601, false}},
      {"unsignalled", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto stream =
        tool_stream(row.name, 64, 48, 2, std::string("-c:v libx264 -x264-params aud=1 ") + row.args, false);
    if (!stream) GTEST_SKIP() << "ffmpeg not available";
    H264Decoder dec(nv12_config());
    const auto frames = decode_all(dec, *stream, false);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].yuv, row.expected);
  }
}

// An IDR picture restarts the order count, so the GOP limit of 250 is set well above the 45
// pictures to leave the count room to pass its wrap. The step of 5 keeps the brightest picture at
// 236, within a byte.
TEST(H264Decoder, InterlacedStreamInDisplayOrderAcrossTheOrderCountWrap) {
  // MBAFF slices carry field_pic_flag; 45 frames with two B-frames step the
  // 6-bit order count lsb by 2 per frame past its wrap at 64.
  const auto stream = tool_stream("mbaff", 160, 96, 45, "-c:v libx264 -flags +ildct+ilme -bf 2 -g 250 -x264-params aud=1",
                                  false, 5);
  if (!stream) GTEST_SKIP() << "ffmpeg not available";
  H264Decoder dec(nv12_config());
  expect_display_order(decode_all(dec, *stream, false), 45, 160, 96, 5);
}

TEST(H264Decoder, SpsFieldsOutsideTheirRangesAreADecodeError) {
  // Found by fuzzing: log2_max_pic_order_cnt_lsb_minus4 = 59 (a 63-bit lsb)
  // overflowed the order count sums. Baseline 160 x 96, order count type 0.
  const Vec sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xE0, 0xF1, 0x05, 0x1B, 0x20};
  Vec au = sps;
  for (const std::uint8_t b : {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0}) au.push_back(b);
  H264Decoder dec(nv12_config());
  // The same decoder gets the bad unit three times and must answer alike each time, so a failed
  // start may not leave state behind that changes the next call.
  for (int i = 0; i < 3; ++i) {
    const auto r = dec.decode(packet(au, i));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MediaError::decoder("Failed to parse SPS — corrupt or unsupported stream"));
  }
  // Flushing has to succeed even though no unit was ever decoded.
  EXPECT_TRUE(dec.flush());
}

TEST(H264Decoder, SpsChangeMidStreamAndBgraOutput) {
  const auto a = tool_stream("first", 160, 96, 6, "-c:v libx264 -bf 2 -x264-params aud=1", false);
  const auto b = tool_stream("second", 98, 66, 6, "-c:v libx264 -bf 2 -x264-params aud=1", false);
  if (!a || !b) GTEST_SKIP() << "ffmpeg not available";
  Vec joined = *a;
  // The second stream follows without a flush in between. Pictures still queued from the first
  // must come out before any of the second, or the size checks by index fail. 98 x 66 is no
  // multiple of 16, so those pictures are coded as 112 x 80 and have to be cropped.
  joined.insert(joined.end(), b->begin(), b->end());
  H264Decoder dec(VideoDecoderConfig{});  // BGRA, converted by the decoder
  const auto frames = decode_all(dec, joined, false);
  ASSERT_EQ(frames.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const bool first = i < 6;
    EXPECT_EQ(frames[i].width, first ? 160u : 98u);
    EXPECT_EQ(frames[i].height, first ? 96u : 66u);
    EXPECT_EQ(frames[i].format, PixelFormat::Bgra);
    // Rows are tightly packed: 98 pixels give a stride of exactly 392 bytes.
    EXPECT_EQ(frames[i].stride(0, 0), std::size_t{frames[i].width} * 4);
    ASSERT_EQ(frames[i].plane(0).size(), std::size_t{frames[i].width} * frames[i].height * 4);
    // Flat grey: B = G = R = Y (full-range conversion).
    const auto px = frames[i].plane(0);
    // The index restarts with the second stream, hence the modulo. Picture 0 has luma 16 and must
    // come out near 16; a limited-range conversion would map it to black.
    EXPECT_NEAR(px[0], 16 + 8 * (i % 6), 2);
    EXPECT_EQ(px[3], 255);
  }
}

TEST(HevcDecoder, SpsChangeMidStreamWithSlices) {
  const std::string args = "-c:v libx265 -x265-params log-level=none:bframes=2:slices=2:aud=1";
  // Both HEVC streams use the same arguments and differ in size alone, so the change of picture
  // size is what forces the decoder to start over halfway.
  const auto a = tool_stream("hevc_first", 160, 96, 5, args, true);
  const auto b = tool_stream("hevc_second", 96, 64, 5, args, true);
  if (!a || !b) GTEST_SKIP() << "ffmpeg not available";
  Vec joined = *a;
  joined.insert(joined.end(), b->begin(), b->end());
  HevcDecoder dec(nv12_config());
  const auto frames = decode_all(dec, joined, true);
  ASSERT_EQ(frames.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(frames[i].width, i < 5 ? 160u : 96u);
    EXPECT_EQ(frames[i].height, i < 5 ? 96u : 64u);
    EXPECT_NEAR(mean_luma(frames[i]), 16 + 8 * (i % 5), 2.0) << "picture " << i;
  }
}

TEST(HevcDecoder, ToolStreamWithBFramesInDisplayOrder) {
  const auto stream =
      tool_stream("hevc_b", 160, 96, 20, "-c:v libx265 -x265-params log-level=none:bframes=3:aud=1", true);
  if (!stream) GTEST_SKIP() << "ffmpeg not available";
  HevcDecoder dec(nv12_config());
  const auto frames = decode_all(dec, *stream, true);
  expect_display_order(frames, 20, 160, 96);
}

TEST(H264Decoder, ParameterSetsAreNeededFirst) {
  H264Decoder dec(VideoDecoderConfig{});
  // An empty packet is no error. It yields an empty list even before any parameter set has
  // arrived.
  EXPECT_TRUE(dec.decode(packet({}))->empty());
  auto r = dec.decode(packet({0, 0, 0, 1, 0x65, 0x88, 0x84}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MediaError::decoder("No SPS available — need keyframe to initialize decoder"));
  // The call fails, yet its SPS is kept: the complaint moves on from the SPS to the PPS. Once a
  // PPS arrives by itself, both are present and the kept, truncated SPS is finally parsed and
  // rejected.
  r = dec.decode(packet({0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xDA}));  // SPS, no PPS
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No PPS available — need keyframe to initialize decoder");
  r = dec.decode(packet({0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Failed to parse SPS — corrupt or unsupported stream");
}

TEST(HevcDecoder, ParameterSetsAreNeededInOrder) {
  HevcDecoder dec(VideoDecoderConfig{});
  // Each set is long enough to be recognised and cached. The error naming the next absent set
  // shows that the one just sent was kept although its call failed, and the last one comes from
  // parsing the cached SPS.
  const Vec vps = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01};
  const Vec sps = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x01, 0x60};
  const Vec pps = {0, 0, 0, 1, 0x44, 0x01, 0xC1};
  EXPECT_EQ(dec.decode(packet({0, 0, 1, 0x26, 0x01, 0xAF})).error().text,
            "No VPS available — need keyframe to initialize decoder");
  EXPECT_EQ(dec.decode(packet(vps)).error().text, "No SPS available — need keyframe to initialize decoder");
  EXPECT_EQ(dec.decode(packet(sps)).error().text, "No PPS available — need keyframe to initialize decoder");
  EXPECT_EQ(dec.decode(packet(pps)).error().text, "Failed to parse HEVC SPS — corrupt or unsupported stream");
  // Units of 0 or 1 byte are neither cached nor fed.
  EXPECT_EQ(dec.decode(packet({0, 0, 1, 0x40, 0, 0, 1})).error().text,
            "Failed to parse HEVC SPS — corrupt or unsupported stream");
}

TEST(Decoders, OversizedPicturesAreRefusedBeforeAllocation) {
  // An H.264 baseline SPS announcing 1024 x 1024 macroblocks (16384 x 16384).
  // ue(1023) = ten zeros then 10000000000; frame only, no crop, no VUI.
  const std::string big = std::string(10, '0') + "1" + std::string(10, '0');
  // The string has 9 + 21 + 21 + 5 = 56 bits and packs into exactly 7 bytes, most significant bit
  // first. Each big field codes 1023, meaning 1024 macroblocks of 16 pixels, or 16384.
  auto bits = std::string("1") + "1" + "011" + "010" + "0" + big + big + "1" + "1" + "0" + "0" + "1";
  Vec sps = {0, 0, 0, 1, 0x67, 66, 0xC0, 31};
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t b = 0;
    for (std::size_t k = 0; k < 8; ++k) b = std::uint8_t(b << 1 | (i + k < bits.size() && bits[i + k] == '1'));
    sps.push_back(b);
  }
  // Skips the four-byte start code, since the parser takes the bare unit. That it accepts this SPS
  // proves the refusal below comes from the size limit and not from a parse failure.
  const auto info = h264::bitstream::read_h264_sps(Vec(sps.begin() + 4, sps.end()));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->width, 16384u);
  Vec au = sps;
  // Without a PPS the decoder would stop at the missing-PPS error and never reach the size check.
  au.insert(au.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
  H264Decoder dec(VideoDecoderConfig{});
  auto r = dec.decode(packet(au));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MediaError::decoder("picture size 16384x16384 exceeds the decoder limits"));
}

TEST(Decoders, ResetRecreatesTheSessionFromCachedSets) {
  const auto stream = tool_stream("reset", 64, 48, 4, "-c:v libx264 -bf 0 -x264-params aud=1", false);
  if (!stream) GTEST_SKIP() << "ffmpeg not available";
  auto aus = media_test::split_access_units(*stream, false);
  ASSERT_EQ(aus.size(), 4u);
  H264Decoder dec(nv12_config());
  std::size_t got = 0;
  for (int i = 0; i < 2; ++i) got += dec.decode(packet(aus[i], i))->size();
  ASSERT_TRUE(dec.reset());
  // Reset drops whatever the old session still held, so nothing may surface afterwards.
  EXPECT_TRUE(dec.flush()->empty());
  // The first picture without its parameter sets: the new session gets the
  // cached ones.
  Vec idr_only;
  // The splitter returns units without their start codes, so each one that is kept gets a new one.
  // Types 7 and 8, the parameter sets, are left out.
  h264::bitstream::AnnexBSplitter split(aus[0]);
  while (const auto unit = split.next()) {
    const auto t = h264::bitstream::nal_type(*unit);
    if (t == 7 || t == 8) continue;
    idr_only.insert(idr_only.end(), {0, 0, 0, 1});
    idr_only.insert(idr_only.end(), unit->begin(), unit->end());
  }
  auto r = dec.decode(packet(idr_only, 10));
  ASSERT_TRUE(r) << to_string(r.error());
  auto tail = dec.flush();
  ASSERT_TRUE(tail);
  // The picture may leave from decode or only from flush, depending on the queue depth, so the sum
  // is what counts. More than one would mean pictures from before the reset came through.
  EXPECT_EQ(r->size() + tail->size(), 1u);
  EXPECT_GE(got, 1u);
}

TEST(ReorderQueue, DepthOrderAndTies) {
  auto frame = [](std::int64_t ts) {
    VideoFrame f;
    f.timestamp_us = ts;
    return f;
  };
  // A queue of depth 2 holds two pictures and, on the third push, releases the one with the lowest
  // count. Counts 4 and 2 are held; pushing 3 releases the picture with count 2, leaving 4 and 3.
  h264::bitstream::ReorderQueue q(2);
  EXPECT_FALSE(q.push(frame(1), 4));
  EXPECT_FALSE(q.push(frame(2), 2));
  auto out = q.push(frame(3), 3);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->timestamp_us, 2);
  out = q.push(frame(4), 3);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->timestamp_us, 3);  // equal counts leave in arrival order
  // Three pictures are held for a moment, with counts 4, 3 and 3. The earlier of the equal ones,
  // timestamp 4, leaves, so draining yields 5 and then 1.
  EXPECT_TRUE(q.push(frame(5), 3));
  const auto rest = q.drain_sorted();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].timestamp_us, 5);
  EXPECT_EQ(rest[1].timestamp_us, 1);
  h264::bitstream::ReorderQueue deep(16);
  (void)deep.push(frame(6), 7);
  (void)deep.push(frame(7), 7);
  (void)deep.push(frame(8), 1);
  const auto sorted = deep.drain_sorted();
  EXPECT_EQ(sorted[0].timestamp_us, 8);
  EXPECT_EQ(sorted[1].timestamp_us, 6);
  EXPECT_EQ(sorted[2].timestamp_us, 7);
  // Requested depths are capped at 16, and a depth of 0 hands each picture straight back.
  EXPECT_EQ(h264::bitstream::ReorderQueue(40).depth(), 16u);
  h264::bitstream::ReorderQueue pass(0);
  EXPECT_TRUE(pass.push(frame(9), 100));
}

namespace pm = ::platform::media;

// Fills lent buffer i with byte i + 1 and keeps the blocks it wrote into;
// notes every block it was lent, written or not.
class PlaneWriter final : public media_test::FakeTransform {
 public:
  std::vector<std::vector<const void*>> written;  // per picture, the block of each plane
  std::set<const void*> seen;
  // Pictures still to be delivered. At 0 the transform asks for more input, which is how one
  // collect call comes to its end.
  int pictures = 0;
  pm::HResult process_output(std::uint32_t, pm::OutputDataBuffer& out) override {
    // Recorded before the early return, so a block that is lent but never written still counts
    // towards the limit at the end of the test.
    for (std::size_t i = 0; i < out.sample->buffer_count(); ++i) seen.insert(out.sample->buffer(i)->storage().get());
    if (pictures == 0) return pm::MF_E_TRANSFORM_NEED_MORE_INPUT;
    --pictures;
    written.emplace_back();
    for (std::size_t i = 0; i < out.sample->buffer_count(); ++i) {
      const auto b = out.sample->buffer(i);
      std::fill(b->lock().begin(), b->lock().end(), std::uint8_t(i + 1));
      (void)b->set_current_length(b->max_length());
      written.back().push_back(b->storage().get());
    }
    return pm::S_OK;
  }
};

TEST(DecoderSession, PlanesAreTheLentBuffersAndComeBackWhenReleased) {
  detail::DecoderSession session(detail::h264_decoder_traits());
  auto owned = std::make_unique<PlaneWriter>();
  PlaneWriter& writer = *owned;
  detail::PictureState picture;
  // The odd height exercises the rounding: chroma is 3 wide and (3 + 1) / 2 = 2 high, hence plane
  // sizes of 18, 6 and 6 bytes.
  picture.size = std::pair{std::uint32_t{6}, std::uint32_t{3}};
  picture.produced = PixelFormat::I420;
  // The session takes ownership of the transform; the writer reference stays usable because the
  // session outlives its uses here.
  session.adopt(std::move(owned), picture);
  const VideoDecoderConfig config = [] {
    VideoDecoderConfig c;
    c.output_format = PixelFormat::I420;
    return c;
  }();

  writer.pictures = 1;
  auto held = session.collect(config);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  const auto* cpu = (*held)[0].cpu();
  ASSERT_EQ(cpu->planes.size(), 3u);
  EXPECT_EQ(cpu->strides, (std::vector<std::size_t>{6, 3, 3}));
  const std::vector<std::size_t> sizes{18, 6, 6};
  for (std::size_t i = 0; i < 3; ++i) {
    // Equal addresses prove that the picture hands out the very memory the transform wrote. Equal
    // contents alone would also hold for a copy.
    EXPECT_EQ(static_cast<const void*>(cpu->planes[i].get()), writer.written[0][i]) << "plane " << i << " was copied";
    EXPECT_EQ(*cpu->planes[i], Vec(sizes[i], std::uint8_t(i + 1)));
  }
  // A picture still held keeps its blocks: later pictures never get them.
  // Released pictures give theirs back, so a long run of pictures decoded
  // and dropped writes into a handful of blocks.
  for (int n = 0; n < 20; ++n) {
    writer.pictures = 1;
    // The result is dropped within this statement, which releases its blocks before the next
    // round.
    ASSERT_TRUE(session.collect(config));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(writer.written.back()[i], writer.written[0][i]);
  }
  EXPECT_EQ(*cpu->planes[0], Vec(18, 1));
  // Nine blocks are three sets of three planes: one held by the first picture and two to take
  // turns. Without reuse, 21 pictures would need 63.
  EXPECT_LE(writer.seen.size(), 9u);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::codec::video
