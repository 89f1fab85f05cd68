#pragma once
// Readers for H.264 elementary streams in Annex B form: the unit splitter,
// the sequence and picture parameter set readers, the slice header reader
// (the picture order fields of the first coded slice) and the picture order
// count that follows from them.
//
// All readers are pure functions of their borrowed input. Every failure
// (data that ends early, an Exp-Golomb code with too many leading zeros, a
// length prefix past the end, an HRD count above 31) is an absent result;
// nothing logs, nothing throws, nothing reads out of bounds. A sequence
// parameter set with a field outside the standard's range (seq_parameter_set_id
// above 31, chroma_format_idc above 3, bit depths above 14, log2_max_frame_num
// or log2_max_pic_order_cnt_lsb above 16, pic_order_cnt_type above 2, more
// than 255 offsets in the order count cycle, more than 16 reference frames) is
// absent too.

#include <cstdint>
#include <optional>

#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"

namespace vorla_framework::media::runtime::codec::video::h264::bitstream {

// The H.264 reading of Annex B data: it ends at the first empty unit.
class AnnexBSplitter : public video::AnnexBSplitter {
 public:
  explicit AnnexBSplitter(Bytes data) : video::AnnexBSplitter(data, EmptyUnit::Ends) {}
};

struct H264SpsInfo {
  std::optional<std::uint32_t> max_num_reorder_frames;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t log2_max_frame_num = 0;
  std::uint32_t poc_type = 0;
  std::uint32_t log2_max_poc_lsb = 0;
  std::uint32_t chroma_format_idc = 1;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
  std::uint32_t max_num_ref_frames = 0;
  bool frame_mbs_only = false;
  bool direct_8x8_inference = false;
  bool gaps_in_frame_num_allowed = false;
  std::uint32_t width_in_mbs = 0;
  std::uint32_t height_in_map_units = 0;
  bool mb_adaptive_frame_field = false;
  bool separate_colour_plane = false;
  bool delta_pic_order_always_zero = false;
  bool constraint_set0 = false;
  bool constraint_set1 = false;
  std::uint8_t profile_idc = 0;
};

// The one field of a picture parameter set the slice header reader needs.
struct H264PpsInfo {
  bool bottom_field_pic_order_in_frame_present = false;
};

struct H264SliceInfo {
  std::uint64_t pic_order_cnt_lsb = 0;
  // Read when the set's flag says the slice carries it (frames only).
  std::int64_t delta_pic_order_cnt_bottom = 0;
  std::uint8_t nal_ref_idc = 0;
  bool idr = false;
  // A field picture, and which field; both false for frames (MBAFF included).
  bool field_pic = false;
  bool bottom_field = false;
};

// One SPS unit with its one-byte header, without start code.
std::optional<H264SpsInfo> read_h264_sps(Bytes unit);
// One PPS unit with its one-byte header, without start code.
std::optional<H264PpsInfo> read_h264_pps(Bytes unit);
// An access unit of 32-bit big-endian length-prefixed units; reads the first
// coded slice (types 1 to 5).
std::optional<H264SliceInfo> read_h264_slice_header(Bytes access_unit, const H264SpsInfo& sps,
                                                    const H264PpsInfo& pps = {});

// Picture order counts of a pic_order_cnt_type 0 stream, one picture at a
// time in decoding order, from its first slice: the high part follows the
// last reference picture's (reset by an IDR picture); a frame's count is the
// smaller of its two fields' counts, a field's count is its own.
class H264PocCounter {
 public:
  // `log2_max_poc_lsb` as the SPS reader gives it: 4 to 16.
  explicit H264PocCounter(std::uint32_t log2_max_poc_lsb);
  std::int64_t next(const H264SliceInfo& slice);

 private:
  std::int64_t max_lsb_;
  std::int64_t prev_msb_ = 0;
  std::int64_t prev_lsb_ = 0;
};

inline std::uint8_t nal_type(Bytes unit) { return unit.empty() ? 0 : unit[0] & 0x1F; }

}  // namespace vorla_framework::media::runtime::codec::video::h264::bitstream
