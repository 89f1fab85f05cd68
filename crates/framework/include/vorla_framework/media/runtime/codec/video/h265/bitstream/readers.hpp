#pragma once
// Readers for H.265 (HEVC) elementary streams in Annex B form: the unit
// splitter and iterator and the sequence parameter set reader.
//
// All readers are pure functions of their borrowed input. Every failure
// (data that ends early, an Exp-Golomb code with too many leading zeros) is
// an absent result; nothing logs, nothing throws, nothing reads out of
// bounds.

#include <cstdint>
#include <optional>
#include <vector>

#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"

namespace vorla_framework::media::runtime::codec::video::h265::bitstream {

// The HEVC reading of Annex B data: it yields empty units and ends only when
// a start code ends the data.
class AnnexBSplitter : public video::AnnexBSplitter {
 public:
  explicit AnnexBSplitter(Bytes data) : video::AnnexBSplitter(data, EmptyUnit::Yields) {}
};

// Every NAL unit of an Annex B stream in order, each without its start code.
// Bytes before the first start code are skipped. Allocates only the list.
std::vector<Bytes> annexb_nal_units(Bytes data);

struct H265SpsInfo {
  std::optional<std::uint32_t> max_num_reorder_pics;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t sps_id = 0;
  std::uint32_t chroma_format_idc = 0;
  std::uint32_t bit_depth_luma = 0;
  std::uint32_t bit_depth_chroma = 0;
  std::uint32_t log2_max_poc_lsb = 0;
  bool separate_colour_plane = false;
  bool tier = false;
  std::uint8_t vps_id = 0;
  std::uint8_t max_sub_layers = 0;
  std::uint8_t profile_idc = 0;
  std::uint8_t level_idc = 0;
};
using HevcSpsInfo = H265SpsInfo;

// One SPS unit with its two-byte header, without start code.
std::optional<H265SpsInfo> read_h265_sps(Bytes unit);
inline std::optional<HevcSpsInfo> parse_sps(Bytes unit) { return read_h265_sps(unit); }

// HEVC NAL unit type: bits 1..6 of the first header byte.
inline std::uint8_t nal_type(Bytes unit) { return unit.empty() ? 0 : (unit[0] >> 1) & 0x3F; }
inline std::uint8_t nal_type(std::uint8_t first_byte) { return (first_byte >> 1) & 0x3F; }

}  // namespace vorla_framework::media::runtime::codec::video::h265::bitstream
