#pragma once
// Reading what --record-output of quon-call-headless wrote, and finding in it
// the synthetic microphone's 1 kHz tone and its clicks at every whole second
// of the steady clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <vector>

namespace quon_call_engine::testing {

inline constexpr std::size_t BLOCK = 480;  // frames per recorded block
inline constexpr double RATE = 48000.0;

struct Block {
  std::int64_t at_ns = 0;  // steady-clock time of the first frame
  std::vector<float> samples;
};

inline std::vector<Block> read_recording(const std::filesystem::path& path) {
  std::vector<Block> out;
  std::ifstream in(path, std::ios::binary);
  for (;;) {
    Block b;
    b.samples.resize(BLOCK);
    if (!in.read(reinterpret_cast<char*>(&b.at_ns), sizeof b.at_ns)) break;
    if (!in.read(reinterpret_cast<char*>(b.samples.data()), std::streamsize(BLOCK * sizeof(float)))) break;
    out.push_back(std::move(b));
  }
  return out;
}

inline double rms(std::span<const float> s) {
  double sum = 0;
  for (float v : s) sum += double(v) * v;
  return s.empty() ? 0.0 : std::sqrt(sum / double(s.size()));
}

inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the recording shows of the tone from `from_ns` on: the longest run
// of loud blocks, flattened.
struct Heard {
  std::int64_t start_ns = 0;
  std::vector<float> samples;
};
inline Heard loudest_run(const std::vector<Block>& blocks, std::int64_t from_ns) {
  Heard best, run;
  for (const auto& b : blocks) {
    if (b.at_ns < from_ns) continue;
    if (rms(b.samples) > 0.05) {
      if (run.samples.empty()) run.start_ns = b.at_ns;
      run.samples.insert(run.samples.end(), b.samples.begin(), b.samples.end());
    } else {
      if (run.samples.size() > best.samples.size()) best = run;
      run = {};
    }
  }
  return run.samples.size() > best.samples.size() ? run : best;
}

// Residual of a notch at the tone: a pure tone leaves almost nothing, a click
// a lot.
inline std::vector<float> notch_residual(const std::vector<float>& x, double tone_hz) {
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * tone_hz / RATE);
  std::vector<float> r(x.size(), 0.0f);
  for (std::size_t n = 2; n < x.size(); ++n) r[n] = float(x[n] - c * x[n - 1] + x[n - 2]);
  return r;
}

// A residual above this is a click: the coded tone leaves far less, and the
// burst's level after the sender's processing (noise suppression and gain
// control may take much of it) stays well above.
inline constexpr float CLICK_RESIDUAL = 0.06f;

// A click is a burst: within its 5 ms at least a fifth of the samples leave
// a residual above CLICK_RESIDUAL (a coded burst leaves more than half). A
// step in the tone's level, such as a concealed frame played 3 dB down,
// leaves one or two, and dates nothing.
inline constexpr std::size_t CLICK_SAMPLES = 48;
inline constexpr std::size_t CLICK_SPAN = 240;  // 5 ms

// The clicks in a run of tone: each loud stretch of the notch residual,
// dated by its first sample and given as its delay past the whole second of
// the steady clock at which the microphone made it; `near_click` marks the
// samples within 50 ms of one.
struct Clicks {
  std::vector<std::int64_t> latencies_ns;
  std::vector<bool> near_click;
};
inline Clicks find_clicks(const Heard& heard, double tone_hz = 1000.0) {
  Clicks out;
  const auto residual = notch_residual(heard.samples, tone_hz);
  out.near_click.assign(heard.samples.size(), false);
  const auto is_burst = [&](std::size_t from) {
    std::size_t loud = 0;
    for (std::size_t k = from; k < std::min(residual.size(), from + CLICK_SPAN); ++k) {
      if (std::abs(residual[k]) >= CLICK_RESIDUAL) ++loud;
    }
    return loud >= CLICK_SAMPLES;
  };
  std::size_t last_click = 0;
  for (std::size_t n = 0; n < residual.size(); ++n) {
    if (std::abs(residual[n]) < CLICK_RESIDUAL) continue;
    if (out.latencies_ns.empty() || n - last_click > std::size_t(RATE / 4)) {
      if (!is_burst(n)) continue;
      const std::int64_t at = heard.start_ns + std::int64_t(double(n) * 1e9 / RATE);
      out.latencies_ns.push_back(at % 1'000'000'000);
    }
    last_click = n;
    for (std::size_t k = n > 2400 ? n - 2400 : 0; k < std::min(residual.size(), n + 2400); ++k) {
      out.near_click[k] = true;
    }
  }
  return out;
}

// The tone away from the clicks: its frequency by rising crossings through
// a small band around zero (coding noise cannot add crossings) and its RMS
// level.
struct Tone {
  double frequency_hz = 0, level = 0;
  std::size_t samples = 0;
};
inline Tone measure_tone(const Heard& heard, const Clicks& clicks) {
  constexpr float BAND = 0.02f;
  std::size_t crossings = 0, counted = 0;
  bool below = false;
  double sum = 0;
  for (std::size_t n = 0; n < heard.samples.size(); ++n) {
    if (clicks.near_click[n]) {
      below = false;
      continue;
    }
    const float v = heard.samples[n];
    ++counted;
    sum += double(v) * v;
    if (v < -BAND) {
      below = true;
    } else if (below && v > BAND) {
      below = false;
      ++crossings;
    }
  }
  if (counted == 0) return {};
  return {double(crossings) * RATE / double(counted), std::sqrt(sum / double(counted)), counted};
}

}  // namespace quon_call_engine::testing
