#pragma once
// Readers for H.264 and H.265 elementary streams in Annex B form: the unit
// splitter, emulation-prevention removal, an MSB-first bit reader with
// Exp-Golomb codes, the sequence parameter set readers and the H.264 slice
// header reader.
//
// All readers are pure functions of their borrowed input. Every failure
// (data that ends early, an Exp-Golomb code with too many leading zeros, a
// length prefix past the end, an HRD count above 31) is an absent result;
// nothing logs, nothing throws, nothing reads out of bounds.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorla_framework::media::runtime::codec::video {

using Bytes = std::span<const std::uint8_t>;

namespace detail {

// Finds the next start code (00 00 01 or 00 00 00 01) at or after `from`.
// Returns the index of the first byte after it, or nothing.
std::optional<std::size_t> find_unit_start(Bytes data, std::size_t from);
// Index of the first start code at or after `from`, or data.size().
std::size_t find_unit_end(Bytes data, std::size_t from);

}  // namespace detail

// Removes emulation-prevention bytes: 00 00 03 becomes 00 00.
std::vector<std::uint8_t> unescape_rbsp(Bytes data);

// MSB-first bit reader. `MaxZeros` is the largest number of leading zero
// bits an Exp-Golomb code may have (32 for H.264, 31 for H.265).
template <unsigned MaxZeros>
class BitReader {
 public:
  explicit BitReader(Bytes data) : data_(data) {}

  std::optional<std::uint8_t> read_bit() {
    if (byte_ >= data_.size()) return std::nullopt;
    const std::uint8_t bit = (data_[byte_] >> (7 - bit_)) & 1u;
    if (++bit_ == 8) {
      bit_ = 0;
      ++byte_;
    }
    return bit;
  }

  // n bits (n <= 64), first read most significant; n = 0 gives 0.
  std::optional<std::uint64_t> read_bits(std::uint8_t n) {
    if (n > 64) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint8_t i = 0; i < n; ++i) {
      const auto b = read_bit();
      if (!b) return std::nullopt;
      v = (v << 1) | *b;
    }
    return v;
  }

  bool skip_bits(std::uint64_t n) {
    const std::uint64_t left = remaining_bits();
    if (n > left) {
      byte_ = data_.size();
      bit_ = 0;
      return false;
    }
    const std::uint64_t pos = byte_ * 8 + bit_ + n;
    byte_ = static_cast<std::size_t>(pos / 8);
    bit_ = static_cast<unsigned>(pos % 8);
    return true;
  }

  std::optional<std::uint64_t> read_ue() {
    unsigned zeros = 0;
    for (;;) {
      const auto b = read_bit();
      if (!b) return std::nullopt;
      if (*b == 1) break;
      if (++zeros > MaxZeros) return std::nullopt;
    }
    if (zeros == 0) return 0;
    const auto suffix = read_bits(static_cast<std::uint8_t>(zeros));
    if (!suffix) return std::nullopt;
    // zeros <= 32, so 2^zeros - 1 + suffix fits in 64 bits.
    return ((std::uint64_t{1} << zeros) - 1) + *suffix;
  }

  // Signed Exp-Golomb: k odd -> (k + 1) / 2, k even -> -k / 2.
  std::optional<std::int64_t> read_se() {
    const auto k = read_ue();
    if (!k) return std::nullopt;
    if (*k & 1u) return static_cast<std::int64_t>((*k + 1) / 2);
    return -static_cast<std::int64_t>(*k / 2);
  }

  bool skip_ue() { return read_ue().has_value(); }

  std::uint64_t remaining_bits() const {
    if (byte_ >= data_.size()) return 0;
    return (data_.size() - byte_) * 8 - bit_;
  }
  bool at_end() const { return byte_ >= data_.size(); }

 private:
  Bytes data_;
  std::size_t byte_ = 0;
  unsigned bit_ = 0;
};

// Picture sizes a peer's parameter set may announce: each side 1..8192 and
// at most 35,651,584 luma samples (the largest picture of the top levels of
// both standards). Larger sizes are refused before any buffer is sized.
inline constexpr std::uint32_t MAX_PICTURE_SIDE = 8192;
inline constexpr std::uint64_t MAX_PICTURE_SAMPLES = 35'651'584;
bool picture_size_allowed(std::uint32_t width, std::uint32_t height);

namespace h264::bitstream {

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

}  // namespace h264::bitstream

namespace h265::bitstream {

// Splits Annex B data into NAL units. Unlike the H.264 splitter it yields
// empty units, and ends only when a start code ends the data.
class AnnexBSplitter {
 public:
  explicit AnnexBSplitter(Bytes data) : data_(data) {}
  std::optional<Bytes> next();

 private:
  Bytes data_;
  std::size_t pos_ = 0;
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

}  // namespace h265::bitstream

}  // namespace vorla_framework::media::runtime::codec::video
