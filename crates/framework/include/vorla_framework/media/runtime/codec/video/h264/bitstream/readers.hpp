#pragma once
// Readers for H.264 elementary streams in Annex B form: the unit splitter,
// the sequence parameter set reader and the slice header reader (the picture
// order count of the first coded slice).
//
// All readers are pure functions of their borrowed input. Every failure
// (data that ends early, an Exp-Golomb code with too many leading zeros, a
// length prefix past the end, an HRD count above 31) is an absent result;
// nothing logs, nothing throws, nothing reads out of bounds.

#include <cstdint>
#include <optional>

#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"

namespace vorla_framework::media::runtime::codec::video::h264::bitstream {

// Splits Annex B data into NAL units (without start codes). Ends at the first
// empty unit (two start codes in a row, or a start code at the end).
class AnnexBSplitter {
 public:
  explicit AnnexBSplitter(Bytes data) : data_(data) {}
  std::optional<Bytes> next();

 private:
  Bytes data_;
  std::size_t pos_ = 0;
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
  bool delta_pic_order_always_zero = false;
  bool constraint_set0 = false;
  bool constraint_set1 = false;
  std::uint8_t profile_idc = 0;
};

struct H264SliceInfo {
  std::uint64_t pic_order_cnt_lsb = 0;
  std::uint8_t nal_ref_idc = 0;
  bool idr = false;
};

// One SPS unit with its one-byte header, without start code.
std::optional<H264SpsInfo> read_h264_sps(Bytes unit);
// An access unit of 32-bit big-endian length-prefixed units; reads the first
// coded slice (types 1 to 5).
std::optional<H264SliceInfo> read_h264_slice_header(Bytes access_unit, const H264SpsInfo& sps);

inline std::uint8_t nal_type(Bytes unit) { return unit.empty() ? 0 : unit[0] & 0x1F; }

}  // namespace vorla_framework::media::runtime::codec::video::h264::bitstream
