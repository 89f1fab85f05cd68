#pragma once
// The decoder input path as one function of untrusted bytes: the Annex B
// splitters, emulation-prevention removal, the SPS and slice-header readers,
// and both decoders fed the bytes as packets. Shared by the libFuzzer target
// and the mutation test.

#include <span>

#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/libavcodec/decoder.hpp"

namespace media_fuzz {

namespace v = vorla_framework::media::runtime::codec::video;

inline void exercise_readers(std::span<const std::uint8_t> data) {
  (void)v::unescape_rbsp(data);
  std::optional<v::h264::bitstream::H264SpsInfo> sps;
  v::h264::bitstream::H264PpsInfo pps;
  std::vector<std::uint8_t> prefixed;
  v::h264::bitstream::AnnexBSplitter split(data);
  while (const auto unit = split.next()) {
    if (v::h264::bitstream::nal_type(*unit) == 7) sps = v::h264::bitstream::read_h264_sps(*unit);
    if (v::h264::bitstream::nal_type(*unit) == 8) pps = v::h264::bitstream::read_h264_pps(*unit).value_or(pps);
    const auto n = static_cast<std::uint32_t>(unit->size());
    const std::uint8_t len[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    prefixed.insert(prefixed.end(), len, len + 4);
    prefixed.insert(prefixed.end(), unit->begin(), unit->end());
  }
  if (sps) {
    v::h264::bitstream::H264PocCounter poc(sps->log2_max_poc_lsb);
    if (const auto slice = v::h264::bitstream::read_h264_slice_header(prefixed, *sps, pps)) (void)poc.next(*slice);
    // The raw bytes as a length-prefixed access unit too.
    if (const auto slice = v::h264::bitstream::read_h264_slice_header(data, *sps, pps)) (void)poc.next(*slice);
  }
  v::h265::bitstream::AnnexBSplitter split265(data);
  while (const auto unit = split265.next()) {
    if (v::h265::bitstream::nal_type(*unit) == 33) (void)v::h265::bitstream::read_h265_sps(*unit);
  }
  for (const auto unit : v::h265::bitstream::annexb_nal_units(data)) (void)v::h265::bitstream::parse_sps(unit);
}

// Feeds `data` split in two packets to fresh decoders; every outcome is a
// value, never a crash.
inline void exercise_decoders(std::span<const std::uint8_t> data) {
  v::VideoDecoderConfig config;
  config.output_format = v::PixelFormat::Bgra;
  const std::size_t half = data.size() / 2;
  v::H264Decoder h264(config);
  v::HevcDecoder hevc(config);
  for (auto* dec : {static_cast<v::VideoDecoder*>(&h264), static_cast<v::VideoDecoder*>(&hevc)}) {
    for (const auto part : {data.first(half), data.subspan(half), data}) {
      v::EncodedVideoFrame packet;
      packet.data = std::make_shared<const std::vector<std::uint8_t>>(part.begin(), part.end());
      (void)dec->decode(packet);
    }
    (void)dec->flush();
  }
}

}  // namespace media_fuzz
