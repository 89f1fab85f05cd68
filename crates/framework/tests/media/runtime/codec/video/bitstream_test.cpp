#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/bitstream/readers.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/bitstream/readers.hpp"

#include <gtest/gtest.h>

#include "../../../test_support.hpp"

namespace vorla_framework::media::runtime::codec::video {
namespace {

using Vec = std::vector<std::uint8_t>;

template <class Splitter>
std::vector<Vec> split_all(const Vec& data) {
  Splitter s(data);
  std::vector<Vec> out;
  while (auto u = s.next()) out.emplace_back(u->begin(), u->end());
  return out;
}

TEST(AnnexB, SplittersTable) {
  struct Case {
    Vec data;
    std::vector<Vec> h264;
    std::vector<Vec> h265;
  };
  const Case cases[] = {
      {{0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}, {{0x67, 0x42}, {0x68, 0xCE}}, {{0x67, 0x42}, {0x68, 0xCE}}},
      {{0, 0, 1, 0x67, 0x42, 0, 0, 0, 0, 1, 0x68}, {{0x67, 0x42, 0}, {0x68}}, {{0x67, 0x42, 0}, {0x68}}},
      {{0, 0, 1, 0, 0, 1, 0x65, 0x88}, {}, {{}, {0x65, 0x88}}},
      {{1, 2, 3, 4, 5}, {}, {}},
      {{0, 0, 1}, {}, {}},
      {{9, 9, 0, 0, 1, 0x41}, {{0x41}}, {{0x41}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_all<h264::bitstream::AnnexBSplitter>(c.data), c.h264);
    EXPECT_EQ(split_all<h265::bitstream::AnnexBSplitter>(c.data), c.h265);
  }
  const Vec hevc = {0xFF, 0, 0, 0, 1, 0x40, 0x01, 0xAA, 0, 0, 1, 0x42, 0x01};
  const auto units = h265::bitstream::annexb_nal_units(hevc);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(Vec(units[0].begin(), units[0].end()), (Vec{0x40, 0x01, 0xAA}));
  EXPECT_EQ(h265::bitstream::nal_type(units[1]), 33);
}

TEST(Rbsp, EmulationPreventionRemoved) {
  EXPECT_EQ(unescape_rbsp(Vec{0, 0, 3, 1}), (Vec{0, 0, 1}));
  EXPECT_EQ(unescape_rbsp(Vec{0, 0, 3, 3, 0}), (Vec{0, 0, 3, 0}));
  EXPECT_EQ(unescape_rbsp(Vec{0, 0, 3}), (Vec{0, 0}));
  EXPECT_EQ(unescape_rbsp(Vec{5, 0, 0}), (Vec{5, 0, 0}));
}

// Packs a string of '0'/'1' into bytes, padded with zero bits.
Vec bits(const std::string& s) {
  Vec out((s.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '1') out[i / 8] |= std::uint8_t(0x80 >> (i % 8));
  }
  return out;
}

TEST(BitReader, ExpGolombCodesAndLimits) {
  const std::pair<const char*, std::uint64_t> table[] = {{"1", 0}, {"010", 1}, {"011", 2}, {"00111", 6}, {"0001000", 7}};
  for (const auto& [code, value] : table) {
    const auto data = bits(code);
    BitReader<32> r(data);
    EXPECT_EQ(r.read_ue(), value) << code;
  }
  const std::string long_code = std::string(32, '0') + "1" + std::string(31, '0') + "1";
  const auto data = bits(long_code);
  BitReader<32> r264(data);
  EXPECT_EQ(r264.read_ue(), (std::uint64_t{1} << 32));
  BitReader<31> r265(data);
  EXPECT_FALSE(r265.read_ue());
  const auto too_long = bits(std::string(33, '0') + "1" + std::string(33, '0'));
  BitReader<32> r33(too_long);
  EXPECT_FALSE(r33.read_ue());
  const auto short_code = bits("00000001");
  BitReader<32> end(short_code);
  EXPECT_FALSE(end.read_ue());  // the suffix runs past the end
  const auto signed_code = bits("00101");
  BitReader<32> se(signed_code);
  EXPECT_EQ(se.read_se(), -2);
}

TEST(Sps, HandMadeBaselineSizes) {
  // profile 66, level 31; sps id 0, log2_max_frame_num-4 0, poc type 2,
  // 1 ref, gaps 0, 80x45 MBs, frame_mbs_only, direct8x8, no crop, no VUI.
  // ue(0)=1 ue(2)=011 ue(1)=010 ue(79)=0000001010000 ue(44)=00000101101
  const std::string body = std::string("1") + "1" + "011" + "010" + "0" + "0000001010000" + "00000101101" + "1" + "1" +
                           "0" + "0";
  Vec unit = {0x67, 66, 0xC0, 31};
  const auto b = bits(body + "1");
  unit.insert(unit.end(), b.begin(), b.end());
  const auto sps = h264::bitstream::read_h264_sps(unit);
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->width, 1280u);
  EXPECT_EQ(sps->height, 720u);
  EXPECT_EQ(sps->poc_type, 2u);
  EXPECT_EQ(sps->log2_max_poc_lsb, 0u);
  EXPECT_TRUE(sps->constraint_set0);
  EXPECT_TRUE(sps->constraint_set1);
  EXPECT_FALSE(sps->max_num_reorder_frames);
  // Cut short inside the size fields: no result.
  Vec cut(unit.begin(), unit.begin() + 6);
  EXPECT_FALSE(h264::bitstream::read_h264_sps(cut));
  EXPECT_FALSE(h264::bitstream::read_h264_sps(Vec{}));
  EXPECT_FALSE(h265::bitstream::read_h265_sps(Vec{0x42, 0x01, 0x01}));
}

struct StreamCase {
  const char* name;
  const char* size;
  const char* args;
  bool hevc;
  std::uint32_t width, height;
  std::uint32_t profile;
  std::optional<std::uint32_t> reorder;
};

class StreamSps : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamSps, FieldsOfToolStreams) {
  const auto& c = GetParam();
  const auto stream = media_test::ffmpeg_stream(
      std::string(c.name) + (c.hevc ? ".hevc" : ".h264"),
      std::string("testsrc=size=") + c.size + ":rate=25:duration=0.4", c.args, c.hevc ? "hevc" : "h264");
  if (!stream) GTEST_SKIP() << "ffmpeg not available";
  bool seen = false;
  for (const auto unit : h265::bitstream::annexb_nal_units(*stream)) {
    if (c.hevc && h265::bitstream::nal_type(unit) == 33) {
      const auto sps = h265::bitstream::read_h265_sps(unit);
      ASSERT_TRUE(sps);
      EXPECT_EQ(sps->width, c.width);
      EXPECT_EQ(sps->height, c.height);
      EXPECT_EQ(sps->profile_idc, c.profile);
      EXPECT_EQ(sps->chroma_format_idc, 1u);
      EXPECT_EQ(sps->bit_depth_luma, 8u);
      EXPECT_EQ(sps->max_num_reorder_pics, c.reorder);
      seen = true;
    } else if (!c.hevc && h264::bitstream::nal_type(unit) == 7) {
      const auto sps = h264::bitstream::read_h264_sps(unit);
      ASSERT_TRUE(sps);
      EXPECT_EQ(sps->width, c.width);
      EXPECT_EQ(sps->height, c.height);
      EXPECT_EQ(sps->profile_idc, c.profile);
      EXPECT_EQ(sps->max_num_reorder_frames, c.reorder);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, StreamSps,
    ::testing::Values(
        StreamCase{"baseline720", "1280x720", "-c:v libx264 -profile:v baseline -g 10", false, 1280, 720, 66, 0},
        StreamCase{"crop1080", "1920x1080", "-c:v libx264 -preset ultrafast -bf 0", false, 1920, 1080, 66, 0},
        StreamCase{"bframes_hrd", "320x240", "-c:v libx264 -bf 2 -x264-params nal-hrd=vbr:vbv-maxrate=500:vbv-bufsize=500",
                   false, 320, 240, 100, 2},
        StreamCase{"scaling", "176x144", "-c:v libx264 -bf 1 -x264-params cqm=jvt", false, 176, 144, 100, 1},
        StreamCase{"odd", "202x118", "-c:v libx264 -pix_fmt yuv444p -bf 0", false, 202, 118, 244, 0},
        StreamCase{"hevc_window", "200x118", "-c:v libx265 -x265-params log-level=none:bframes=0", true, 200, 118, 1, 0},
        StreamCase{"hevc_b", "320x240", "-c:v libx265 -x265-params log-level=none:bframes=3", true, 320, 240, 1, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SliceHeader, PocFromBFrameStream) {
  const auto stream = media_test::ffmpeg_stream("poc.h264", "testsrc=size=160x96:rate=25:duration=0.6",
                                                "-c:v libx264 -bf 2 -b_strategy 0 -g 100 -x264-params aud=1", "h264");
  if (!stream) GTEST_SKIP() << "ffmpeg not available";
  std::optional<h264::bitstream::H264SpsInfo> sps;
  std::vector<std::uint64_t> lsbs;
  std::vector<bool> idr;
  for (const auto& au : media_test::split_access_units(*stream, false)) {
    Vec prefixed;
    h264::bitstream::AnnexBSplitter split(au);
    while (const auto unit = split.next()) {
      if (h264::bitstream::nal_type(*unit) == 7) sps = h264::bitstream::read_h264_sps(*unit);
      const auto n = static_cast<std::uint32_t>(unit->size());
      const std::uint8_t len[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
      prefixed.insert(prefixed.end(), len, len + 4);
      prefixed.insert(prefixed.end(), unit->begin(), unit->end());
    }
    ASSERT_TRUE(sps);
    const auto slice = h264::bitstream::read_h264_slice_header(prefixed, *sps);
    ASSERT_TRUE(slice);
    lsbs.push_back(slice->pic_order_cnt_lsb);
    idr.push_back(slice->idr);
  }
  ASSERT_GE(lsbs.size(), 10u);
  EXPECT_EQ(sps->poc_type, 0u);
  EXPECT_TRUE(idr[0]);
  EXPECT_EQ(lsbs[0], 0u);
  // Decode order with B-frames: the P after the IDR comes before the Bs.
  EXPECT_GT(lsbs[1], lsbs[2]);
  // A first length prefix of 0 ends the walk with nothing.
  EXPECT_FALSE(h264::bitstream::read_h264_slice_header(Vec{0, 0, 0, 0, 0x65}, *sps));
  EXPECT_FALSE(h264::bitstream::read_h264_slice_header(Vec{0, 0, 0, 9, 0x65}, *sps));
  auto type2 = *sps;
  type2.poc_type = 2;
  const auto s2 = h264::bitstream::read_h264_slice_header(Vec{0, 0, 0, 1, 0x65}, type2);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->pic_order_cnt_lsb, 0u);
  EXPECT_TRUE(s2->idr);
  EXPECT_EQ(s2->nal_ref_idc, 3);
}

TEST(PictureLimits, SidesAndSamples) {
  EXPECT_TRUE(picture_size_allowed(8192, 4352));
  EXPECT_TRUE(picture_size_allowed(1, 1));
  EXPECT_FALSE(picture_size_allowed(8193, 16));
  EXPECT_FALSE(picture_size_allowed(8192, 8192));
  EXPECT_FALSE(picture_size_allowed(0, 16));
}

}  // namespace
}  // namespace vorla_framework::media::runtime::codec::video
