/*
 * Checks the parsing that lies between raw H.264 or HEVC bytes and usable picture data: splitting
 * Annex B streams into units, removing emulation prevention, reading Exp-Golomb codes, then SPS,
 * PPS and slice header fields and picture order counts. Small helpers write headers as text of '0'
 * and '1', and bits() packs them into bytes for the readers. Other tests use streams produced by
 * the ffmpeg tool and are skipped when it is not available. A slice header can only be read with
 * the SPS that applies to it, so the SPS comes first throughout.
 */
#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/bitstream/readers.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/bitstream/readers.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "../../../test_support.hpp"

namespace vorla_framework::media::runtime::codec::video {
namespace {

using Vec = std::vector<std::uint8_t>;

// Collects units until next() returns nothing. An empty unit must therefore come back as a present
// value of length zero, or the loop would stop there. The bytes are copied so that the results can
// be compared as vectors.
template <class Splitter>
std::vector<Vec> split_all(const Vec& data) {
  Splitter s(data);
  std::vector<Vec> out;
  while (auto u = s.next()) out.emplace_back(u->begin(), u->end());
  return out;
}

// One splitter, three readings of an empty unit: H.264 ends there, HEVC
// yields it, the recorder skips it and goes on.
TEST(AnnexB, SplittersTable) {
  struct Case {
    Vec data;
    std::vector<Vec> h264;
    std::vector<Vec> h265;
    std::vector<Vec> skipped;
  };
  // In the first rows the start code takes up to three zeros before the 1: four zeros leave one in
  // the unit before, giving 67 42 00. Bytes ahead of the first start code are dropped. A start
  // code at the very end opens no unit, not even for HEVC, which yields empty units only between
  // two start codes.
  const Case cases[] = {
      {{0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
       {{0x67, 0x42}, {0x68, 0xCE}},
       {{0x67, 0x42}, {0x68, 0xCE}},
       {{0x67, 0x42}, {0x68, 0xCE}}},
      {{0, 0, 1, 0x67, 0x42, 0, 0, 0, 0, 1, 0x68}, {{0x67, 0x42, 0}, {0x68}}, {{0x67, 0x42, 0}, {0x68}},
       {{0x67, 0x42, 0}, {0x68}}},
      {{0, 0, 1, 0, 0, 1, 0x65, 0x88}, {}, {{}, {0x65, 0x88}}, {{0x65, 0x88}}},
      {{0, 0, 1, 0x41, 0, 0, 1}, {{0x41}}, {{0x41}}, {{0x41}}},
      {{1, 2, 3, 4, 5}, {}, {}, {}},
      {{0, 0, 1}, {}, {}, {}},
      {{9, 9, 0, 0, 1, 0x41}, {{0x41}}, {{0x41}}, {{0x41}}},
  };
  // Fixes the policy argument so that split_all can construct this splitter from the data alone,
  // like the other two.
  struct Skipping : AnnexBSplitter {
    explicit Skipping(Bytes data) : AnnexBSplitter(data, EmptyUnit::Skipped) {}
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_all<h264::bitstream::AnnexBSplitter>(c.data), c.h264);
    EXPECT_EQ(split_all<h265::bitstream::AnnexBSplitter>(c.data), c.h265);
    EXPECT_EQ(split_all<Skipping>(c.data), c.skipped);
  }
  const Vec hevc = {0xFF, 0, 0, 0, 1, 0x40, 0x01, 0xAA, 0, 0, 1, 0x42, 0x01};
  const auto units = h265::bitstream::annexb_nal_units(hevc);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(Vec(units[0].begin(), units[0].end()), (Vec{0x40, 0x01, 0xAA}));
  // The HEVC type sits in the six bits above the lowest bit of the first byte: 0x42 >> 1 = 33, an
  // SPS.
  EXPECT_EQ(h265::bitstream::nal_type(units[1]), 33);
}

TEST(Rbsp, EmulationPreventionRemoved) {
  EXPECT_EQ(unescape_rbsp(Vec{0, 0, 3, 1}), (Vec{0, 0, 1}));
  // Only the first 3 goes. Removing it ends the run of zeros, so the second 3 is payload and
  // stays.
  EXPECT_EQ(unescape_rbsp(Vec{0, 0, 3, 3, 0}), (Vec{0, 0, 3, 0}));
  // A 3 that ends the data after two zeros is removed as well.
  EXPECT_EQ(unescape_rbsp(Vec{0, 0, 3}), (Vec{0, 0}));
  EXPECT_EQ(unescape_rbsp(Vec{5, 0, 0}), (Vec{5, 0, 0}));
}

// Packs a string of '0'/'1' into bytes, padded with zero bits.
Vec bits(const std::string& s) {
  Vec out((s.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The first character lands in the highest bit, the order in which the readers consume bits:
    // "010" becomes 0x40.
    if (s[i] == '1') out[i / 8] |= std::uint8_t(0x80 >> (i % 8));
  }
  return out;
}

TEST(BitReader, ExpGolombCodesAndLimits) {
  // A code of n zeros, a 1 and n suffix bits stands for 2^n - 1 + suffix. For 00111 that is 3 + 3
  // = 6, for 0001000 it is 7 + 0 = 7.
  const std::pair<const char*, std::uint64_t> table[] = {{"1", 0}, {"010", 1}, {"011", 2}, {"00111", 6}, {"0001000", 7}};
  for (const auto& [code, value] : table) {
    const auto data = bits(code);
    BitReader<32> r(data);
    EXPECT_EQ(r.read_ue(), value) << code;
  }
  // 32 zeros and a suffix of 1 give 2^32 - 1 + 1 = 2^32, which no longer fits 32 bits, hence the
  // 64-bit result. The template argument is the longest zero prefix accepted, so the same bytes
  // are refused with 31.
  const std::string long_code = std::string(32, '0') + "1" + std::string(31, '0') + "1";
  const auto data = bits(long_code);
  BitReader<32> r264(data);
  EXPECT_EQ(r264.read_ue(), (std::uint64_t{1} << 32));
  BitReader<31> r265(data);
  EXPECT_FALSE(r265.read_ue());
  const auto too_long = bits(std::string(33, '0') + "1" + std::string(33, '0'));
  BitReader<32> r33(too_long);
  EXPECT_FALSE(r33.read_ue());
  // Seven zeros call for seven suffix bits, but the single byte ends with the 1.
  const auto short_code = bits("00000001");
  BitReader<32> end(short_code);
  EXPECT_FALSE(end.read_ue());  // the suffix runs past the end
  const auto signed_code = bits("00101");
  BitReader<32> se(signed_code);
  // 00101 is the unsigned code 4. Even codes map to -(code / 2), so 4 gives -2, while odd ones are
  // positive.
  EXPECT_EQ(se.read_se(), -2);
}

TEST(Sps, HandMadeBaselineSizes) {
  // profile 66, level 31; sps id 0, log2_max_frame_num-4 0, poc type 2,
  // 1 ref, gaps 0, 80x45 MBs, frame_mbs_only, direct8x8, no crop, no VUI.
  // ue(0)=1 ue(2)=011 ue(1)=010 ue(79)=0000001010000 ue(44)=00000101101
  const std::string body = std::string("1") + "1" + "011" + "010" + "0" + "0000001010000" + "00000101101" + "1" + "1" +
                           "0" + "0";
  // The NAL header, then profile, constraint flags and level as whole bytes. 0xC0 sets the top two
  // flag bits, which are constraint_set0 and constraint_set1.
  Vec unit = {0x67, 66, 0xC0, 31};
  // The added 1 is the stop bit that ends the payload, followed by the zero padding of bits().
  const auto b = bits(body + "1");
  unit.insert(unit.end(), b.begin(), b.end());
  const auto sps = h264::bitstream::read_h264_sps(unit);
  ASSERT_TRUE(sps);
  // Sizes are coded as macroblocks minus 1: (79 + 1) * 16 = 1280 and (44 + 1) * 16 = 720.
  EXPECT_EQ(sps->width, 1280u);
  EXPECT_EQ(sps->height, 720u);
  EXPECT_EQ(sps->poc_type, 2u);
  // Order count type 2 has no lsb field, so its width stays 0.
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

// Exp-Golomb codes as bit text.
std::string ue(std::uint64_t v) {
  // Writes v + 1 in binary and puts one zero fewer than its digits in front: for v = 4, 5 is 101
  // and the code is 00101.
  std::string code;
  for (std::uint64_t x = v + 1; x != 0; x >>= 1) code.insert(code.begin(), (x & 1) ? '1' : '0');
  return std::string(code.size() - 1, '0') + code;
}
// Positive values take the odd codes and the rest the even ones: 2 becomes 3, -3 becomes 6, 0
// stays 0.
std::string se(std::int64_t v) { return ue(v > 0 ? std::uint64_t(2 * v - 1) : std::uint64_t(-2 * v)); }
// The low n bits of v, highest first: fixed(5, 4) is "0101". Bits above n are dropped.
std::string fixed(std::uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += ((v >> i) & 1) ? '1' : '0';
  return out;
}

// A High-profile SPS of 10 x 6 macroblocks (frames) or map units (fields).
struct SpsFields {
  // The two log2 fields are stored minus 4, so the defaults mean a frame_num of 4 bits and an
  // order count lsb of 6 bits. slice_au writes exactly those widths and must change along with
  // them.
  std::uint64_t sps_id = 0, chroma = 1, luma_depth = 0, chroma_depth = 0, log2_frame_num = 0, poc_type = 0,
                log2_lsb = 2, cycle = 0, refs = 1;
  bool frame_mbs_only = true;
};

// Writes the fields in the order the SPS syntax demands, since one missing or extra bit shifts
// everything after it. Some are conditional: chroma 3 adds the separate plane flag, order count
// types 0 and 1 each bring their own fields, and field coding adds the MBAFF flag, set to 1. The
// picture size is fixed by ue(9) and ue(5).
Vec sps_unit(const SpsFields& f) {
  std::string b = ue(f.sps_id) + ue(f.chroma) + (f.chroma == 3 ? "0" : "") + ue(f.luma_depth) + ue(f.chroma_depth) +
                  "00" + ue(f.log2_frame_num) + ue(f.poc_type);
  if (f.poc_type == 0) b += ue(f.log2_lsb);
  if (f.poc_type == 1) {
    b += "0" + se(-3) + se(2) + ue(f.cycle);
    // One offset for each entry of the cycle, as the count just written promises.
    for (std::uint64_t i = 0; i < f.cycle; ++i) b += se(2);
  }
  b += ue(f.refs) + "0" + ue(9) + ue(5) + (f.frame_mbs_only ? "1" : "01") + "1" + "0" + "0" + "1";
  Vec unit = {0x67, 100, 0, 30};
  const auto body = bits(b);
  unit.insert(unit.end(), body.begin(), body.end());
  return unit;
}

// Sets one field at a time to its largest legal value, which must parse, and then to one more,
// which must not. The size comes after all the tested fields, so a correct 160x96 at the limit
// also shows that the reader consumed the right number of bits.
TEST(Sps, FieldsOutsideTheirRangesAreRefused) {
  struct Case {
    const char* name;
    std::uint64_t SpsFields::*field;
    std::uint64_t max;
    std::uint64_t poc_type;
  };
  const Case cases[] = {{"seq_parameter_set_id", &SpsFields::sps_id, 31, 0},
                        {"chroma_format_idc", &SpsFields::chroma, 3, 0},
                        {"bit_depth_luma_minus8", &SpsFields::luma_depth, 6, 0},
                        {"bit_depth_chroma_minus8", &SpsFields::chroma_depth, 6, 0},
                        {"log2_max_frame_num_minus4", &SpsFields::log2_frame_num, 12, 0},
                        {"pic_order_cnt_type", &SpsFields::poc_type, 2, 0},
                        {"log2_max_pic_order_cnt_lsb_minus4", &SpsFields::log2_lsb, 12, 0},
                        {"num_ref_frames_in_pic_order_cnt_cycle", &SpsFields::cycle, 255, 1},
                        {"max_num_ref_frames", &SpsFields::refs, 16, 0}};
  for (const auto& c : cases) {
    SpsFields f;
    // Set before the tested field, because the pic_order_cnt_type row overwrites it. Only the
    // cycle row needs type 1, the one type that writes the cycle count.
    f.poc_type = c.poc_type;
    f.*c.field = c.max;
    const auto at_limit = h264::bitstream::read_h264_sps(sps_unit(f));
    ASSERT_TRUE(at_limit) << c.name;
    EXPECT_EQ(at_limit->width, 160u) << c.name;
    EXPECT_EQ(at_limit->height, 96u) << c.name;
    f.*c.field = c.max + 1;
    EXPECT_FALSE(h264::bitstream::read_h264_sps(sps_unit(f))) << c.name;
  }
  // The fuzzer's set: a 63-bit order count lsb overflowed the order count sums.
  SpsFields wide;
  // Stored minus 4, so 59 asks for 63 bits.
  wide.log2_lsb = 59;
  EXPECT_FALSE(h264::bitstream::read_h264_sps(sps_unit(wide)));
  SpsFields longest;
  longest.log2_lsb = 12;
  longest.log2_frame_num = 12;
  EXPECT_EQ(h264::bitstream::read_h264_sps(sps_unit(longest))->log2_max_poc_lsb, 16u);
  EXPECT_EQ(h264::bitstream::read_h264_sps(sps_unit(longest))->log2_max_frame_num, 16u);
}

struct StreamCase {
  // Serves both as the stream's file name and as the gtest parameter name, so it has to be unique
  // and made of letters, digits and underscores.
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
  // The HEVC splitter serves both codecs here, since Annex B framing is the same for both and only
  // the type in the unit header differs.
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
  // Without this a stream in which no SPS was found would pass with nothing checked.
  EXPECT_TRUE(seen);
}

// Several sizes are not multiples of the coded block size and test cropping: 1080 lines are coded
// as 68 * 16 = 1088, and the reader must report 1080. The HRD case puts extra VUI fields before
// the reorder count. That count is a depth, not the number of B-frames: three B-frames in the last
// case need only 2.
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
  // Kept across access units, since later pictures may rely on an SPS sent earlier.
  std::optional<h264::bitstream::H264SpsInfo> sps;
  std::vector<std::uint64_t> lsbs;
  std::vector<bool> idr;
  for (const auto& au : media_test::split_access_units(*stream, false)) {
    // The slice reader expects units with a 4-byte big-endian length instead of start codes, so
    // the access unit is rewritten: a unit of 261 bytes gets the prefix 0, 0, 1, 5.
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
  // The prefix promises nine bytes but one follows, so the unit is refused.
  EXPECT_FALSE(h264::bitstream::read_h264_slice_header(Vec{0, 0, 0, 9, 0x65}, *sps));
  auto type2 = *sps;
  type2.poc_type = 2;
  // With order count type 2 there is no lsb to read, and the header byte alone is enough. 0x65 has
  // type 5, an IDR, and (0x65 >> 5) & 3 = 3 as its reference value.
  const auto s2 = h264::bitstream::read_h264_slice_header(Vec{0, 0, 0, 1, 0x65}, type2);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->pic_order_cnt_lsb, 0u);
  EXPECT_TRUE(s2->idr);
  EXPECT_EQ(s2->nal_ref_idc, 3);
}

// One coded slice as a length-prefixed access unit: first_mb 0, an I slice,
// PPS 0, frame_num 0 in 4 bits, then the field flags when `field_coded`, the
// IDR id, a 6-bit order count lsb and, when given, delta_pic_order_cnt_bottom.
Vec slice_au(std::uint8_t header, bool field_coded, std::optional<bool> bottom, std::uint64_t lsb,
             std::optional<std::int64_t> delta = std::nullopt) {
  std::string b = ue(0) + ue(7) + ue(0) + fixed(0, 4);
  // A frame is "0", a top field "10" and a bottom field "11". These bits belong in the slice only
  // when its SPS has frame_mbs_only off.
  if (field_coded) b += bottom ? (*bottom ? "11" : "10") : "0";
  // Only type 5, an IDR slice, carries the IDR id.
  if ((header & 0x1F) == 5) b += ue(0);
  b += fixed(lsb, 6);
  if (delta) b += se(*delta);
  b += "1";
  Vec unit = {header};
  const auto body = bits(b);
  unit.insert(unit.end(), body.begin(), body.end());
  // The length goes into the last prefix byte alone, so a unit must stay below 256 bytes.
  Vec au = {0, 0, 0, std::uint8_t(unit.size())};
  au.insert(au.end(), unit.begin(), unit.end());
  return au;
}

TEST(SliceHeader, FieldFlagsAndOrderCountsOfFieldCodedStreams) {
  SpsFields fields;
  fields.frame_mbs_only = false;
  const auto sps = h264::bitstream::read_h264_sps(sps_unit(fields));
  ASSERT_TRUE(sps);
  // In field coding a map unit covers two macroblock rows: 6 * 2 * 16 = 192.
  EXPECT_EQ(sps->height, 192u);
  const h264::bitstream::H264PpsInfo with_bottom{true};
  struct Step {
    std::uint8_t header;  // 0x65 IDR, 0x41 reference, 0x01 non-reference
    std::optional<bool> bottom;  // absent: a frame (MBAFF)
    std::uint64_t lsb;
    std::optional<std::int64_t> delta;
    std::int64_t poc;
  };
  // 6-bit lsb: counts wrap at 64 and the high part follows the last
  // reference picture.
  const Step steps[] = {
      {0x65, false, 0, {}, 0},  {0x41, true, 1, {}, 1},   {0x41, false, 4, {}, 4},  {0x41, true, 5, {}, 5},
      {0x01, false, 2, {}, 2},  {0x01, true, 3, {}, 3},   {0x41, false, 30, {}, 30}, {0x41, false, 58, {}, 58},
      {0x41, true, 59, {}, 59}, {0x41, false, 2, {}, 66}, {0x41, true, 3, {}, 67},  {0x01, false, 62, {}, 62},
      {0x41, {}, 8, -1, 71},    {0x41, {}, 12, 2, 76},    {0x65, {}, 0, -1, -1},     {0x01, {}, 6, 1, 6}};
  // One counter runs through all the steps, since each count depends on the reference pictures
  // before it. The steps cannot be reordered.
  h264::bitstream::H264PocCounter counter(sps->log2_max_poc_lsb);
  int i = 0;
  for (const auto& st : steps) {
    const auto slice =
        h264::bitstream::read_h264_slice_header(slice_au(st.header, true, st.bottom, st.lsb, st.delta), *sps, with_bottom);
    ASSERT_TRUE(slice) << i;
    EXPECT_EQ(slice->field_pic, st.bottom.has_value()) << i;
    EXPECT_EQ(slice->bottom_field, st.bottom.value_or(false)) << i;
    EXPECT_EQ(slice->pic_order_cnt_lsb, st.lsb) << i;
    EXPECT_EQ(slice->delta_pic_order_cnt_bottom, st.delta.value_or(0)) << i;
    EXPECT_EQ(counter.next(*slice), st.poc) << i;
    ++i;
  }
  // Without the PPS flag a frame slice carries no delta; progressive
  // streams carry no field flags at all.
  const auto plain = h264::bitstream::read_h264_slice_header(slice_au(0x41, true, std::nullopt, 9), *sps);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->pic_order_cnt_lsb, 9u);
  const auto progressive = h264::bitstream::read_h264_sps(sps_unit(SpsFields{}));
  // Were field flags read here, the lsb bits would shift and no longer give 9.
  const auto frame = h264::bitstream::read_h264_slice_header(slice_au(0x41, false, std::nullopt, 9), *progressive);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pic_order_cnt_lsb, 9u);
  EXPECT_FALSE(frame->field_pic);
  // The PPS reader: ids, entropy flag, then the bottom-field flag.
  EXPECT_TRUE(h264::bitstream::read_h264_pps(Vec{0x68, bits("1101")[0]})->bottom_field_pic_order_in_frame_present);
  // Swaps the last two bits of the case above, so a reader that took the entropy flag for the
  // bottom-field flag would fail both.
  EXPECT_FALSE(h264::bitstream::read_h264_pps(Vec{0x68, bits("1110")[0]})->bottom_field_pic_order_in_frame_present);
  EXPECT_FALSE(h264::bitstream::read_h264_pps(Vec{0x68}));
}

// MBAFF streams of the x264 encoder, bottom field first and top field first:
// every slice's fields against the ffmpeg tool's header trace.
TEST(SliceHeader, InterlacedToolStreamsMatchTheHeaderTrace) {
  for (const char* order : {"bff", "tff"}) {
    // The trace command below opens the generated stream by this name in the temp directory, so
    // both uses must agree.
    const std::string name = std::string("interlaced_") + order + ".h264";
    const auto stream = media_test::ffmpeg_stream(
        name, "testsrc=size=160x96:rate=25:duration=0.4",
        std::string("-c:v libx264 -flags +ildct+ilme -bf 2 -g 100 -x264-params aud=1") + (order[0] == 't' ? ":tff=1" : ""),
        "h264");
    if (!stream) GTEST_SKIP() << "ffmpeg not available";
    // "... pic_order_cnt_lsb   000001 = 1" lines, in stream order.
    const auto trace = media_test::capture("ffmpeg -hide_banner -i '" + media_test::temp_dir() + "/" + name +
                                           "' -c copy -bsf:v trace_headers -f null - 2>&1");
    auto values = [&](const std::string& field) {
      std::vector<std::int64_t> out;
      std::istringstream lines(trace);
      for (std::string line; std::getline(lines, line);) {
        // The spaces around the name keep longer field names that contain it, such as
        // log2_max_pic_order_cnt_lsb_minus4, from matching.
        const auto at = line.find(" " + field + " ");
        if (at == std::string::npos) continue;
        // The value follows the last '=' of the line.
        out.push_back(std::stoll(line.substr(line.rfind('=') + 1)));
      }
      return out;
    };
    const auto lsbs = values("pic_order_cnt_lsb");
    const auto deltas = values("delta_pic_order_cnt_bottom");
    const auto field_flags = values("field_pic_flag");
    // 0.4 s at 25 frames per second is 10 pictures. The three lists need equal lengths because one
    // index n addresses the same picture in all of them.
    ASSERT_EQ(lsbs.size(), 10u) << order;
    ASSERT_EQ(deltas.size(), lsbs.size());
    ASSERT_EQ(field_flags.size(), lsbs.size());

    // All three outlive a single access unit: parameter sets need not be repeated, and the counter
    // carries its state from picture to picture.
    std::optional<h264::bitstream::H264SpsInfo> sps;
    std::optional<h264::bitstream::H264PpsInfo> pps;
    std::optional<h264::bitstream::H264PocCounter> counter;
    std::size_t n = 0;
    for (const auto& au : media_test::split_access_units(*stream, false)) {
      Vec prefixed;
      h264::bitstream::AnnexBSplitter split(au);
      while (const auto unit = split.next()) {
        if (h264::bitstream::nal_type(*unit) == 7) sps = h264::bitstream::read_h264_sps(*unit);
        if (h264::bitstream::nal_type(*unit) == 8) pps = h264::bitstream::read_h264_pps(*unit);
        const auto size = static_cast<std::uint32_t>(unit->size());
        const std::uint8_t len[4] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                                     std::uint8_t(size)};
        prefixed.insert(prefixed.end(), len, len + 4);
        prefixed.insert(prefixed.end(), unit->begin(), unit->end());
      }
      ASSERT_TRUE(sps && pps);
      ASSERT_FALSE(sps->frame_mbs_only);
      ASSERT_TRUE(sps->mb_adaptive_frame_field);
      ASSERT_TRUE(pps->bottom_field_pic_order_in_frame_present);
      const auto slice = h264::bitstream::read_h264_slice_header(prefixed, *sps, *pps);
      ASSERT_TRUE(slice);
      ASSERT_LT(n, lsbs.size());
      EXPECT_EQ(std::int64_t(slice->pic_order_cnt_lsb), lsbs[n]) << order << " picture " << n;
      EXPECT_EQ(slice->delta_pic_order_cnt_bottom, deltas[n]) << order << " picture " << n;
      EXPECT_EQ(slice->field_pic, field_flags[n] == 1);
      // Ten frames stay below the lsb wrap: a frame's count is the smaller
      // of its fields', lsb and lsb + delta.
      if (!counter) counter.emplace(sps->log2_max_poc_lsb);
      // With lsb 8 and delta -1 the fields count 8 and 7, and the frame takes 7.
      EXPECT_EQ(counter->next(*slice), std::min(lsbs[n], lsbs[n] + deltas[n])) << order << " picture " << n;
      ++n;
    }
    // Every traced picture must have been reached, not just a matching first part.
    EXPECT_EQ(n, lsbs.size());
  }
}

// Two limits apply: each side ends at 8192, and the area is bounded too. 8192x8192 passes the
// first but fails the second, while 8192x4352 passes both. A side of 0 is refused.
TEST(PictureLimits, SidesAndSamples) {
  EXPECT_TRUE(picture_size_allowed(8192, 4352));
  EXPECT_TRUE(picture_size_allowed(1, 1));
  EXPECT_FALSE(picture_size_allowed(8193, 16));
  EXPECT_FALSE(picture_size_allowed(8192, 8192));
  EXPECT_FALSE(picture_size_allowed(0, 16));
}

}  // namespace
}  // namespace vorla_framework::media::runtime::codec::video
