#pragma once
// The recording worker: one thread ("call-recording") per take. It receives
// captured frames of the app window, audio chunks of every stem of the call
// and capture failures through one bounded channel (128 messages), encodes
// video (H.264) and the mixed audio (Opus, 48 kHz mono), hands the packets to
// the recording output, finishes the file when told to stop or when
// something fails, and reports the outcome in the shared recording state.
//
// Pace: it waits at most 20 ms for a message; audio is encoded 200 ms behind
// the present and packets are written 500 ms behind it. At most two captured
// frames wait for it (the frame sink drops the rest).
//
// Thread: the worker alone touches the output, the encoders and the mix;
// other threads reach it only through the channel, the stop flag and the
// state (locked briefly).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/codec/video/types.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"
#include "vorla_framework/media/runtime/record/mix.hpp"
#include "vorla_framework/media/runtime/record/native/capture.hpp"

namespace vorla_framework::media::runtime::record::native {

using SteadyInstant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t CHANNEL_CAPACITY = 128;
inline constexpr std::uint32_t MAX_FRAMES_IN_FLIGHT = 2;
inline constexpr std::uint32_t MAX_CAPTURE_SIDE = 1920;

// The process-wide recording state (one per control), behind its own lock.
struct RecordingState {
  std::mutex mutex;
  std::optional<std::string> last_error;
  std::optional<std::filesystem::path> last_saved_path;
  std::optional<SteadyInstant> start_instant;
  std::uint64_t bytes_written = 0;
  bool busy = false;
  // Moves after every change of the fields above, with the mutex still
  // held: a reader that finds the value it read before a look at the
  // fields knows they have not changed since that look.
  std::atomic<std::uint64_t> revision{0};
  void note_change() { revision.fetch_add(1, std::memory_order_release); }
};

struct RecorderMessage {
  struct VideoFrame {
    input::VideoFrame frame;
    double arrival_ms = 0.0;
    std::shared_ptr<std::atomic<std::uint32_t>> in_flight;
  };
  struct AudioChunk {
    std::uint64_t stem = 0;
    mix::AudioChunk chunk;
    double arrival_ms = 0.0;
  };
  struct Failure {
    std::string text;
  };
  std::variant<VideoFrame, AudioChunk, Failure> value;
};

// What the worker opens: the Opus encoder, the H.264 encoder and the window
// capture. Tests replace them.
struct WorkerServices {
  std::shared_ptr<const codec::audio::AudioCodecFactory> audio_codecs =
      std::make_shared<codec::audio::OpusCodecFactory>();
  std::function<base::Result<std::unique_ptr<codec::video::VideoEncoder>, MediaError>(
      const codec::video::VideoEncoderConfig&)>
      open_video_encoder;  // empty: the platform H.264 encoder
  std::shared_ptr<RecordingCaptureHost> capture = platform_capture_host();
  // Called once when a take has ended and reported (the app's
  // NativeRecordingChanged message).
  std::function<void()> on_changed;
};

struct WorkerStart {
  bool video = false;
  std::uint64_t window = 0;
  std::filesystem::path final_path;
  base::Receiver<RecorderMessage> receiver;
  base::Sender<RecorderMessage> sender;
  SteadyInstant start_instant;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<RecordingState> state;
  WorkerServices services;
};

// The H.264 settings of a recording for a first frame of this size and format.
codec::video::VideoEncoderConfig recording_video_settings(std::uint32_t width, std::uint32_t height);
// The capture size for a window: longer side at most 1920, both sides even and at least 2.
std::pair<std::uint32_t, std::uint32_t> recording_capture_size(std::uint32_t width, std::uint32_t height);
// What a take holds, as the recording settings show it: with video the
// app window's picture (longer side at most 1920 pixels) in H.264, always
// the one audio track of every stem mixed to Opus mono at 48 kHz, in a
// Matroska file. "H.264 · window ≤ 1920 px · Opus 48 kHz mono mix · .mkv"
// or "audio only · Opus 48 kHz mono mix · .mkv".
std::string recording_format_line(bool with_video);

// Forwards captured frames to the worker, at most two waiting at a time;
// turns a capture error into the take's last error, the stop flag and a
// failure message.
class RecordingFrameSink final : public input::VideoFrameSink {
 public:
  RecordingFrameSink(base::Sender<RecorderMessage> sender, SteadyInstant start,
                     std::shared_ptr<std::atomic<std::uint32_t>> in_flight, std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<RecordingState> state);
  void on_frame(input::VideoFrame frame) override;
  void on_error(MediaError error) override;
  void on_audio(std::span<const float>, std::uint32_t, std::uint16_t) override {}
  void on_start() override {}
  void on_stop() override {}

 private:
  base::Sender<RecorderMessage> sender_;
  SteadyInstant start_;
  std::shared_ptr<std::atomic<std::uint32_t>> in_flight_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<RecordingState> state_;
};

// The worker thread's body. Reports only through the state, the log and
// `services.on_changed`.
void run_recording_worker(WorkerStart start);

}  // namespace vorla_framework::media::runtime::record::native
