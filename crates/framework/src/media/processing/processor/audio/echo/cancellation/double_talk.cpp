#include "vorla_framework/media/processing/processor/audio/echo/cancellation/double_talk.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vorla_framework::media::processing::processor::audio::echo::cancellation {
namespace {

constexpr double STEP = 0.5;            // normalised step of the back filter
constexpr double BETTER = 0.7;          // the back filter's error against the front's before it is copied
constexpr double EXPLAINS = 0.5;        // ... and against the microphone
constexpr double DIVERGED = 4.0;        // the back filter's error this far over the front's: reset to it
// The floor follows the front filter's best share down at once and forgets it
// slowly (by 1/e in 3.3 s of speech), so that a second of double talk leaves
// it trusted.
constexpr double FLOOR_RISE = 1.003;
constexpr double TRUSTED_FLOOR = 0.05;  // -13 dB: the filter has converged
constexpr double NEAR_SHARE = 0.25;     // an unexplained quarter of the microphone or more can hold near end ...
constexpr double OVER_FLOOR = 3.0;      // ... when it is this far over the floor
constexpr double MAX_GAIN = 20.0;       // +26 dB: the suppressor takes up to 25 dB off a near end
constexpr double CUTOFF_HZ = 1400.0;
constexpr std::size_t RAMP_PARTS = 4;
constexpr std::size_t SLACK_FRAMES = 1;     // a far-end frame may wait for its microphone frame ...
constexpr std::size_t BACKLOG_FRAMES = 100;  // ... and for how many frames more may
constexpr double SILENT_POWER = 1e-10;  // -100 dBFS, per sample

// Four floats in one vector register (a GCC and Clang extension): the
// filter's sums in a fixed order the compiler keeps in registers.
using Float4 = float __attribute__((vector_size(4 * sizeof(float))));

Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Both filters' outputs over the far end under them (`x`, oldest first).
void filter_both(const float* front, const float* back, const float* x, float& front_out, float& back_out) {
  static_assert(DoubleTalkGuard::TAPS % 8 == 0);
  Float4 f0{}, f1{}, b0{}, b1{};
  for (std::size_t j = 0; j < DoubleTalkGuard::TAPS; j += 8) {
    const Float4 x0 = load4(x + j), x1 = load4(x + j + 4);
    f0 += load4(front + j) * x0;
    f1 += load4(front + j + 4) * x1;
    b0 += load4(back + j) * x0;
    b1 += load4(back + j + 4) * x1;
  }
  const Float4 f = f0 + f1, b = b0 + b1;
  front_out = (f[0] + f[1]) + (f[2] + f[3]);
  back_out = (b[0] + b[1]) + (b[2] + b[3]);
}

// The normalised LMS step: the weights move along the far end by `step`.
void adapt(float* __restrict weights, const float* __restrict x, float step) {
  for (std::size_t j = 0; j < DoubleTalkGuard::TAPS; ++j) weights[j] += step * x[j];
}

double mean_power(std::span<const float> s) {
  if (s.empty()) return 0.0;
  double sum = 0.0;
  for (float v : s) sum += static_cast<double>(v) * v;
  return sum / static_cast<double>(s.size());
}

}  // namespace

DoubleTalkGuard::DoubleTalkGuard()
    : far_(TAPS + FRAME, 0.0f),
      front_(TAPS, 0.0f),
      back_(TAPS, 0.0f),
      mic_(FRAME, 0.0f),
      recent_mic_(TAPS / FRAME, 0.0) {}

void DoubleTalkGuard::restart() {
  std::fill(front_.begin(), front_.end(), 0.0f);
  std::fill(back_.begin(), back_.end(), 0.0f);
  std::fill(recent_mic_.begin(), recent_mic_.end(), 0.0);
  floor_ = 1.0;
  last_near_ = 0.0;
}

bool DoubleTalkGuard::trusted() const { return floor_ < TRUSTED_FLOOR; }

void DoubleTalkGuard::tune(Reducer& r, std::size_t frame_length) {
  if (frame_length == r.tuned_for || frame_length == 0) return;
  r.tuned_for = frame_length;
  // Cut at 1.4 kHz, well below the reduced rate's 2 kHz, so that what folds
  // over in the reduction is small against what the filter must model.
  const double rate = static_cast<double>(frame_length) * 100.0;
  const double w = 2.0 * 3.14159265358979323846 * std::min(CUTOFF_HZ, 0.45 * rate) / rate;
  const double qs[2] = {0.54119610, 1.30656296};
  for (int i = 0; i < 2; ++i) {
    const double alpha = std::sin(w) / (2.0 * qs[i]), c = std::cos(w), a0 = 1.0 + alpha;
    Biquad& q = r.stages[i];
    q = Biquad{};
    q.b0 = static_cast<float>((1.0 - c) / 2.0 / a0);
    q.b1 = static_cast<float>((1.0 - c) / a0);
    q.b2 = q.b0;
    q.a1 = static_cast<float>(-2.0 * c / a0);
    q.a2 = static_cast<float>((1.0 - alpha) / a0);
  }
  r.last = 0.0f;
}

void DoubleTalkGuard::reduce(std::span<const float> frame, Reducer& r, std::span<float> out) {
  const std::size_t n = frame.size();
  if (n == 0) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  tune(r, n);
  r.filtered.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const float x = std::isfinite(frame[k]) ? frame[k] : 0.0f;
    r.filtered[k] = r.stages[1].run(r.stages[0].run(x));
  }
  // One value at the end of each of FRAME equal spans, interpolated where the
  // frame's length is no multiple of FRAME (44.1 kHz).
  for (std::size_t i = 0; i < FRAME; ++i) {
    const double at = static_cast<double>((i + 1) * n) / FRAME - 1.0;
    const auto k = static_cast<std::size_t>(at);
    const float frac = static_cast<float>(at - static_cast<double>(k));
    const float v = k + 1 < n ? r.filtered[k] + frac * (r.filtered[k + 1] - r.filtered[k]) : r.filtered[n - 1];
    out[i] = v - r.last;
    r.last = v;
  }
}

void DoubleTalkGuard::far_frame(std::span<const float> frame) {
  std::array<float, FRAME> reduced{};
  reduce(frame, far_reducer_, reduced);
  pending_.push_back(reduced);
}

void DoubleTalkGuard::next_far() {
  // The far end is taken frame for frame with the microphone, in order, so
  // that bursts do not move the echo in the history. When a frame is late,
  // the history waits for it: the echo then lies a frame nearer its newest
  // end, and the weights move by as much. A backlog that stays is taken in
  // at once, the weights moved the other way, and so is any backlog while
  // nothing is learnt yet.
  if (pending_.empty()) {
    backlogged_ = 0;
    for (std::vector<float>* w : {&front_, &back_}) {
      std::move_backward(w->begin(), w->end() - FRAME, w->end());
      std::fill(w->begin(), w->begin() + FRAME, 0.0f);
    }
    return;
  }
  push_far(pending_.front());
  pending_.pop_front();
  backlogged_ = pending_.size() > SLACK_FRAMES ? backlogged_ + 1 : 0;
  if (backlogged_ >= BACKLOG_FRAMES || (!trusted() && pending_.size() > SLACK_FRAMES)) {
    while (pending_.size() > SLACK_FRAMES) {
      push_far(pending_.front());
      pending_.pop_front();
      for (std::vector<float>* w : {&front_, &back_}) {
        std::move(w->begin() + FRAME, w->end(), w->begin());
        std::fill(w->end() - FRAME, w->end(), 0.0f);
      }
    }
    backlogged_ = 0;
  }
}

void DoubleTalkGuard::push_far(std::span<const float> frame) {
  std::move(far_.begin() + FRAME, far_.end(), far_.begin());
  std::copy(frame.begin(), frame.end(), far_.end() - FRAME);
  const bool spoke = mean_power(frame) > SILENT_POWER;
  silent_far_ = spoke ? 0 : std::min(silent_far_ + FRAME, far_.size());
  far_heard_ = silent_far_ < far_.size();
}

double DoubleTalkGuard::filter(std::span<const float> mic) {
  next_far();
  reduce(mic, mic_reducer_, mic_);
  double d_sum = 0.0, front_sum = 0.0, back_sum = 0.0;
  // The far-end energy under the filter, kept as the window slides.
  double window = 0.0;
  for (std::size_t j = 0; j < TAPS; ++j) window += static_cast<double>(far_[j]) * far_[j];  // one behind
  for (std::size_t k = 0; k < FRAME; ++k) {
    // The far end under the filter for this sample, oldest first, as the
    // weights are kept.
    const float* x = far_.data() + k + 1;
    window += static_cast<double>(x[TAPS - 1]) * x[TAPS - 1] - static_cast<double>(x[-1]) * x[-1];
    float yf = 0.0f, yb = 0.0f;
    filter_both(front_.data(), back_.data(), x, yf, yb);
    const float d = mic_[k];
    const float ef = d - yf, eb = d - yb;
    d_sum += static_cast<double>(d) * d;
    front_sum += static_cast<double>(ef) * ef;
    back_sum += static_cast<double>(eb) * eb;
    const float step = static_cast<float>(STEP / (std::max(window, 0.0) + 1e-6)) * eb;
    adapt(back_.data(), x, step);
  }
  if (d_sum <= SILENT_POWER * FRAME) return -1.0;
  if (back_sum < BETTER * front_sum && back_sum < EXPLAINS * d_sum) {
    front_ = back_;
    front_sum = back_sum;
  } else if (back_sum > DIVERGED * front_sum && front_sum < d_sum) {
    back_ = front_;
  }
  return std::min(front_sum / d_sum, 1.0);
}

void DoubleTalkGuard::restore(std::span<const float> mic, std::span<float> out) {
  const double share = filter(mic);
  const double mic_power = mean_power(mic);
  const double out_power = mean_power(out);
  if (far_heard_ && share >= 0.0) {
    floor_ = share < floor_ ? share : std::min(floor_ * FLOOR_RISE, 1.0);
  }
  // What the front filter leaves of an echo scales with the echo heard over
  // its span, not with this frame: at the end of a syllable the microphone
  // is quiet while the filter's residue of the loud part is not.
  std::move(recent_mic_.begin() + 1, recent_mic_.end(), recent_mic_.begin());
  recent_mic_.back() = mic_power;
  const double residue = floor_ * *std::max_element(recent_mic_.begin(), recent_mic_.end());
  const double unexplained = share > 0.0 ? mic_power * share : 0.0;
  // The canceller's output lags its input by most of a frame: an output frame
  // holds the near end only as far as this frame and the last both do.
  double near = 0.0;
  if (trusted() && far_heard_ && share > NEAR_SHARE && unexplained > OVER_FLOOR * residue) {
    near = unexplained - residue;
  }
  const double both = std::min(near, last_near_);
  last_near_ = near;
  double target = 1.0;
  if (out_power > SILENT_POWER && both > out_power) target = std::min(std::sqrt(both / out_power), MAX_GAIN);
  const float from = gain_, to = static_cast<float>(target);
  if (from == 1.0f && to == 1.0f) return;
  // The ramp takes the first quarter of the frame (2.5 ms): long enough not
  // to click, short enough that a frame the canceller left alone after one it
  // pressed down is not raised with it.
  const std::size_t ramp = std::max<std::size_t>(out.size() / RAMP_PARTS, 1);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float g = i < ramp ? from + (to - from) * static_cast<float>(i + 1) / static_cast<float>(ramp) : to;
    out[i] = std::clamp(out[i] * g, -1.0f, 1.0f);
  }
  gain_ = to;
}

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation
