#include "vorla_framework/media/runtime/codec/video/h264/bitstream/readers.hpp"

#include <algorithm>

namespace vorla_framework::media::runtime::codec::video::h264::bitstream {

namespace {

using Reader = BitReader<32>;

bool skip_scaling_list(Reader& r, int entries) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (int i = 0; i < entries; ++i) {
    if (next != 0) {
      const auto delta = r.read_se();
      if (!delta) return false;
      next = (last + *delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return true;
}

bool skip_hrd(Reader& r) {
  const auto cpb_cnt_minus1 = r.read_ue();
  if (!cpb_cnt_minus1 || *cpb_cnt_minus1 > 31) return false;
  if (!r.skip_bits(8)) return false;
  for (std::uint64_t i = 0; i <= *cpb_cnt_minus1; ++i) {
    if (!r.skip_ue() || !r.skip_ue() || !r.skip_bits(1)) return false;
  }
  return r.skip_bits(20);
}

// Reads the VUI up to max_num_reorder_frames; nothing when it is missing or
// unreadable.
std::optional<std::uint32_t> read_vui_reorder(Reader& r) {
  auto flag = [&]() -> std::optional<bool> {
    const auto b = r.read_bit();
    if (!b) return std::nullopt;
    return *b == 1;
  };
  auto aspect = flag();
  if (!aspect) return std::nullopt;
  if (*aspect) {
    const auto idc = r.read_bits(8);
    if (!idc) return std::nullopt;
    if (*idc == 255 && !r.skip_bits(32)) return std::nullopt;
  }
  auto overscan = flag();
  if (!overscan) return std::nullopt;
  if (*overscan && !r.skip_bits(1)) return std::nullopt;
  auto signal = flag();
  if (!signal) return std::nullopt;
  if (*signal) {
    if (!r.skip_bits(4)) return std::nullopt;
    auto colour = flag();
    if (!colour) return std::nullopt;
    if (*colour && !r.skip_bits(24)) return std::nullopt;
  }
  auto chroma_loc = flag();
  if (!chroma_loc) return std::nullopt;
  if (*chroma_loc && (!r.skip_ue() || !r.skip_ue())) return std::nullopt;
  auto timing = flag();
  if (!timing) return std::nullopt;
  if (*timing && !r.skip_bits(65)) return std::nullopt;
  auto nal_hrd = flag();
  if (!nal_hrd) return std::nullopt;
  if (*nal_hrd && !skip_hrd(r)) return std::nullopt;
  auto vcl_hrd = flag();
  if (!vcl_hrd) return std::nullopt;
  if (*vcl_hrd && !skip_hrd(r)) return std::nullopt;
  if ((*nal_hrd || *vcl_hrd) && !r.skip_bits(1)) return std::nullopt;
  if (!r.skip_bits(1)) return std::nullopt;  // pic_struct_present_flag
  auto restriction = flag();
  if (!restriction || !*restriction) return std::nullopt;
  if (!r.skip_bits(1)) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    if (!r.skip_ue()) return std::nullopt;
  }
  const auto reorder = r.read_ue();
  if (!reorder) return std::nullopt;
  return static_cast<std::uint32_t>(*reorder);
}

bool high_profile(std::uint8_t p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: return true;
    default: return false;
  }
}

}  // namespace

std::optional<H264SpsInfo> read_h264_sps(Bytes unit) {
  if (unit.empty()) return std::nullopt;
  const auto rbsp = unescape_rbsp(unit.subspan(1));
  if (rbsp.size() < 3) return std::nullopt;
  H264SpsInfo info;
  info.profile_idc = rbsp[0];
  info.constraint_set0 = (rbsp[1] & 0x80) != 0;
  info.constraint_set1 = (rbsp[1] & 0x40) != 0;
  Reader r(Bytes(rbsp).subspan(3));

#define QUON_READ_UE(var)          \
  const auto var = r.read_ue();    \
  if (!var) return std::nullopt
#define QUON_READ_BIT(var)         \
  const auto var = r.read_bit();   \
  if (!var) return std::nullopt

  // Fields outside the ranges the standard allows make the set unreadable:
  // the counts below size shifts, loops and picture order arithmetic.
  QUON_READ_UE(sps_id);
  if (*sps_id > 31) return std::nullopt;
  bool separate_planes = false;
  if (high_profile(info.profile_idc)) {
    QUON_READ_UE(chroma);
    if (*chroma > 3) return std::nullopt;
    info.chroma_format_idc = static_cast<std::uint32_t>(*chroma);
    int lists = 8;
    if (*chroma == 3) {
      QUON_READ_BIT(separate);
      separate_planes = *separate == 1;
      info.separate_colour_plane = separate_planes;
      lists = 12;
    }
    QUON_READ_UE(luma_depth);
    QUON_READ_UE(chroma_depth);
    if (*luma_depth > 6 || *chroma_depth > 6) return std::nullopt;  // at most 14 bits
    info.bit_depth_luma_minus8 = static_cast<std::uint32_t>(*luma_depth);
    info.bit_depth_chroma_minus8 = static_cast<std::uint32_t>(*chroma_depth);
    if (!r.skip_bits(1)) return std::nullopt;
    QUON_READ_BIT(matrix);
    if (*matrix) {
      for (int i = 0; i < lists; ++i) {
        QUON_READ_BIT(present);
        if (*present && !skip_scaling_list(r, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }
  QUON_READ_UE(log2_frame_num);
  if (*log2_frame_num > 12) return std::nullopt;
  info.log2_max_frame_num = static_cast<std::uint32_t>(*log2_frame_num + 4);
  QUON_READ_UE(poc_type);
  if (*poc_type > 2) return std::nullopt;
  info.poc_type = static_cast<std::uint32_t>(*poc_type);
  if (*poc_type == 0) {
    QUON_READ_UE(lsb);
    if (*lsb > 12) return std::nullopt;
    info.log2_max_poc_lsb = static_cast<std::uint32_t>(*lsb + 4);
  } else if (*poc_type == 1) {
    QUON_READ_BIT(always_zero);
    info.delta_pic_order_always_zero = *always_zero == 1;
    if (!r.skip_ue() || !r.skip_ue()) return std::nullopt;  // se(v) codes are as long as ue(v) ones
    QUON_READ_UE(cycle);
    if (*cycle > 255) return std::nullopt;
    for (std::uint64_t i = 0; i < *cycle; ++i) {
      if (!r.skip_ue()) return std::nullopt;
    }
  }
  QUON_READ_UE(refs);
  if (*refs > 16) return std::nullopt;
  info.max_num_ref_frames = static_cast<std::uint32_t>(*refs);
  QUON_READ_BIT(gaps);
  info.gaps_in_frame_num_allowed = *gaps == 1;
  QUON_READ_UE(w_mbs);
  QUON_READ_UE(h_units);
  QUON_READ_BIT(frame_mbs_only);
  info.frame_mbs_only = *frame_mbs_only == 1;
  if (!info.frame_mbs_only) {
    QUON_READ_BIT(mbaff);
    info.mb_adaptive_frame_field = *mbaff == 1;
  }
  QUON_READ_BIT(direct8x8);
  info.direct_8x8_inference = *direct8x8 == 1;
  QUON_READ_BIT(cropping);
  std::uint32_t crop[4] = {0, 0, 0, 0};
  if (*cropping) {
    for (auto& c : crop) {
      QUON_READ_UE(v);
      c = static_cast<std::uint32_t>(*v);
    }
  }
  // A missing VUI flag (the data ended here) means no VUI.
  if (const auto vui = r.read_bit(); vui && *vui == 1) info.max_num_reorder_frames = read_vui_reorder(r);
#undef QUON_READ_UE
#undef QUON_READ_BIT

  // 32-bit wrapping arithmetic. The crop unit follows the chroma sampling
  // and field coding (2 x 2 for progressive 4:2:0; 1 for 4:4:4 and
  // monochrome; doubled vertically for field coding), as the standard has it.
  const bool no_subsampling = info.chroma_format_idc == 0 || separate_planes;
  const std::uint32_t sub_w = no_subsampling ? 1u : (info.chroma_format_idc == 3 ? 1u : 2u);
  const std::uint32_t sub_h = no_subsampling ? 1u : (info.chroma_format_idc == 1 ? 2u : 1u);
  const std::uint32_t crop_x = sub_w;
  const std::uint32_t crop_y = sub_h * (info.frame_mbs_only ? 1u : 2u);
  info.width_in_mbs = static_cast<std::uint32_t>(*w_mbs) + 1u;
  info.height_in_map_units = static_cast<std::uint32_t>(*h_units) + 1u;
  info.width = info.width_in_mbs * 16u - crop_x * (crop[0] + crop[1]);
  info.height = (2u - (info.frame_mbs_only ? 1u : 0u)) * info.height_in_map_units * 16u - crop_y * (crop[2] + crop[3]);
  return info;
}

std::optional<H264PpsInfo> read_h264_pps(Bytes unit) {
  if (unit.size() < 2) return std::nullopt;
  const auto body = unit.subspan(1, std::min<std::size_t>(16, unit.size() - 1));
  const auto rbsp = unescape_rbsp(body);
  Reader r(rbsp);
  const auto pps_id = r.read_ue();
  const auto sps_id = r.read_ue();
  if (!pps_id || *pps_id > 255 || !sps_id || *sps_id > 31) return std::nullopt;
  if (!r.skip_bits(1)) return std::nullopt;  // entropy_coding_mode_flag
  const auto bottom = r.read_bit();
  if (!bottom) return std::nullopt;
  return H264PpsInfo{*bottom == 1};
}

std::optional<H264SliceInfo> read_h264_slice_header(Bytes au, const H264SpsInfo& sps, const H264PpsInfo& pps) {
  std::size_t off = 0;
  while (au.size() - off >= 4) {
    const std::uint32_t len = (std::uint32_t{au[off]} << 24) | (std::uint32_t{au[off + 1]} << 16) |
                              (std::uint32_t{au[off + 2]} << 8) | au[off + 3];
    off += 4;
    if (len == 0 || len > au.size() - off) return std::nullopt;
    const Bytes unit = au.subspan(off, len);
    off += len;
    const std::uint8_t type = unit[0] & 0x1F;
    if (type < 1 || type > 5) continue;
    H264SliceInfo info;
    info.nal_ref_idc = (unit[0] >> 5) & 0x03;
    info.idr = type == 5;
    if (sps.poc_type != 0) return info;
    const auto body = unit.subspan(1, std::min<std::size_t>(63, unit.size() - 1));
    const auto rbsp = unescape_rbsp(body);
    Reader r(rbsp);
    if (!r.skip_ue() || !r.skip_ue() || !r.skip_ue()) return std::nullopt;
    if (sps.separate_colour_plane && !r.skip_bits(2)) return std::nullopt;  // colour_plane_id
    if (!r.skip_bits(sps.log2_max_frame_num)) return std::nullopt;
    if (!sps.frame_mbs_only) {
      const auto field = r.read_bit();
      if (!field) return std::nullopt;
      info.field_pic = *field == 1;
      if (info.field_pic) {
        const auto bottom = r.read_bit();
        if (!bottom) return std::nullopt;
        info.bottom_field = *bottom == 1;
      }
    }
    if (info.idr && !r.skip_ue()) return std::nullopt;
    if (sps.log2_max_poc_lsb > 64) return std::nullopt;
    const auto lsb = r.read_bits(static_cast<std::uint8_t>(sps.log2_max_poc_lsb));
    if (!lsb) return std::nullopt;
    info.pic_order_cnt_lsb = *lsb;
    if (pps.bottom_field_pic_order_in_frame_present && !info.field_pic) {
      const auto delta = r.read_se();
      if (!delta) return std::nullopt;
      info.delta_pic_order_cnt_bottom = *delta;
    }
    return info;
  }
  return std::nullopt;
}

H264PocCounter::H264PocCounter(std::uint32_t log2_max_poc_lsb)
    : max_lsb_(std::int64_t{1} << std::clamp<std::uint32_t>(log2_max_poc_lsb, 4, 16)) {}

std::int64_t H264PocCounter::next(const H264SliceInfo& slice) {
  if (slice.idr) {
    prev_msb_ = 0;
    prev_lsb_ = 0;
  }
  // Counts of a malformed slice may be anything: keep them within the lsb range.
  const auto lsb = static_cast<std::int64_t>(slice.pic_order_cnt_lsb % static_cast<std::uint64_t>(max_lsb_));
  const std::int64_t half = max_lsb_ / 2;
  std::int64_t msb = prev_msb_;
  if (lsb < prev_lsb_ && prev_lsb_ - lsb >= half) {
    msb = prev_msb_ + max_lsb_;
  } else if (lsb > prev_lsb_ && lsb - prev_lsb_ > half) {
    msb = prev_msb_ - max_lsb_;
  }
  if (slice.nal_ref_idc != 0) {
    prev_msb_ = msb;
    prev_lsb_ = lsb;
  }
  const std::int64_t field = msb + lsb;
  if (slice.field_pic) return field;
  // A frame: top field msb + lsb, bottom field that plus the delta. The delta
  // is an se(v) code of at most 32 bits of suffix, so the sum cannot overflow.
  return std::min(field, field + slice.delta_pic_order_cnt_bottom);
}

}  // namespace vorla_framework::media::runtime::codec::video::h264::bitstream
