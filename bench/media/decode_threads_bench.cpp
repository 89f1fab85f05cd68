// Decoder threading at a call's pace: two remote 1280 x 720, 30 fps camera
// streams (made once by the call's own encoder settings) decoded at the same
// time on two threads, each access unit handed over at its own 33 ms slot (the
// second stream 13 ms behind the first), for each thread count and threading
// type of libavcodec's decoder.
//
// Per setting: the process CPU time (every thread, getrusage) per decoded
// picture, what two streams then cost in cores, and the wall time from a
// picture's slot to its planar 4:2:0 picture copied out (p50, p95, max). Frame
// threads hold pictures back (threads - 1 of them), and that wait is part of
// the latency shown. The decoder is opened as the decoder transform opens it
// (slice threads, low delay for H.264) and each picture is copied out in the
// same bands on the decoder's own threads; the "client" rows run the client's
// decoders themselves, whatever their threading is, as a check of the rest.
//
// Pacing matters: an unpaced loop keeps the decoder's threads busy and hides
// the cost of waking them for every picture, which is what a call pays.
// Settings run interleaved, each round in the opposite order of the last, so
// a change in the machine's load reaches all of them alike.
//
// Usage: vorla_media_decode_threads_bench [--pictures N] [--rounds N] [--kbps N]
//          [--size WxH] [--fps N] [--codec hevc|h264] [--dump PATH-PREFIX]
// (default 1280x720 at 30 fps; --dump writes the coded streams out)
// Pictures come from ffmpeg's testsrc2 with temporal noise when the ffmpeg
// tool is installed (camera-like: every picture costs bits), otherwise from a
// moving noisy gradient.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "quon_engine/features/call/session/participant/track/local/capture/encoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/x265/encoder.hpp"

namespace {

namespace v = vorla_framework::media::runtime::codec::video;
namespace in = vorla_framework::media::runtime::input;
namespace capture = quon_engine::features::call::session::participant::track::local::capture::encoder;
using Clock = std::chrono::steady_clock;

constexpr auto SECOND_STREAM_PHASE = std::chrono::milliseconds(13);
constexpr std::size_t MAX_COPY_BANDS = 4;

struct Options {
  std::uint32_t width = 1280, height = 720, fps = 30;
  int pictures = 300;
  int rounds = 2;
  std::uint32_t kbps = 1500;  // the camera's balanced 720p30 preset
  std::string codec;          // empty: both
  std::string dump;           // when set, the streams are written to <dump>.hevc and <dump>.h264
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Hands `count` NV12 pictures to `use` in turn: the tool's test pattern with
// moving temporal noise, or a noisy moving gradient without the tool.
void for_each_picture(const Options& o, const std::function<void(std::span<const std::uint8_t>)>& use) {
  const std::size_t bytes = std::size_t{o.width} * o.height * 3 / 2;
  std::vector<std::uint8_t> p(bytes);
  int made = 0;
  if (media_bench::have_ffmpeg()) {
    const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(o.width) + "x" +
                            std::to_string(o.height) + ":rate=" + std::to_string(o.fps) +
                            " -vf noise=alls=8:allf=t -frames:v " + std::to_string(o.pictures) +
                            " -pix_fmt nv12 -f rawvideo -";
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
      for (; made < o.pictures && std::fread(p.data(), 1, bytes, pipe) == bytes; ++made) use(p);
      ::pclose(pipe);
    }
  }
  std::uint32_t seed = 1;
  for (int t = made; t < o.pictures; ++t) {
    for (std::size_t i = 0; i < bytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      p[i] = std::uint8_t(i % o.width + 2 * (i / o.width) + 4 * std::size_t(t) + (seed >> 28));
    }
    use(p);
  }
}

// The stream a peer's camera sends: the call's encoder settings, constant
// bitrate.
std::vector<v::EncodedVideoFrame> encode(bool hevc, const Options& o) {
  const auto config =
      capture::encoder_config({o.width, o.height, o.fps, o.kbps * 1000, 0, std::uint8_t(hevc ? 1 : 0), 1});
  std::unique_ptr<v::VideoEncoder> enc;
  if (hevc) enc = std::move(*v::HevcEncoder::create(config));
  else enc = std::move(*v::H264Encoder::create(config));
  std::vector<v::EncodedVideoFrame> packets;
  const long luma = long(o.width) * o.height;
  std::int64_t n = 0;
  for_each_picture(o, [&](std::span<const std::uint8_t> picture) {
    in::VideoFrame f;
    f.width = o.width;
    f.height = o.height;
    f.format = in::PixelFormat::NV12;
    f.timestamp_us = n++ * 1'000'000 / o.fps;
    std::vector<std::uint8_t> y(picture.begin(), picture.begin() + luma);
    std::vector<std::uint8_t> uv(picture.begin() + luma, picture.end());
    f.data = in::cpu_frame_data({std::move(y), std::move(uv)}, {o.width, o.width});
    auto out = enc->encode(f);
    if (!out) std::abort();
    for (auto& p : *out) packets.push_back(std::move(p));
  });
  auto rest = enc->drain();
  if (!rest) std::abort();
  for (auto& p : *rest) packets.push_back(std::move(p));
  return packets;
}

// Coded slices (VCL NAL units) in an Annex B access unit.
int slices_in(std::span<const std::uint8_t> au, bool hevc) {
  int n = 0;
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
    const std::uint8_t b = au[i + 3];
    if (hevc ? ((b >> 1) & 0x3F) < 32 : ((b & 0x1F) == 1 || (b & 0x1F) == 5)) ++n;
  }
  return n;
}

// libavcodec's decoder opened as the decoder transform opens it, with the
// threading under test; each picture is copied out as tightly packed I420 in
// bands run by the decoder's threads.
class RawDecoder {
 public:
  RawDecoder(bool hevc, int thread_type, int threads) {
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    // Frame threads are off under low delay; slice threads keep it as the
    // transform does.
    if (!hevc && thread_type == FF_THREAD_SLICE) context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_type = thread_type;
    context_->thread_count = threads;
    if (avcodec_open2(context_, codec, nullptr) < 0) std::abort();
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~RawDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  RawDecoder(const RawDecoder&) = delete;
  RawDecoder& operator=(const RawDecoder&) = delete;

  std::string threading() const {
    const char* kind = context_->active_thread_type == FF_THREAD_FRAME   ? "frame"
                       : context_->active_thread_type == FF_THREAD_SLICE ? "slice"
                                                                         : "none";
    return std::string(kind) + " x" + std::to_string(context_->thread_count);
  }

  // Pictures out for this access unit (empty: flush).
  std::size_t decode(std::span<const std::uint8_t> au, std::int64_t pts) {
    if (au.empty()) {
      avcodec_send_packet(context_, nullptr);
    } else {
      if (av_new_packet(packet_, int(au.size())) < 0) std::abort();
      std::memcpy(packet_->data, au.data(), au.size());
      packet_->pts = pts;
      avcodec_send_packet(context_, packet_);
      av_packet_unref(packet_);
    }
    std::size_t n = 0;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      pack(*frame_);
      av_frame_unref(frame_);
      ++n;
    }
    return n;
  }

 private:
  struct Band {
    const AVFrame* f;
    std::uint8_t* out;
    std::size_t first, end;  // chroma rows
  };

  void pack(const AVFrame& f) {
    const std::size_t ch = (std::size_t(f.height) + 1) / 2;
    out_.resize(std::size_t(f.width) * std::size_t(f.height) + 2 * ch * ((std::size_t(f.width) + 1) / 2));
    const std::size_t count = std::clamp<std::size_t>(std::size_t(context_->thread_count), 1,
                                                      std::clamp<std::size_t>(ch / 16, 1, MAX_COPY_BANDS));
    std::vector<Band> bands(count);
    for (std::size_t i = 0; i < count; ++i) bands[i] = Band{&f, out_.data(), ch * i / count, ch * (i + 1) / count};
    context_->execute(context_, &pack_band, bands.data(), nullptr, int(count), sizeof(Band));
  }

  static int pack_band(AVCodecContext*, void* arg) {
    const Band& b = *static_cast<const Band*>(arg);
    const std::size_t w = std::size_t(b.f->width), h = std::size_t(b.f->height), cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    for (std::size_t r = 2 * b.first; r < std::min(2 * b.end, h); ++r)
      std::memcpy(b.out + r * w, b.f->data[0] + r * std::size_t(b.f->linesize[0]), w);
    for (std::size_t r = b.first; r < b.end; ++r) {
      std::memcpy(b.out + w * h + r * cw, b.f->data[1] + r * std::size_t(b.f->linesize[1]), cw);
      std::memcpy(b.out + w * h + cw * ch + r * cw, b.f->data[2] + r * std::size_t(b.f->linesize[2]), cw);
    }
    return 0;
  }

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<std::uint8_t> out_;
};

// The pictures one decoder gives for a packet (an empty packet: flush).
using DecodeFn = std::function<std::size_t(const v::EncodedVideoFrame*)>;

struct Setting {
  std::string name;
  int thread_type = FF_THREAD_SLICE;
  int threads = 1;
  bool client = false;  // the client's own decoder
  int held = 0;         // pictures a frame-threaded decoder holds back
};

// Makes the decoder of one stream for a setting, and says what threading it got.
DecodeFn make_decoder(bool hevc, const Setting& s, std::string& threading) {
  if (s.client) {
    v::VideoDecoderConfig config;
    config.time_base_num = 1;
    config.time_base_den = 1'000'000;
    config.output_format = in::PixelFormat::I420;
    std::shared_ptr<v::VideoDecoder> dec;
    if (hevc) dec = std::make_shared<v::HevcDecoder>(config);
    else dec = std::make_shared<v::H264Decoder>(config);
    threading = "client";
    return [dec](const v::EncodedVideoFrame* p) -> std::size_t {
      auto out = p != nullptr ? dec->decode(*p) : dec->flush();
      return (out ? out->size() : 0) + dec->take_ready_frames().size();
    };
  }
  auto dec = std::make_shared<RawDecoder>(hevc, s.thread_type, s.threads);
  threading = dec->threading();
  return [dec](const v::EncodedVideoFrame* p) -> std::size_t {
    return p != nullptr ? dec->decode(p->bytes(), p->pts) : dec->decode({}, 0);
  };
}

struct Figures {
  double cpu_seconds = 0;
  std::size_t pictures = 0;
  std::vector<double> latency_ms;  // from the picture's slot to its copy out
  std::string threading;
};

// Feeds one stream at its pace from `start`; pictures still held at the end
// are flushed (counted for CPU time, not for latency).
void play(const DecodeFn& decode, const std::vector<v::EncodedVideoFrame>& packets, Clock::time_point start,
          Clock::duration interval, std::vector<double>& latency_ms, std::size_t& pictures) {
  std::deque<Clock::time_point> due;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto slot = start + long(i) * interval;
    std::this_thread::sleep_until(slot);
    due.push_back(slot);
    const std::size_t n = decode(&packets[i]);
    const auto now = Clock::now();
    for (std::size_t k = 0; k < n && !due.empty(); ++k) {
      latency_ms.push_back(std::chrono::duration<double, std::milli>(now - due.front()).count());
      due.pop_front();
    }
    pictures += n;
  }
  pictures += decode(nullptr);
}

// Two streams of the same packets at once, each on its own thread.
void run_pair(bool hevc, const Setting& s, const Options& o, const std::vector<v::EncodedVideoFrame>& packets,
              Figures& into) {
  std::string threading;
  const DecodeFn first = make_decoder(hevc, s, threading);
  const DecodeFn second = make_decoder(hevc, s, threading);
  into.threading = threading;
  std::vector<double> lat_a, lat_b;
  std::size_t pics_a = 0, pics_b = 0;
  const auto start = Clock::now() + std::chrono::milliseconds(20);
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.fps));
  const double t0 = cpu_seconds();
  {
    std::jthread a([&] { play(first, packets, start, interval, lat_a, pics_a); });
    std::jthread b([&] { play(second, packets, start + SECOND_STREAM_PHASE, interval, lat_b, pics_b); });
  }
  into.cpu_seconds += cpu_seconds() - t0;
  into.pictures += pics_a + pics_b;
  into.latency_ms.insert(into.latency_ms.end(), lat_a.begin(), lat_a.end());
  into.latency_ms.insert(into.latency_ms.end(), lat_b.begin(), lat_b.end());
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

std::vector<Setting> settings_for(bool hevc) {
  std::vector<Setting> s;
  s.push_back({"client decoder", 0, 0, true, 0});
  for (int n = 1; n <= 4; ++n) s.push_back({"slice " + std::to_string(n), FF_THREAD_SLICE, n, false, 0});
  s.push_back({"slice auto", FF_THREAD_SLICE, 0, false, 0});
  for (int n = 2; n <= (hevc ? 4 : 3); ++n) s.push_back({"frame " + std::to_string(n), FF_THREAD_FRAME, n, false, n - 1});
  return s;
}

void run_codec(bool hevc, const Options& o) {
  const auto packets = encode(hevc, o);
  if (!o.dump.empty()) {
    const std::string path = o.dump + (hevc ? ".hevc" : ".h264");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      for (const auto& p : packets) std::fwrite(p.bytes().data(), 1, p.bytes().size(), f);
      std::fclose(f);
    }
  }
  std::size_t bytes = 0;
  for (const auto& p : packets) bytes += p.bytes().size();
  const int slices = packets.size() > 1 ? slices_in(packets[1].bytes(), hevc) : 0;
  std::printf("\n%s %ux%u %u fps, %zu pictures, %.0f kbit/s as coded, %d slice(s) per picture; two streams\n",
              hevc ? "HEVC" : "H.264", o.width, o.height, o.fps, packets.size(),
              double(bytes) * 8 * o.fps / double(packets.size()) / 1000, slices);
  const auto settings = settings_for(hevc);
  std::vector<Figures> figures(settings.size());
  for (int round = 0; round < o.rounds; ++round) {
    for (std::size_t k = 0; k < settings.size(); ++k) {
      const std::size_t i = round % 2 == 0 ? k : settings.size() - 1 - k;
      run_pair(hevc, settings[i], o, packets, figures[i]);
    }
  }
  std::printf("%-16s %-10s %5s %12s %11s %8s %8s %8s\n", "setting", "threading", "held", "CPU us/pic", "cores (2x)",
              "p50 ms", "p95 ms", "max ms");
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const Figures& f = figures[i];
    const double per = f.pictures > 0 ? f.cpu_seconds / double(f.pictures) : 0;
    std::printf("%-16s %-10s %5d %12.0f %11.3f %8.2f %8.2f %8.2f\n", settings[i].name.c_str(), f.threading.c_str(),
                settings[i].held, per * 1e6, per * 2 * o.fps, percentile(f.latency_ms, 0.5),
                percentile(f.latency_ms, 0.95), percentile(f.latency_ms, 1.0));
  }
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--pictures") o.pictures = std::max(2, std::atoi(argv[i + 1]));
    else if (key == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--kbps") o.kbps = std::uint32_t(std::max(100, std::atoi(argv[i + 1])));
    else if (key == "--codec") o.codec = argv[i + 1];
    else if (key == "--dump") o.dump = argv[i + 1];
    else if (key == "--fps") o.fps = std::uint32_t(std::max(1, std::atoi(argv[i + 1])));
    else if (key == "--size") std::sscanf(argv[i + 1], "%ux%u", &o.width, &o.height);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::printf("decode threading: %d pictures a stream, %d round(s), %u kbit/s, %u cores\n", o.pictures, o.rounds,
              o.kbps, std::thread::hardware_concurrency());
  if (o.codec.empty() || o.codec == "hevc") run_codec(true, o);
  if (o.codec.empty() || o.codec == "h264") run_codec(false, o);
  return 0;
}
