// Call video against the ffmpeg tool on the same frames: the CPU time per
// frame of the local encode stage (H.264 through the call's encoder opener:
// 1280x720 at 30 fps, one key frame a second, no B-frames, 2.5 Mbit/s with
// a 50 ms buffer, Baseline, low latency) beside `ffmpeg` encoding the same
// BGRA frames with libx264 at the same settings; then the CPU time per frame
// of the remote receive body (batching, decode to BGRA, playout) beside
// `ffmpeg` decoding the stream the encode stage made to BGRA.
//
// CPU time is the whole process's (user + system, every thread), ours
// through getrusage around the loop, ffmpeg's from wait4 on its process (so
// its start-up and file reading count against it, in its favour for us).
//
//   encode_speed_vs_ffmpeg   ffmpeg encode CPU / ours (goal >= 0.9)
//   decode_speed_vs_ffmpeg   ffmpeg decode CPU / ours
//
// Usage: quon_video_codec_vs_ffmpeg_bench [frames, default 300]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bgra_frame.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/video.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"

extern char** environ;

namespace {

namespace rt = vorla_framework::media::runtime;
namespace lv = quon_engine::features::call::session::participant::track::local::pipeline::video;
namespace rv = quon_engine::features::call::session::participant::track::remote::pipeline::video::playout;
namespace media = fenk_protocol::entity::relay::media;
namespace fs = std::filesystem;

constexpr std::uint32_t W = 1280, H = 720;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// A moving gradient with a moving square, so every frame differs.
std::vector<std::uint8_t> bgra(int i) {
  std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
  const std::uint32_t sx = std::uint32_t(i * 7) % (W - 160), sy = std::uint32_t(i * 3) % (H - 160);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const auto v = static_cast<std::uint8_t>((x + y + static_cast<std::uint32_t>(i) * 4) & 0xFF);
      const bool square = x >= sx && x < sx + 160 && y >= sy && y < sy + 160;
      std::uint8_t* p = &px[(std::size_t{y} * W + x) * 4];
      p[0] = square ? 240 : v;
      p[1] = square ? 30 : static_cast<std::uint8_t>(255 - v);
      p[2] = static_cast<std::uint8_t>(v / 2);
      p[3] = 255;
    }
  }
  return px;
}

// Runs ffmpeg with `args`; its CPU seconds, or a negative value on failure.
double run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
  const fs::path dir = fs::temp_directory_path() / ("quon-video-vs-ffmpeg-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path raw = dir / "frames.bgra", stream = dir / "stream.h264";

  std::vector<rt::input::VideoFrame> frames;
  {
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      auto px = bgra(i);
      out.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
      frames.push_back(quon_bench::bgra_frame(std::move(px), W, H, i));
    }
  }

  // Our encode stage.
  lv::EncodeSetup setup;
  setup.track_id = 1;
  setup.start = {W, H, 30};
  setup.bitrate = 2'500'000;
  setup.constant_bitrate = 1;
  lv::EncodeStage stage(std::move(setup));
  std::vector<rv::VideoPacket> packets;
  const double e0 = process_cpu_seconds();
  for (int i = 0; i < count; ++i) {
    std::vector<rt::input::VideoFrame> batch{frames[static_cast<std::size_t>(i)]};
    stage.run(batch, false);
    for (auto& p : stage.take_packets()) {
      packets.push_back({p.packet.data, media::pts_to_ms(p.packet.pts, p.packet.time_base_num, p.packet.time_base_den),
                         p.packet.is_keyframe, p.codec, 30});
    }
  }
  const double ours_encode = (process_cpu_seconds() - e0) / count;
  {
    std::ofstream out(stream, std::ios::binary);
    for (const auto& p : packets) out.write(reinterpret_cast<const char*>(p.payload->data()), std::streamsize(p.payload->size()));
  }

  // ffmpeg's libx264 at the call encoder's settings.
  const double ff_encode =
      run_ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1280x720", "-r", "30", "-i", raw.string(), "-pix_fmt", "yuv420p", "-c:v",
                  "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-profile:v", "baseline", "-g", "30", "-bf",
                  "0", "-b:v", "2500k", "-maxrate", "2500k", "-bufsize", "125k", "-f", "null", "-"}) /
      count;

  // Our receive body, fed one packet per 33 ms of its clock.
  auto queue =
      std::make_shared<quon_engine::features::call::session::participant::track::entity::PacketQueue<rv::VideoPacket>>(
          240);
  rv::RemoteVideoSetup rsetup;
  rsetup.packets = queue;
  rv::RemoteVideoBody body(std::move(rsetup));
  std::uint64_t now = 0;
  const double d0 = process_cpu_seconds();
  for (const auto& p : packets) {
    queue->push(p);
    for (int t = 0; t < 33; ++t) body.tick_at(now += 1'000);
  }
  for (int t = 0; t < 1000; ++t) body.tick_at(now += 1'000);
  const double ours_decode = (process_cpu_seconds() - d0) / count;

  const double ff_decode =
      run_ffmpeg({"-f", "h264", "-i", stream.string(), "-pix_fmt", "bgra", "-f", "null", "-"}) / count;

  std::printf("frames                        %d at 1280x720 (%zu packets, presented %llu)\n", count, packets.size(),
              static_cast<unsigned long long>(body.presented_count()));
  std::printf("encode_ms_per_frame           %.3f (ffmpeg %.3f)\n", ours_encode * 1000.0, ff_encode * 1000.0);
  std::printf("decode_ms_per_frame           %.3f (ffmpeg %.3f)\n", ours_decode * 1000.0, ff_decode * 1000.0);
  int status = 0;
  if (ff_encode <= 0 || ff_decode <= 0) {
    std::fprintf(stderr, "ffmpeg did not run\n");
    status = 1;
  } else {
    std::printf("encode_speed_vs_ffmpeg        %.2f (goal >= 0.9)\n", ff_encode / ours_encode);
    std::printf("decode_speed_vs_ffmpeg        %.2f\n", ff_decode / ours_decode);
  }
  fs::remove_all(dir);
  return status;
}
