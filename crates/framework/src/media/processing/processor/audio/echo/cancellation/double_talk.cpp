#include "vorla_framework/media/processing/processor/audio/echo/cancellation/double_talk.hpp"

#include <algorithm>
#include <cmath>

namespace vorla_framework::media::processing::processor::audio::echo::cancellation {
namespace {

// The canceller removed this much or more: only the far end speaks.
constexpr double FAR_ONLY_RATIO = 0.01;  // -20 dB
// The microphone must exceed the echo estimate by this factor (1 dB) before
// the rest counts as near end.
constexpr double ECHO_MARGIN = 1.25;
// A frame the canceller took 20 dB off still holds the near end when the
// microphone carries this much more (6 dB) than the echo estimate.
constexpr double NEAR_OVER_ECHO = 4.0;
constexpr double MAX_GAIN = 10.0;  // +20 dB
constexpr double STEP = 0.3;       // normalised step of the weight update
constexpr double MISFIT_SMOOTHING = 0.9;
constexpr double SILENT_POWER = 1e-10;  // -100 dBFS

double mean_power(std::span<const float> s) {
  if (s.empty()) return 0.0;
  double sum = 0.0;
  for (float v : s) sum += static_cast<double>(v) * v;
  return sum / static_cast<double>(s.size());
}

}  // namespace

void DoubleTalkGuard::far_frame(std::span<const float> frame) {
  history_[next_] = mean_power(frame);
  next_ = (next_ + 1) % HISTORY;
}

void DoubleTalkGuard::restore(std::span<const float> mic, std::span<float> out) {
  const double mic_power = mean_power(mic);
  const double out_power = mean_power(out);
  double echo = 0.0, norm = 0.0;
  for (std::size_t k = 0; k < HISTORY; ++k) {
    echo += weights_[k] * far_power(k);
    norm += far_power(k) * far_power(k);
  }
  // A frame the canceller took 20 dB or more off holds no near end worth
  // restoring: it teaches the echo estimate instead, unless the microphone
  // carries far more than a fitting estimate says the echo can be (the near
  // end speaking over it, pressed down as hard as an echo).
  const bool removed = out_power < FAR_ONLY_RATIO * mic_power;
  const bool speaking_over = trusted() && mic_power > NEAR_OVER_ECHO * echo;
  const bool far_only = norm > SILENT_POWER * SILENT_POWER && mic_power > SILENT_POWER && removed && !speaking_over;
  if (far_only) {
    const double error = mic_power - echo;
    misfit_ = MISFIT_SMOOTHING * misfit_ + (1.0 - MISFIT_SMOOTHING) * std::min(std::abs(error) / mic_power, 1.0);
    for (std::size_t k = 0; k < HISTORY; ++k) {
      weights_[k] = std::max(0.0, weights_[k] + STEP * error * far_power(k) / norm);
    }
  }
  double target = 1.0;
  const double near = mic_power - ECHO_MARGIN * echo;
  if (trusted() && (!removed || speaking_over) && out_power > SILENT_POWER && near > out_power) {
    target = std::min(std::sqrt(near / out_power), MAX_GAIN);
  }
  const float from = gain_, to = static_cast<float>(target);
  if (from == 1.0f && to == 1.0f) return;
  const float n = static_cast<float>(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float g = from + (to - from) * static_cast<float>(i + 1) / n;
    out[i] = std::clamp(out[i] * g, -1.0f, 1.0f);
  }
  gain_ = to;
}

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation
