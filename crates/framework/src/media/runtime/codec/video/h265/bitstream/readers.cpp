/*
 * Splits an Annex B byte stream into NAL units and reads the fields of an H.265 sequence parameter
 * set. The parameter set reader takes a unit with its header, removes the escape bytes, then walks
 * the payload bit by bit in the order the standard fixes, so a field that is not wanted still has
 * to be skipped by its exact width. A read that runs out of data ends the parse with no result,
 * except in the reorder section near the end.
 */
#include "vorla_framework/media/runtime/codec/video/h265/bitstream/readers.hpp"

namespace vorla_framework::media::runtime::codec::video::h265::bitstream {

std::vector<Bytes> annexb_nal_units(Bytes data) {
  std::vector<Bytes> units;
  std::size_t pos = 0;
  while (const auto start = detail::find_unit_start(data, pos)) {
    const std::size_t end = detail::find_unit_end(data, *start);
    // The unit is a view into `data`, not a copy, so the result is valid only while the caller's
    // buffer lives.
    units.push_back(data.subspan(*start, end - *start));
    pos = end;
    if (end >= data.size()) break;
  }
  return units;
}

std::optional<H265SpsInfo> read_h265_sps(Bytes unit) {
  if (unit.size() < 4) return std::nullopt;
  // The first two bytes are the NAL header. Escape bytes must go before any bit is counted, or
  // later fields would shift.
  const auto rbsp = unescape_rbsp(unit.subspan(2));
  if (rbsp.size() < 6) return std::nullopt;
  H265SpsInfo info;
  info.vps_id = rbsp[0] >> 4;
  // `t` is the sub-layer count minus one: a first byte of 0x02 gives VPS id 0, t = 1 and two
  // sub-layers.
  const std::uint8_t t = (rbsp[0] >> 1) & 0x07;
  info.max_sub_layers = static_cast<std::uint8_t>(t + 1);
  info.tier = (rbsp[1] & 0x20) != 0;
  info.profile_idc = rbsp[1] & 0x1F;
  BitReader<31> r(rbsp);
  // The reader starts at bit 0 again, so this passes the byte parsed above plus 88 bits of general
  // profile data, 96 in all, and stops at the level byte.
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
    // The flag pairs are padded to eight whenever t is above 0: with t = 2, four flag bits are
    // followed by 12 padding bits.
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
    // Without per-layer values only one entry is coded, so the loop runs once, at i = t. Otherwise
    // the last pass wins, which leaves the value of the highest sub-layer.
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
  // Window offsets count chroma units, hence the scaling: 4:2:0 with a coded height of 1088 and a
  // bottom offset of 4 gives 1088 - 2 * 4 = 1080.
  info.width = static_cast<std::uint32_t>(*w) - sub_w * (offsets[0] + offsets[1]);
  info.height = static_cast<std::uint32_t>(*h) - sub_h * (offsets[2] + offsets[3]);
  return info;
}

}  // namespace vorla_framework::media::runtime::codec::video::h265::bitstream
