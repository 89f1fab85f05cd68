#pragma once
// Keeps the near end through double talk.
//
// The canceller's suppressor learns during far-end-only speech how hard it
// must press the residual echo down, and presses as hard while the near end
// speaks too: a near-end talker over an echo about as loud came out 5 to 20 dB
// quieter. `DoubleTalkGuard` sits behind the canceller and asks, frame by
// frame, how much of the microphone the far end cannot explain.
//
// It runs a small echo canceller of its own on the signals reduced to 4 kHz
// (low-passed at 1.4 kHz and differenced): a linear filter over the last
// 160 ms of the far end as the canceller was given it (after the hold-back,
// so the echo starts a little after the filter's start). Two copies of the
// filter follow the usual scheme: the back one adapts on every frame
// (normalised LMS) and is copied to the front one whenever it explains the
// microphone better; the front one never adapts, so double talk cannot drag
// it off. The part of the microphone the front filter leaves is the near end
// plus a residue; the residue's share in far-end speech is tracked as the
// floor. Once the floor is low (the filter has converged), a frame whose
// unexplained share stands well above it holds near end: its output is
// raised to the near end's estimated power (26 dB at most), which brings the
// near end back and lets through only the echo the canceller's own filter
// left. Far-end-only frames, and every frame until the filter converges, are
// left alone.
//
// The far end's frames wait in a queue and enter the filter's history one
// for each microphone frame, so that bursts (a sound server hands the far
// end over 10-30 ms at a time) do not move the echo in the history. When a
// frame is late the history waits for it, and the weights move a frame
// nearer its newest end; a queue that stays longer than a frame for a
// second is taken in at once, the weights moved the other way: the
// canceller's hold-back puts the echo shortly behind the newest far-end frame
// given, not behind the oldest waiting.
//
// Gains change linearly over the first quarter of a frame. Frames of any
// length are taken; the far end's may differ from the microphone's (a
// reference at another rate), each 10 ms long.
// Thread: one caller at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace vorla_framework::media::processing::processor::audio::echo::cancellation {

class DoubleTalkGuard {
 public:
  static constexpr std::uint32_t RATE = 4000;             // Hz the filter runs at
  static constexpr std::size_t FRAME = RATE / 100;        // reduced samples per 10 ms frame
  static constexpr std::size_t TAPS = RATE * 160 / 1000;  // the echo path the filter spans

  DoubleTalkGuard();

  // Notes one far-end frame as the canceller was given it.
  void far_frame(std::span<const float> frame);
  // `mic` is the canceller's input frame and `out` its output for it (same
  // length); `out` is rewritten in place when the near end needs restoring.
  void restore(std::span<const float> mic, std::span<float> out);

  // Forgets the echo path (its filters and floor), keeping the far end's
  // frames: for when the echo moves in what the guard is given.
  void restart();

  // The gain applied at the end of the last frame (1 = untouched).
  float gain() const { return gain_; }
  // Whether the filter explains the echo well enough to act on.
  bool trusted() const;

 private:
  // A low-pass biquad's coefficients and state (transposed direct form II).
  struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1 = 0, z2 = 0;
    float run(float x) {
      const float y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      return y;
    }
  };
  // The low-pass in front of the reduction, for one signal: two biquads
  // (fourth-order Butterworth), tuned for one frame length, and the last
  // reduced value (for the difference).
  struct Reducer {
    Biquad stages[2];
    std::size_t tuned_for = 0;
    float last = 0.0f;
    std::vector<float> filtered;
  };

  static void tune(Reducer& r, std::size_t frame_length);
  // Moves the far end's next frame into the history.
  void next_far();
  void push_far(std::span<const float> frame);
  void reduce(std::span<const float> frame, Reducer& r, std::span<float> out);
  // Runs both filters over this frame's reduced microphone; returns the
  // front filter's unexplained share of it (1 when the microphone is silent).
  double filter(std::span<const float> mic);

  std::deque<std::array<float, FRAME>> pending_;  // reduced far-end frames not yet in the history
  std::size_t backlogged_ = 0;  // microphone frames the backlog has stayed over its slack
  std::vector<float> far_;      // reduced far end, newest last: TAPS + FRAME samples
  std::vector<float> front_;  // weights, the oldest far-end sample's first
  std::vector<float> back_;
  std::vector<float> mic_;    // this frame, reduced
  Reducer far_reducer_, mic_reducer_;
  bool far_heard_ = false;  // the far end spoke within the filter's span
  std::size_t silent_far_ = 0;  // reduced samples since the far end last spoke
  double floor_ = 1.0;  // the front filter's unexplained share in far-end-only speech
  std::vector<double> recent_mic_;  // the microphone's frame powers over the filter's span
  double last_near_ = 0.0;          // the last frame's near-end power estimate
  float gain_ = 1.0f;
};

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation
