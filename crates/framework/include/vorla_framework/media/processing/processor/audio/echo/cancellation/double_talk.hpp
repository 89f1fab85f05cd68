#pragma once
// Keeps the near end through double talk.
//
// The canceller's suppressor learns during far-end-only speech how hard it
// must press the residual echo down, and presses as hard while the near end
// speaks too: a near-end talker over an echo about as loud came out 5 to 15 dB
// quieter. `DoubleTalkGuard` sits behind the canceller and watches three
// powers per 10 ms frame: the far end's history, the microphone and the
// canceller's output. A frame the canceller took 20 dB or more off counts as
// far end only: from those it learns how the far end's frame powers of the
// last 640 ms make up the echo's power in the microphone (a non-negative
// weight per frame of delay, which covers the echo path's delay and tail).
// Such a frame is never raised, unless a fitting estimate puts the
// microphone 6 dB or more above the echo: the canceller then pressed a near
// end down, and the frame neither teaches nor stays down. In any other
// frame, when the microphone
// carries clearly more than the echo estimate (1 dB margin) and the output is
// quieter than the difference, the near end is speaking over the echo: the
// output frame is raised to the near end's estimated power (20 dB at most),
// which brings the near end back and lets through only the echo the
// canceller's filter left. Until its estimate fits the echo (an average error
// under half the echo's power) it leaves every frame alone.
//
// Gains change linearly across a frame. Frames of any length are taken; the
// far end and the microphone are expected frame for frame (the far end's
// frame first). Thread: one caller at a time.

#include <array>
#include <cstddef>
#include <span>

namespace vorla_framework::media::processing::processor::audio::echo::cancellation {

class DoubleTalkGuard {
 public:
  static constexpr std::size_t HISTORY = 64;  // far-end frames the echo estimate spans

  // Notes one far-end frame as the canceller was given it.
  void far_frame(std::span<const float> frame);
  // `mic` is the canceller's input frame and `out` its output for it (same
  // length); `out` is rewritten in place when the near end needs restoring.
  void restore(std::span<const float> mic, std::span<float> out);

  // The gain applied at the end of the last frame (1 = untouched).
  float gain() const { return gain_; }
  // Whether the echo estimate fits well enough to act on.
  bool trusted() const { return misfit_ < TRUSTED_MISFIT; }

 private:
  static constexpr double TRUSTED_MISFIT = 0.5;

  double far_power(std::size_t lag) const { return history_[(next_ + HISTORY - 1 - lag) % HISTORY]; }

  std::array<double, HISTORY> history_{};
  std::array<double, HISTORY> weights_{};
  std::size_t next_ = 0;
  double misfit_ = 1.0;  // smoothed |echo power - estimate| / echo power over far-end-only frames
  float gain_ = 1.0f;
};

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation
