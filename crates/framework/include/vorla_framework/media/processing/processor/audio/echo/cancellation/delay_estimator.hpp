#pragma once
// Finds how far the echo in the microphone lags the far end.
//
// The host audio layer knows only part of an echo path: a sound server's
// loopback, a Bluetooth link or a buffer grown after an underrun adds delay
// that no latency report shows. `EchoDelayEstimator` measures the path
// instead. Both sides arrive as 10 ms frames (any rate; each frame is taken
// to cover the same 10 ms) and are reduced to 4 kHz and differenced, which
// flattens speech's spectrum enough for a sharp correlation peak. Every
// capture frame adds its normalised cross-correlation with the far end at
// every lag from 0 to `max_delay_ms` (lag 0 = the newest far-end frame given
// before it) to a running sum that forgets with a time constant of about a
// second. Frames are counted only while the far end carries signal, so silence
// neither moves nor fades the estimate.
//
// The estimate is the lag of the largest sum (among the lags the far end's
// signal has reached so far), or of the earliest sum within 30 ms before it
// that reaches half of it (the direct sound ahead of a stronger reflection),
// once that peak stands well above the rest (eight times the mean; a clean
// echo gives 50-100, a reverberant room about 10, no echo 6-8) and the
// estimate has stayed within 1 ms for 150 ms of far-end signal; it moves by
// more than 1 ms only once the new one has stayed for half a second.
// Thread: one caller at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorla_framework::media::processing::processor::audio::echo::cancellation {

class EchoDelayEstimator {
 public:
  static constexpr std::uint32_t RATE = 4000;  // Hz the search runs at
  static constexpr std::uint32_t FRAME = RATE / 100;

  explicit EchoDelayEstimator(std::uint32_t max_delay_ms = 600);

  // One 10 ms far-end frame, as the loudspeakers are given it.
  void render(std::span<const float> frame);
  // One 10 ms microphone frame, before any cancelling.
  void capture(std::span<const float> frame);

  // The steady delay (ms), once found.
  std::optional<std::uint32_t> delay_ms() const { return delay_ms_; }
  // Peak over mean of the correlation sums at the last capture frame.
  double peak_ratio() const { return peak_ratio_; }

 private:
  // Reduces a 10 ms frame to FRAME box-averaged, differenced samples.
  void reduce(std::span<const float> frame, float& last, std::span<float> out) const;

  std::size_t lags_;
  std::vector<float> history_;  // far end, newest last; lags_ + FRAME samples
  std::vector<double> sums_;    // per lag
  std::vector<float> mic_;      // scratch: the reduced capture frame
  float last_render_ = 0.0f, last_capture_ = 0.0f;
  std::size_t heard_ = 0;  // far-end samples with signal so far, up to the history's length
  std::size_t candidate_ = 0, steady_frames_ = 0;
  double peak_ratio_ = 0.0;
  std::optional<std::uint32_t> delay_ms_;
};

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation
