#pragma once
// The load control of a local video encode stage: a per-frame gate that lets
// a fraction of the captured frames through, a check once per window of
// pipeline ticks (about a second) that classifies the window as overloaded,
// healthy or neither, and the hardware-trust rule.
//
// Under load the frame rate steps down first (1, 2/3, 1/2, 1/3 of nominal),
// then the resolution (1, 0.75, 0.5), one step per three consecutive
// overloaded windows; under health the resolution comes back first, then the
// frame rate, one step per ten consecutive healthy windows. A trusted
// hardware encoder is never stepped; after three bad windows it is treated as
// software for the rest of the track.
//
// Encoders without a load report (the software H.264 and HEVC encoders) are
// judged by the encode times their packets carry alone: a window whose mean
// encode time is above the frame budget is overloaded. A saturated window
// (mean encode time above twice the budget) steps at once, as many steps as
// the measured cost needs, so an encoder opened far beyond what this machine
// encodes in real time (2160p60 in software) reaches a sustainable step
// within its first judged window instead of after many.
//
// For such an encoder the window in which it was opened is not judged and
// leaves the counters as they were: its first frames carry the stream start,
// the first key frame and the encoder's warm-up, several times its steady
// cost, and in a window that the camera's first frames reach late they are
// most of the samples. Judged, that start alone can read as saturation and
// drop a healthy sender several steps, which the ten healthy windows per
// step up then take tens of seconds to give back.
//
// The gate counts camera frames, and a capture that keeps only its newest
// frame hands the stage fewer of them when the stage is late: the frames it
// let go of still advance the gate (judged from the frames' timestamps
// against the nominal rate), and the frame that stands in for them passes
// when any of them would have. Frames in an unbroken cadence meet the gate
// once each, so the thinning of a punctual stage is exactly 2/3, 1/2 or 1/3;
// a late one keeps the applied rate instead of thinning what the capture
// already thinned.
//
// A step changes the applied size and rate; the caller closes its encoder
// and the next frame opens one with the new settings.
//
// Thread: the pipeline thread that owns the state; nothing is shared.

#include <array>
#include <cstdint>
#include <optional>

namespace quon_engine::features::call::util::adapt {

inline constexpr std::array<double, 4> FPS_FACTORS{1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0};
inline constexpr std::array<double, 3> RES_FACTORS{1.0, 0.75, 0.5};
inline constexpr double GATE_THRESHOLD = 0.999999999;
inline constexpr std::uint8_t OVERLOADED_TO_STEP = 3;
inline constexpr std::uint8_t HEALTHY_TO_STEP = 10;
inline constexpr std::uint8_t HW_BAD_TO_DISTRUST = 3;
// Missed frames the gate counts at most: two of them and the frame itself
// pass the gate at its lowest factor, 1/3.
inline constexpr std::uint32_t GATE_MISSED_MAX = 2;

// Camera frames missed between two frames `gap_us` apart at `fps`: the gap
// in frame intervals, rounded, less the one that brought the second frame;
// 0 for a gap within one and a half intervals, a rate of 0, or a gap that
// is not positive.
std::uint32_t missed_frames(std::int64_t gap_us, std::uint32_t fps);

double fps_factor(std::uint8_t step);  // index clamped to 3
double res_factor(std::uint8_t step);  // index clamped to 2

// The encoder's optional load report: cumulative since it was opened.
struct EncoderLoad {
  std::uint64_t shed_total = 0;
  std::uint64_t held_total = 0;
  std::uint32_t queue_depth = 0;
};

// What the window check reads of the open encoder.
struct EncoderReading {
  std::optional<EncoderLoad> load;
  bool hardware = false;
};

struct Settings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool operator==(const Settings&) const = default;
};

// The settings of a step pair scaled from the nominal ones: sides rounded
// half away from zero, below 3 become 2, then rounded down to even; the rate
// rounded the same way, below 2 becomes 1.
Settings scaled(const Settings& nominal, std::uint8_t fps_step, std::uint8_t res_step);

class LoadControl {
 public:
  // `start` is both nominal and applied; the window is its rate (at least 1)
  // ticks long for the pipeline's life.
  LoadControl(Settings start, std::uint64_t track_id);

  // Per captured frame: true to encode it, false to drop it. `missed`
  // frames the capture let go of before this one advance the gate first.
  bool gate(std::uint32_t missed = 0);
  // The gate for a frame of this capture timestamp: the camera frames
  // missed since the previous frame are read from the gap at the nominal
  // rate.
  bool gate_frame(std::int64_t timestamp_us);
  // Per encoded packet with its encode time, if it carries one.
  void account(std::optional<std::uint32_t> encode_time_us);
  // A fresh encoder was opened: the current window holds its start.
  void encoder_opened() { opened_in_window_ = true; }
  // Once per encode-stage run; `encoder` absent when none is open. Returns
  // the new applied settings after a step (the caller closes its encoder).
  std::optional<Settings> window_tick(const std::optional<EncoderReading>& encoder);

  // A capture that negotiated another rate: nominal and applied rates follow.
  void set_negotiated_fps(std::uint32_t fps);

  const Settings& applied() const { return applied_; }
  const Settings& nominal() const { return nominal_; }
  std::uint8_t fps_step() const { return fps_step_; }
  std::uint8_t res_step() const { return res_step_; }
  bool treat_as_software() const { return treat_as_software_; }
  double phase() const { return phase_; }
  // Test access to the steps (a pipeline starts at 0, 0).
  void set_steps(std::uint8_t fps_step, std::uint8_t res_step) {
    fps_step_ = fps_step;
    res_step_ = res_step;
  }

 private:
  bool step_down();
  bool step_up();
  Settings apply(std::uint32_t queue, std::uint64_t shed, std::uint64_t avg_us);

  std::uint64_t track_id_;
  Settings nominal_;
  Settings applied_;
  std::uint8_t fps_step_ = 0;
  std::uint8_t res_step_ = 0;
  double phase_ = 0.0;
  std::optional<std::int64_t> last_frame_us_;
  std::uint32_t window_ticks_;
  std::uint32_t window_countdown_;
  std::uint64_t encode_time_sum_us_ = 0;
  std::uint32_t encode_time_samples_ = 0;
  std::uint64_t shed_seen_ = 0;
  std::uint64_t held_seen_ = 0;
  std::uint8_t overloaded_windows_ = 0;
  std::uint8_t healthy_windows_ = 0;
  std::uint8_t hw_bad_windows_ = 0;
  bool treat_as_software_ = false;
  bool opened_in_window_ = false;
};

}  // namespace quon_engine::features::call::util::adapt
