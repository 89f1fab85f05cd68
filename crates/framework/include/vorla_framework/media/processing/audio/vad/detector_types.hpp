#pragma once
// Shared records of voice activity detection: the detector configuration,
// its four states, the per-call report and the neural model interface.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace vorla_framework::media::processing::audio::vad::detector {

struct VadConfig {
  float threshold = 0.6f;             // speech probability threshold, 0..1
  std::uint32_t speech_start_ms = 250;  // above-threshold time confirming a start
  std::uint32_t speech_end_ms = 400;    // below-threshold time ending speech
  std::uint32_t pause_ms = 100;         // below-threshold time counting as a pause
  std::uint8_t flag = 1;                // carried, not read by the detector
  bool use_silero = true;               // true: Silero model, false: TEN model
};

enum class VadState : std::uint8_t { Silence = 0, Onset = 1, Speech = 2, Pause = 3 };

// Event times are milliseconds on the detector's sample clock
// (samples * 1000 / input rate, integer division).
struct SpeechStarted {
  std::uint64_t time_ms;
  float score;  // probability (neural) or level (energy) of the confirming frame
};
struct SpeechPaused {
  std::uint64_t time_ms;
  float score;
};
struct SpeechEnded {
  std::uint64_t start_ms;
  std::uint64_t end_ms;
  std::uint64_t duration_ms;
};

// One `process` call's events; when a kind occurs twice in one call the last is kept.
struct VadReport {
  std::optional<SpeechStarted> speech_started;
  std::optional<SpeechPaused> speech_paused;
  std::optional<SpeechEnded> speech_ended;
};

inline std::uint64_t clock_to_ms(std::uint64_t clock, std::uint32_t rate) {
  // clock * 1000 / rate without overflowing 64 bits.
  return clock / rate * 1000 + (clock % rate) * 1000 / rate;
}

// No probability yet (the model is filling its context).
struct NoProbability {};
using ModelOutput = std::variant<float, NoProbability, std::string>;

// A neural voice-activity model; boxed and owned by a `NeuralVad`.
class VadModel {
 public:
  virtual ~VadModel() = default;
  // A frame of `frame_len()` samples at `sample_rate()`: a probability 0..1,
  // no probability, or an error text.
  virtual ModelOutput process(std::span<const float> frame) = 0;
  virtual void reset() = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::size_t frame_len() const = 0;
  // True when the model takes its input at the captured level (no pre-gain).
  virtual bool takes_raw_level() const = 0;
};

}  // namespace vorla_framework::media::processing::audio::vad::detector
