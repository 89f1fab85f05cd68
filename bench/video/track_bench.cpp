// A 1280 x 720, 30 fps remote video track from its packets to the uploaded
// external image, against a reference measured in the same run: the CPU
// time per picture (process CPU time, every thread the decoder uses) of
//  - the track's path: the receive loop ticked every millisecond of fake
//    time (keyframe batcher, decoder, playout clock, presentation into the
//    slot) and, for each picture presented, the bridge's upload of the
//    slot's newest frame into a pooled tile texture, waited for;
//  - the reference: the bare decoder on the same packets and one write of
//    each decoded picture as BGRA into an existing texture, waited for
//    (a decoder that gives NV12 has it converted once, as any consumer
//    must).
// Goal: the track's path <= 1.3x the reference. lavapipe for the GPU side.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/video.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"
#include "gpu_fixture.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"
#include "vorla_framework/video/bridge/upload.hpp"

namespace {

namespace rr = reactive_render;
namespace rt = vorla_framework::media::runtime;
namespace upload = vorla_framework::video::bridge::upload;
namespace lv = quon_engine::features::call::session::participant::track::local::pipeline::video;
namespace playout = quon_engine::features::call::session::participant::track::remote::pipeline::video::playout;
namespace te = quon_engine::features::call::session::participant::track::entity;

constexpr std::uint32_t W = 1280, H = 720;
constexpr int PICTURES = 90;  // three seconds at 30 fps, three key frames

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A moving gradient, so the encoder has real work (still content codes to
// almost nothing).
rt::input::VideoFrame picture(int n) {
  std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * W + x) * 4;
      p[0] = std::uint8_t(x + std::uint32_t(n) * 4);
      p[1] = std::uint8_t(y + std::uint32_t(n) * 2);
      p[2] = std::uint8_t((x ^ y) + std::uint32_t(n));
      p[3] = 255;
    }
  }
  rt::input::VideoFrame f;
  f.width = W;
  f.height = H;
  f.format = rt::input::PixelFormat::Bgra;
  f.timestamp_us = std::int64_t{n} * 33'333;
  f.captured = true;
  f.data = rt::input::cpu_frame_data({std::move(px)}, {std::size_t{W} * 4});
  return f;
}

std::vector<te::VideoPacket> encoded_track() {
  lv::EncodeSetup s;
  s.track_id = 1;
  s.start = {W, H, 30};
  s.bitrate = 2'500'000;
  s.hevc = 0;
  s.constant_bitrate = 1;
  lv::EncodeStage stage(s);
  std::vector<te::VideoPacket> out;
  for (int i = 0; i < PICTURES; ++i) {
    std::vector<rt::input::VideoFrame> frames;
    frames.push_back(picture(i));
    stage.run(frames, false);
    for (auto& p : stage.take_packets()) {
      const std::int64_t ms = ::fenk_protocol::entity::relay::media::pts_to_ms(p.packet.pts, p.packet.time_base_num,
                                                                                p.packet.time_base_den);
      out.push_back({p.packet.data, ms, p.packet.is_keyframe, p.codec, 30});
    }
  }
  return out;
}

const char* decoded_format(const std::vector<te::VideoPacket>& packets) {
  auto decoder = playout::platform_decoders()(packets.front().codec);
  playout::codec::EncodedVideoFrame packet;
  packet.data = packets.front().payload;
  packet.time_base_num = 1;
  packet.time_base_den = 1000;
  packet.is_keyframe = true;
  packet.codec = playout::codec::CODEC_H264;
  auto out = decoder->decode(packet);
  if (out && out->empty()) out = decoder->flush();
  if (!out || out->empty()) return "(none)";
  return out->front().format == rt::input::PixelFormat::NV12 ? "NV12" : "BGRA or another packed format";
}

struct Gpu {
  std::shared_ptr<::gpu::Device> device;
  void finish() const {
    auto encoder = device->create_command_encoder("bench");
    (void)device->submit(encoder.finish());
    (void)device->poll(true);
  }
};

// The bare decoder and one texture write per decoded picture.
double reference(const Gpu& gpu, const std::vector<te::VideoPacket>& packets, std::size_t& pictures) {
  ::gpu::TextureDesc desc;
  desc.label = "bench-bare";
  desc.size = {W, H, 1};
  desc.format = ::gpu::TextureFormat::Bgra8UnormSrgb;
  desc.usage = ::gpu::texture_usage::COPY_DST | ::gpu::texture_usage::TEXTURE_BINDING;
  const ::gpu::TextureHandle bare = *gpu.device->create_texture(desc);
  auto decoder = playout::platform_decoders()(packets.front().codec);
  pictures = 0;
  std::vector<std::uint8_t> bgra(std::size_t{W} * H * 4);
  const auto write = [&](const std::vector<rt::input::VideoFrame>& frames) {
    for (const auto& f : frames) {
      // The decoder's own BGRA, or its NV12 converted once (what a decoder
      // that cannot give BGRA costs any consumer).
      std::span<const std::uint8_t> px = f.plane(0);
      std::uint32_t row = std::uint32_t(f.stride(0, std::size_t{W} * 4));
      if (f.format == rt::input::PixelFormat::NV12) {
        namespace cv = rt::core::video;
        if (!cv::nv12_to_rgba({f.plane(0), f.stride(0, W)}, {f.plane(1), f.stride(1, W)}, W, H, true, bgra)) continue;
        px = bgra;
        row = W * 4;
      }
      if (!gpu.device->write_texture({bare, 0, {0, 0, 0}}, std::as_bytes(px), {0, row, H}, {W, H, 1})) continue;
      gpu.finish();
      ++pictures;
    }
  };
  const double t0 = cpu_seconds();
  for (const auto& p : packets) {
    playout::codec::EncodedVideoFrame packet;
    packet.data = p.payload;
    packet.pts = p.pts;
    packet.dts = p.pts;
    packet.time_base_num = 1;
    packet.time_base_den = 1000;
    packet.is_keyframe = p.key;
    packet.codec = playout::codec::CODEC_H264;
    auto out = decoder->decode(packet);
    if (out) write(*out);
    write(decoder->take_ready_frames());
  }
  if (auto rest = decoder->flush()) write(*rest);
  const double spent = cpu_seconds() - t0;
  gpu.device->destroy_texture(bare);
  return spent;
}

// The receive loop on a fake clock and the bridge's upload of every
// presented picture.
double track_path(const Gpu& gpu, const std::vector<te::VideoPacket>& packets, std::size_t& pictures) {
  auto queue = std::make_shared<te::PacketQueue<te::VideoPacket>>(te::VIDEO_PACKET_QUEUE);
  playout::RemoteVideoSetup setup;
  setup.track_id = 2;
  setup.packets = queue;
  auto slot = setup.slot;
  playout::RemoteVideoBody body(std::move(setup));
  const auto pool = std::make_shared<upload::TexturePool>(gpu.device);
  std::vector<std::shared_ptr<upload::VideoTexture>> shown;  // at most three alive, as the bridge keeps
  std::uint64_t seen = 0;
  pictures = 0;
  const double t0 = cpu_seconds();
  std::size_t next = 0;
  const std::uint64_t end = packets.size() * 33'333 + 1'000'000;
  for (std::uint64_t now = 0; now < end; now += 1'000) {
    while (next < packets.size() && now >= next * 33'333) queue->push(packets[next++]);
    body.tick_at(now);
    auto frame = slot->latest_after(seen);
    if (!frame) continue;
    seen = frame->sequence;
    auto tex = upload::upload_frame(gpu.device, frame->frame, pool);
    gpu.finish();
    if (!tex) continue;
    shown.push_back(std::move(*tex));
    if (shown.size() > upload::MAX_SHARED_TEXTURES) shown.erase(shown.begin());
    ++pictures;
  }
  const double spent = cpu_seconds() - t0;
  return spent;
}

}  // namespace

int main() {
  // lavapipe without the validation layers: both sides at the device's speed.
  ::gpu::test::use_lavapipe();
  ::gpu::InstanceDesc desc;
  desc.backends = ::gpu::backend::VULKAN;
  std::shared_ptr<::gpu::Instance> instance = ::gpu::Instance::create(desc);
  auto adapter = instance->request_adapter({.force_fallback_adapter = true});
  if (!adapter) {
    std::printf("track upload: no lavapipe adapter: %s\n", adapter.error().message.c_str());
    return 0;
  }
  auto handles = rr::gpu::open_gpu(instance, std::shared_ptr<::gpu::Adapter>(std::move(*adapter)));
  if (!handles) {
    std::printf("track upload: no lavapipe device: %s\n", handles.error().message.c_str());
    return 0;
  }
  const Gpu gpu{handles->device};
  const std::vector<te::VideoPacket> packets = encoded_track();
  double best_path = 1e300, best_reference = 1e300;
  std::size_t path_pictures = 0, reference_pictures = 0;
  for (int run = 0; run < 3; ++run) {
    std::size_t n = 0;
    const double r = reference(gpu, packets, n);
    if (n > 0) best_reference = std::min(best_reference, r / double(n));
    reference_pictures = n;
    const double p = track_path(gpu, packets, n);
    if (n > 0) best_path = std::min(best_path, p / double(n));
    path_pictures = n;
  }
  const double ratio = best_path / best_reference;
  std::printf("%-58s %9.0f us/picture  reference %9.0f us/picture  ratio %5.3fx  (goal <= 1.30x) %s\n",
              "720p30 track: packet to uploaded external image", best_path * 1e6, best_reference * 1e6, ratio,
              ratio <= 1.3 ? "met" : "NOT MET");
  std::printf("decoded pictures in %s\n", decoded_format(packets));
  std::printf("pictures: %zu packets, %zu presented and uploaded, %zu decoded by the reference\n", packets.size(),
              path_pictures, reference_pictures);
  return 0;
}
