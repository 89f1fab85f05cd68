#pragma once
// Listening to a call through the PulseAudio server that scripts/test-env
// starts: null sinks made for the test (one mouth, one ear per client),
// a writer that plays a 1 kHz tone with a 5 ms click every second into the
// speaker's mouth sink, and readers that record the sinks' monitors with
// the steady-clock time of every block. A click's delay from the mouth's
// monitor to an ear's monitor is the mouth-to-ear latency through the
// server. Every frame is dated on its monitor's own timeline (see `Ear`),
// so neither how a sink's pieces lie against the reads nor a reader that
// was late shows in the delay.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recording.hpp"

namespace quon_call_engine::testing::pulse_call {

// Whether a PulseAudio server answers (test-env exports PULSE_SERVER).
inline bool server_available() {
  if (std::getenv("PULSE_SERVER") == nullptr) return false;
  return std::system("pactl info >/dev/null 2>&1") == 0;
}

// Runs a command and returns its first output line.
inline std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  if (::pclose(p) != 0 || !got) return std::nullopt;
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A null sink loaded for the test and unloaded with it.
class NullSink {
 public:
  explicit NullSink(std::string name) : name_(std::move(name)) {
    index_ = run("pactl load-module module-null-sink sink_name=" + name_ +
                 " rate=48000 channels=1 format=float32le sink_properties=device.description=" + name_);
  }
  ~NullSink() {
    if (index_) (void)run("pactl unload-module " + *index_ + " && echo ok");
  }
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;
  bool loaded() const { return index_.has_value(); }
  const std::string& name() const { return name_; }
  std::string monitor() const { return name_ + ".monitor"; }

 private:
  std::string name_;
  std::optional<std::string> index_;
};

inline pa_simple* open_stream(pa_stream_direction_t direction, const std::string& device, const char* name) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = 480 * 3 * sizeof(float);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = 480 * sizeof(float);
  attr.fragsize = 480 * sizeof(float);
  int error = 0;
  return pa_simple_new(nullptr, "quon-call test", direction, device.c_str(), name, &spec, nullptr, &attr, &error);
}

// Plays the speaker's signal into a sink until stopped: a 1 kHz tone at
// half scale with a 5 ms burst of noise at 0.95 at the start of every
// second of the stream.
class Mouth {
 public:
  explicit Mouth(const std::string& sink) : stream_(open_stream(PA_STREAM_PLAYBACK, sink, "mouth")) {
    if (stream_ != nullptr) thread_ = std::jthread([this] { play(); });
  }
  ~Mouth() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }
  Mouth(const Mouth&) = delete;
  Mouth& operator=(const Mouth&) = delete;
  bool playing() const { return stream_ != nullptr; }

 private:
  void play() {
    std::vector<float> block(BLOCK);
    std::uint64_t n = 0;
    std::uint32_t noise = 1;
    while (!stop_.load()) {
      for (float& v : block) {
        v = 0.5f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(n) / RATE));
        if (n % 48000 < 240) {
          noise = noise * 1664525u + 1013904223u;
          v = 0.95f * float(int32_t(noise)) / 2147483648.0f;
        }
        ++n;
      }
      int error = 0;
      if (pa_simple_write(stream_, block.data(), block.size() * sizeof(float), &error) < 0) return;
    }
  }

  pa_simple* stream_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

// A read of a source: when it returned and how many frames had been read
// by then, its own included.
struct SourceRead {
  std::int64_t returned_ns;
  std::size_t frames;
};

// How long after the source's first frame its frame `frame` came.
inline std::int64_t frame_ns(std::size_t frame) { return std::int64_t(double(frame) * 1e9 / RATE); }

// The index of the read that returned frame `end - 1` (`end` at most the
// frames read).
inline std::size_t read_with(const std::vector<SourceRead>& reads, std::size_t end) {
  const auto it = std::lower_bound(reads.begin(), reads.end(), end,
                                   [](const SourceRead& r, std::size_t n) { return r.frames < n; });
  return std::size_t(it - reads.begin());
}

// The time the source's first frame reached it, as the reads within
// `window_ns` of read `i` tell it: a read can return late, never early, so
// the earliest they allow.
inline std::int64_t source_origin(const std::vector<SourceRead>& reads, std::size_t i, std::int64_t window_ns) {
  const std::int64_t then = reads[i].returned_ns;
  std::int64_t earliest = then - frame_ns(reads[i].frames);
  for (std::size_t k = i; k-- > 0 && reads[k].returned_ns >= then - window_ns;) {
    earliest = std::min(earliest, reads[k].returned_ns - frame_ns(reads[k].frames));
  }
  for (std::size_t k = i + 1; k < reads.size() && reads[k].returned_ns <= then + window_ns; ++k) {
    earliest = std::min(earliest, reads[k].returned_ns - frame_ns(reads[k].frames));
  }
  return earliest;
}

// The 10 ms blocks of `samples`, each dated with the time its first frame
// reached the source as `source_origin` tells it from `reads`.
inline std::vector<Block> dated_blocks(const std::vector<float>& samples, const std::vector<SourceRead>& reads,
                                       std::int64_t window_ns) {
  std::vector<Block> out;
  for (std::size_t at = 0; at + BLOCK <= samples.size(); at += BLOCK) {
    Block b;
    b.at_ns = frame_ns(at) + source_origin(reads, read_with(reads, at + BLOCK), window_ns);
    b.samples.assign(samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + BLOCK));
    out.push_back(std::move(b));
  }
  return out;
}

// What dating each 10 ms block of `frames` by the return of the read
// ending with it, less 10 ms, adds to the dating of `source_origin`: the
// median over the blocks, in ms.
inline double per_read_lateness_ms(std::size_t frames, const std::vector<SourceRead>& reads, std::int64_t window_ns) {
  std::vector<std::int64_t> late;
  for (std::size_t end = BLOCK; end <= frames; end += BLOCK) {
    const std::size_t i = read_with(reads, end);
    late.push_back(reads[i].returned_ns - frame_ns(end) - source_origin(reads, i, window_ns));
  }
  if (late.empty()) return 0.0;
  std::nth_element(late.begin(), late.begin() + std::ptrdiff_t(late.size() / 2), late.end());
  return double(late[late.size() / 2]) / 1e6;
}

// Records a source and hands it on in 10 ms blocks, each dated with the
// steady-clock time at which its first frame reached the source.
//
// The server hands a monitor's frames over in the pieces its sink renders
// (5 or 10 ms, and whatever a late sink thread catches up with), so the
// time a read returns says when the piece holding its last frame came, not
// when that frame did: a 10 ms read ending inside a piece waits for the
// rest of it, and one that this thread is late for returns late. The
// source's frames come at its steady rate, so every frame is dated by its
// count from the first one, against the earliest time the reads around it
// (`ORIGIN_WINDOW_NS` either side) allow for that count: that of the reads
// that returned as soon as a piece ended. Reads are 1 ms, so some read ends
// with each piece. (The latency a null sink's monitor reports swings
// between 0 and over 600 ms, so it is not used; both ends are read alike.)
class Ear {
 public:
  static constexpr std::size_t PIECE = 48;  // frames per read: 1 ms
  static constexpr std::int64_t ORIGIN_WINDOW_NS = 500'000'000;

  explicit Ear(const std::string& source) : stream_(open_stream(PA_STREAM_RECORD, source, "ear")) {
    if (stream_ != nullptr) thread_ = std::jthread([this] { listen(); });
  }
  ~Ear() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }
  Ear(const Ear&) = delete;
  Ear& operator=(const Ear&) = delete;
  bool listening() const { return stream_ != nullptr; }

  // The whole 10 ms blocks read so far.
  std::vector<Block> blocks() const {
    std::lock_guard lock(mutex_);
    return dated_blocks(samples_, reads_, ORIGIN_WINDOW_NS);
  }

  // How much later a block would be dated by the return of the 10 ms read
  // that ends with it, less 10 ms: the median over the blocks, in ms.
  double per_read_lateness_ms() const {
    std::lock_guard lock(mutex_);
    return pulse_call::per_read_lateness_ms(samples_.size(), reads_, ORIGIN_WINDOW_NS);
  }

 private:
  void listen() {
    std::vector<float> piece(PIECE);
    while (!stop_.load()) {
      int error = 0;
      if (pa_simple_read(stream_, piece.data(), PIECE * sizeof(float), &error) < 0) return;
      const std::int64_t now = now_ns();
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), piece.begin(), piece.end());
      reads_.push_back({now, samples_.size()});
    }
  }

  pa_simple* stream_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::vector<SourceRead> reads_;
};

// The steady-clock times of the clicks in a recording: where the residual
// of a notch at the tone first rises above `threshold` and stays above it
// in at least 24 of the next 240 samples (a 5 ms burst does; the single
// step where the tone breaks off in an underrun does not), at most one
// click in 250 ms.
inline std::vector<std::int64_t> click_times(const std::vector<Block>& blocks, float threshold) {
  std::vector<float> x;
  std::vector<std::int64_t> at;
  for (const auto& b : blocks) {
    for (std::size_t i = 0; i < b.samples.size(); ++i) {
      x.push_back(b.samples[i]);
      at.push_back(b.at_ns + std::int64_t(double(i) * 1e9 / RATE));
    }
  }
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * 1000.0 / RATE);
  std::vector<float> r(x.size(), 0.0f);
  for (std::size_t n = 2; n < x.size(); ++n) r[n] = float(x[n] - c * x[n - 1] + x[n - 2]);
  std::vector<std::int64_t> out;
  for (std::size_t n = 0; n < r.size(); ++n) {
    if (std::abs(r[n]) < threshold) continue;
    std::size_t above = 0;
    for (std::size_t k = n; k < std::min(r.size(), n + 240); ++k) above += std::abs(r[k]) >= threshold ? 1 : 0;
    if (above < 24) continue;
    out.push_back(at[n]);
    const std::int64_t until = at[n] + 250'000'000;
    while (n + 1 < r.size() && at[n + 1] < until) ++n;
  }
  return out;
}

// For each click heard at an ear, its delay after the latest click at the
// mouth less than `within_ns` before it.
inline std::vector<std::int64_t> delays(const std::vector<std::int64_t>& mouth, const std::vector<std::int64_t>& ear,
                                        std::int64_t within_ns = 700'000'000) {
  std::vector<std::int64_t> out;
  for (const std::int64_t e : ear) {
    auto it = std::upper_bound(mouth.begin(), mouth.end(), e);
    if (it == mouth.begin()) continue;
    const std::int64_t d = e - *std::prev(it);
    if (d < within_ns) out.push_back(d);
  }
  return out;
}

// The `p` quantile (0..1) in ms, nearest rank.
inline double quantile_ms(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return double(v[i]) / 1e6;
}

}  // namespace quon_call_engine::testing::pulse_call
