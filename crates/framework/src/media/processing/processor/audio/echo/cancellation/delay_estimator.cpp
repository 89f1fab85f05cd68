#include "vorla_framework/media/processing/processor/audio/echo/cancellation/delay_estimator.hpp"

#include <algorithm>
#include <cmath>

namespace vorla_framework::media::processing::processor::audio::echo::cancellation {
namespace {

constexpr double FORGET = 0.99;          // per counted frame: about a second
constexpr double MIN_PEAK_RATIO = 8.0;   // peak over mean before it is believed
constexpr std::size_t STEADY_FRAMES = 15;  // counted frames the peak must hold
constexpr std::size_t MOVE_FRAMES = 50;    // ... to move an estimate
constexpr std::size_t STEADY_SPREAD = EchoDelayEstimator::RATE / 1000;  // 1 ms
constexpr double SILENT_POWER = 1e-9;    // summed over a reduced frame
constexpr std::size_t ONSET_SPAN = EchoDelayEstimator::RATE * 30 / 1000;  // 30 ms before the peak
constexpr double ONSET_SHARE = 0.5;

}  // namespace

EchoDelayEstimator::EchoDelayEstimator(std::uint32_t max_delay_ms)
    : lags_(std::size_t{max_delay_ms} * RATE / 1000 + 1),
      history_(lags_ + FRAME, 0.0f),
      sums_(lags_, 0.0),
      mic_(FRAME, 0.0f) {}

void EchoDelayEstimator::reduce(std::span<const float> frame, float& last, std::span<float> out) const {
  const std::size_t n = frame.size();
  for (std::size_t i = 0; i < FRAME; ++i) {
    const std::size_t from = i * n / FRAME, to = std::max(from + 1, (i + 1) * n / FRAME);
    float s = 0.0f;
    for (std::size_t k = from; k < std::min(to, n); ++k) s += std::isfinite(frame[k]) ? frame[k] : 0.0f;
    const float v = n == 0 ? 0.0f : s / static_cast<float>(to - from);
    out[i] = v - last;
    last = v;
  }
}

void EchoDelayEstimator::render(std::span<const float> frame) {
  std::move(history_.begin() + FRAME, history_.end(), history_.begin());
  const std::span<float> added = std::span<float>(history_).last(FRAME);
  reduce(frame, last_render_, added);
  double power = 0.0;
  for (float v : added) power += static_cast<double>(v) * v;
  if (power >= SILENT_POWER) heard_ = std::min(heard_ + FRAME, history_.size());
}

void EchoDelayEstimator::capture(std::span<const float> frame) {
  reduce(frame, last_capture_, mic_);
  double mic_power = 0.0;
  for (float v : mic_) mic_power += static_cast<double>(v) * v;
  // Far-end power over everything the lags reach: silence there counts nothing.
  double far_power = 0.0;
  for (float v : history_) far_power += static_cast<double>(v) * v;
  if (far_power < SILENT_POWER || mic_power < SILENT_POWER) return;
  // Sample k of this frame meets far-end sample (end - FRAME + k - lag).
  const double norm = 1.0 / std::sqrt(mic_power * far_power / static_cast<double>(lags_ / FRAME + 1));
  const std::size_t end = history_.size();
  for (std::size_t lag = 0; lag < lags_; ++lag) {
    const float* x = history_.data() + (end - FRAME - lag);
    float c = 0.0f;
    for (std::size_t k = 0; k < FRAME; ++k) c += mic_[k] * x[k];
    sums_[lag] = FORGET * sums_[lag] + norm * c;
  }
  // Only the lags the far end's signal has reached so far count: the others
  // hold nothing and would make any peak look sharp.
  const std::size_t reached = std::min(lags_, heard_ > FRAME ? heard_ - FRAME + 1 : 0);
  std::size_t best = 0;
  double peak = 0.0, total = 0.0;
  for (std::size_t lag = 0; lag < reached; ++lag) {
    const double a = std::fabs(sums_[lag]);
    total += a;
    if (a > peak) peak = a, best = lag;
  }
  peak_ratio_ = total > 0.0 ? peak * static_cast<double>(reached) / total : 0.0;
  // In a reverberant room a reflection can outweigh the direct sound: the
  // echo starts at the earliest lag shortly before the peak that comes near it.
  for (std::size_t lag = best > ONSET_SPAN ? best - ONSET_SPAN : 0; lag < best; ++lag) {
    if (std::fabs(sums_[lag]) >= ONSET_SHARE * peak) {
      best = lag;
      break;
    }
  }
  if (peak_ratio_ < MIN_PEAK_RATIO) {
    steady_frames_ = 0;
    return;
  }
  const std::size_t spread = best > candidate_ ? best - candidate_ : candidate_ - best;
  if (steady_frames_ == 0 || spread > STEADY_SPREAD) {
    candidate_ = best;
    steady_frames_ = 1;
    return;
  }
  // A first estimate needs 150 ms; moving one by more than the spread needs a
  // second, so that two paths of about the same strength do not make it flap.
  const bool moves = delay_ms_ && std::abs(static_cast<long>(best * 1000 / RATE) - static_cast<long>(*delay_ms_)) >
                                      static_cast<long>(STEADY_SPREAD * 1000 / RATE);
  if (++steady_frames_ >= (moves ? MOVE_FRAMES : STEADY_FRAMES)) {
    delay_ms_ = static_cast<std::uint32_t>((best * 1000 + RATE / 2) / RATE);
  }
}

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation
