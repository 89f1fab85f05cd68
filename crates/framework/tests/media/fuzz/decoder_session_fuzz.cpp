// libFuzzer entry over one decoder session: a stream of packets fed to the
// same decoder, so that parameter sets, picture order tracking and the
// reorder queue carry state from packet to packet, with flushes and resets
// in between. Every outcome is a value, never a crash.
//
// Input: one byte of settings, then packets, each a 16-bit big-endian length
// (cut to what is left), a byte of actions and a byte of timestamp step.
//   settings bit 0: HEVC (else H.264); bits 1-2: output format (0 none,
//   1 BGRA, 2 I420, 3 NV12); bit 3: a reorder depth of bits 4-7.
//   actions bit 0: keyframe; bit 1: flush after; bit 2: reset after;
//   bit 3: take ready frames after; bit 4: timestamp goes backwards.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/libavcodec/decoder.hpp"

namespace v = vorla_framework::media::runtime::codec::video;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t settings = data[0];
  v::VideoDecoderConfig config;
  switch ((settings >> 1) & 3) {
    case 0: config.output_format.reset(); break;
    case 1: config.output_format = v::PixelFormat::Bgra; break;
    case 2: config.output_format = v::PixelFormat::I420; break;
    default: config.output_format = v::PixelFormat::NV12; break;
  }
  if (settings & 8) config.max_reorder = settings >> 4;
  std::unique_ptr<v::VideoDecoder> decoder;
  if (settings & 1) {
    decoder = std::make_unique<v::HevcDecoder>(config);
  } else {
    decoder = std::make_unique<v::H264Decoder>(config);
  }

  std::size_t at = 1;
  std::int64_t pts = 0;
  // A session of at most 64 packets keeps one input's run short.
  for (int packets = 0; packets < 64 && size - at >= 4; ++packets) {
    const std::size_t want = std::size_t{data[at]} << 8 | data[at + 1];
    const std::uint8_t actions = data[at + 2];
    const std::uint8_t step = data[at + 3];
    at += 4;
    const std::size_t len = want < size - at ? want : size - at;
    pts += (actions & 16) ? -std::int64_t{step} : std::int64_t{step};

    v::EncodedVideoFrame packet;
    packet.data = std::make_shared<const std::vector<std::uint8_t>>(data + at, data + at + len);
    packet.pts = pts;
    packet.dts = pts;
    packet.is_keyframe = (actions & 1) != 0;
    at += len;

    (void)decoder->decode(packet);
    if (actions & 2) (void)decoder->flush();
    if (actions & 4) (void)decoder->reset();
    if (actions & 8) (void)decoder->take_ready_frames();
  }
  (void)decoder->flush();
  return 0;
}
