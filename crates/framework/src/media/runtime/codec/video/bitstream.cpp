#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"

#include <algorithm>

namespace vorla_framework::media::runtime::codec::video {

namespace detail {

std::optional<std::size_t> find_unit_start(Bytes data, std::size_t from) {
  const std::size_t n = data.size();
  for (std::size_t s = from; s + 2 < n; ++s) {
    if (data[s] != 0 || data[s + 1] != 0) continue;
    if (data[s + 2] == 1) return s + 3;
    if (data[s + 2] == 0 && s + 3 < n && data[s + 3] == 1) return s + 4;
  }
  return std::nullopt;
}

std::size_t find_unit_end(Bytes data, std::size_t from) {
  const std::size_t n = data.size();
  for (std::size_t j = from; j + 2 < n; ++j) {
    if (data[j] != 0 || data[j + 1] != 0) continue;
    if (data[j + 2] == 1) return j;
    if (data[j + 2] == 0 && j + 3 < n && data[j + 3] == 1) return j;
  }
  return n;
}

}  // namespace detail

std::vector<std::uint8_t> unescape_rbsp(Bytes data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  std::size_t i = 0;
  while (i < data.size()) {
    if (data[i] == 0 && i + 2 < data.size() && data[i + 1] == 0 && data[i + 2] == 3) {
      out.push_back(0);
      out.push_back(0);
      i += 3;
      continue;
    }
    out.push_back(data[i]);
    ++i;
  }
  return out;
}

bool picture_size_allowed(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE &&
         std::uint64_t{width} * height <= MAX_PICTURE_SAMPLES;
}

namespace h264::bitstream {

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

std::optional<Bytes> AnnexBSplitter::next() {
  const auto start = detail::find_unit_start(data_, pos_);
  if (!start) return std::nullopt;
  const std::size_t end = detail::find_unit_end(data_, *start);
  pos_ = end;
  if (end <= *start) return std::nullopt;
  return data_.subspan(*start, end - *start);
}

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

  if (!r.skip_ue()) return std::nullopt;  // seq_parameter_set_id
  bool separate_planes = false;
  if (high_profile(info.profile_idc)) {
    QUON_READ_UE(chroma);
    info.chroma_format_idc = static_cast<std::uint32_t>(*chroma);
    int lists = 8;
    if (*chroma == 3) {
      QUON_READ_BIT(separate);
      separate_planes = *separate == 1;
      lists = 12;
    }
    QUON_READ_UE(luma_depth);
    QUON_READ_UE(chroma_depth);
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
  info.log2_max_frame_num = static_cast<std::uint32_t>(*log2_frame_num + 4);
  QUON_READ_UE(poc_type);
  info.poc_type = static_cast<std::uint32_t>(*poc_type);
  if (*poc_type == 0) {
    QUON_READ_UE(lsb);
    info.log2_max_poc_lsb = static_cast<std::uint32_t>(*lsb + 4);
  } else if (*poc_type == 1) {
    QUON_READ_BIT(always_zero);
    info.delta_pic_order_always_zero = *always_zero == 1;
    if (!r.skip_ue() || !r.skip_ue()) return std::nullopt;
    QUON_READ_UE(cycle);
    for (std::uint64_t i = 0; i < *cycle; ++i) {
      if (!r.skip_ue()) return std::nullopt;
    }
  }
  QUON_READ_UE(refs);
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

std::optional<H264SliceInfo> read_h264_slice_header(Bytes au, const H264SpsInfo& sps) {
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
    if (!r.skip_bits(sps.log2_max_frame_num)) return std::nullopt;
    if (info.idr && !r.skip_ue()) return std::nullopt;
    if (sps.log2_max_poc_lsb > 64) return std::nullopt;
    const auto lsb = r.read_bits(static_cast<std::uint8_t>(sps.log2_max_poc_lsb));
    if (!lsb) return std::nullopt;
    info.pic_order_cnt_lsb = *lsb;
    return info;
  }
  return std::nullopt;
}

}  // namespace h264::bitstream

namespace h265::bitstream {

std::optional<Bytes> AnnexBSplitter::next() {
  const auto start = detail::find_unit_start(data_, pos_);
  if (!start || *start >= data_.size()) {
    if (start) pos_ = data_.size();
    return std::nullopt;
  }
  const std::size_t end = detail::find_unit_end(data_, *start);
  pos_ = end;
  return data_.subspan(*start, end - *start);
}

std::vector<Bytes> annexb_nal_units(Bytes data) {
  std::vector<Bytes> units;
  std::size_t pos = 0;
  while (const auto start = detail::find_unit_start(data, pos)) {
    const std::size_t end = detail::find_unit_end(data, *start);
    units.push_back(data.subspan(*start, end - *start));
    pos = end;
    if (end >= data.size()) break;
  }
  return units;
}

std::optional<H265SpsInfo> read_h265_sps(Bytes unit) {
  if (unit.size() < 4) return std::nullopt;
  const auto rbsp = unescape_rbsp(unit.subspan(2));
  if (rbsp.size() < 6) return std::nullopt;
  H265SpsInfo info;
  info.vps_id = rbsp[0] >> 4;
  const std::uint8_t t = (rbsp[0] >> 1) & 0x07;
  info.max_sub_layers = static_cast<std::uint8_t>(t + 1);
  info.tier = (rbsp[1] & 0x20) != 0;
  info.profile_idc = rbsp[1] & 0x1F;
  BitReader<31> r(rbsp);
  if (!r.skip_bits(6 * 8 + 48)) return std::nullopt;
  const auto level = r.read_bits(8);
  if (!level) return std::nullopt;
  info.level_idc = static_cast<std::uint8_t>(*level);
  if (t > 0) {
    bool profile_present[8] = {};
    bool level_present[8] = {};
    for (unsigned i = 0; i < t; ++i) {
      const auto p = r.read_bit();
      const auto l = r.read_bit();
      if (!p || !l) return std::nullopt;
      profile_present[i] = *p == 1;
      level_present[i] = *l == 1;
    }
    if (!r.skip_bits(2u * (8u - t))) return std::nullopt;
    for (unsigned i = 0; i < t; ++i) {
      if (profile_present[i] && !r.skip_bits(88)) return std::nullopt;
      if (level_present[i] && !r.skip_bits(8)) return std::nullopt;
    }
  }
  const auto sps_id = r.read_ue();
  if (!sps_id) return std::nullopt;
  info.sps_id = static_cast<std::uint32_t>(*sps_id);
  const auto chroma = r.read_ue();
  if (!chroma) return std::nullopt;
  info.chroma_format_idc = static_cast<std::uint32_t>(*chroma);
  if (*chroma == 3) {
    const auto sep = r.read_bit();
    if (!sep) return std::nullopt;
    info.separate_colour_plane = *sep == 1;
  }
  const auto w = r.read_ue();
  const auto h = w ? r.read_ue() : std::nullopt;
  if (!w || !h) return std::nullopt;
  const auto window = r.read_bit();
  if (!window) return std::nullopt;
  std::uint32_t offsets[4] = {0, 0, 0, 0};
  if (*window) {
    for (auto& o : offsets) {
      const auto v = r.read_ue();
      if (!v) return std::nullopt;
      o = static_cast<std::uint32_t>(*v);
    }
  }
  const auto luma = r.read_ue();
  const auto chroma_depth = luma ? r.read_ue() : std::nullopt;
  const auto lsb = chroma_depth ? r.read_ue() : std::nullopt;
  if (!luma || !chroma_depth || !lsb) return std::nullopt;
  info.bit_depth_luma = static_cast<std::uint32_t>(*luma + 8);
  info.bit_depth_chroma = static_cast<std::uint32_t>(*chroma_depth + 8);
  info.log2_max_poc_lsb = static_cast<std::uint32_t>(*lsb + 4);
  // Sub-layer ordering: a failure only leaves the reorder depth absent.
  if (const auto present = r.read_bit()) {
    std::optional<std::uint32_t> reorder;
    bool ok = true;
    for (unsigned i = *present ? 0u : t; i <= t && ok; ++i) {
      const auto dec = r.read_ue();
      const auto num = dec ? r.read_ue() : std::nullopt;
      const auto lat = num ? r.read_ue() : std::nullopt;
      if (!lat) {
        ok = false;
        break;
      }
      reorder = static_cast<std::uint32_t>(*num);
    }
    if (ok) info.max_num_reorder_pics = reorder;
  }
  const std::uint32_t sub_w = (info.chroma_format_idc == 1 || info.chroma_format_idc == 2) ? 2u : 1u;
  const std::uint32_t sub_h = info.chroma_format_idc == 1 ? 2u : 1u;
  info.width = static_cast<std::uint32_t>(*w) - sub_w * (offsets[0] + offsets[1]);
  info.height = static_cast<std::uint32_t>(*h) - sub_h * (offsets[2] + offsets[3]);
  return info;
}

}  // namespace h265::bitstream

}  // namespace vorla_framework::media::runtime::codec::video
