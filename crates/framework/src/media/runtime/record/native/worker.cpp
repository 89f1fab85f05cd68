/*
 * Runs one recording from the opened partial file to the reported outcome. Capture callbacks and
 * audio sources queue messages; the worker loop takes them one by one, mixes audio, encodes video
 * and passes packets to the output, and it does its timed work after each message or wait. The
 * shared stop flag ends the loop, which first works through the queue. Frames waiting in the queue
 * are counted in an atomic shared by the sink and the loop, so a slow encoder leads to dropped
 * frames, not to a growing backlog.
 */
#include "vorla_framework/media/runtime/record/native/worker.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"
#include "vorla_framework/media/runtime/record/native/output.hpp"

namespace vorla_framework::media::runtime::record::native {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::record::native");

using output::RecordingOutput;

// The longest wait for a message, so periodic also runs when nothing arrives.
constexpr auto WAIT = std::chrono::milliseconds(20);
// Audio is encoded only up to 200 ms behind the clock, which leaves late chunks time to be mixed
// in.
constexpr double AUDIO_LAG_MS = 200.0;
// Must stay above AUDIO_LAG_MS: blocks are written up to 500 ms behind the clock, so audio encoded
// 200 ms behind still lands in the interleave buffer ahead of the written part. Otherwise
// push_packet would refuse it as late.
constexpr double WRITE_LAG_MS = 500.0;
constexpr double INTERRUPTION_LIMIT_MS = 5000.0;
constexpr double NO_VIDEO_LIMIT_MS = 10000.0;

double ms_since(SteadyInstant start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal is 2 to the power 63, one above the largest int64, so >= catches
  // every value whose cast would be undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint64_t saturating_u64(double v) {
  // Written as a negation so that NaN also gives 0, along with zero and negative values.
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Rounds down to an even number and never below 2: a side of 1081 at scale 1 gives 1080, and a
// side of 1 gives 2.
std::uint32_t even_side(std::uint32_t side, double scale) {
  auto v = static_cast<std::uint32_t>(std::floor(side * scale)) & ~1u;
  return v == 0 ? 2 : v;
}

// One take, from the open partial file to the reported outcome.
class Take {
 public:
  // Keeps a reference only, so the WorkerStart must outlive the Take.
  explicit Take(WorkerStart& s) : s_(s) {}

  void run() {
    std::optional<std::string> outcome;
    if (auto started = start_up(); !started) {
      outcome = std::move(started).error();
      if (output_) output_->abandon();  // ended during start-up: nothing worth finishing
    } else {
      std::optional<std::string> loop_error = loop();
      // Runs after a loop error too, so what was recorded up to then is still finished into a
      // file. The loop error is the one reported, even when finish fails as well.
      auto finished = output_->finish(stop_time_.value_or(ms_since(s_.start_instant)), s_.final_path);
      if (loop_error) {
        outcome = std::move(loop_error);
      } else if (!finished) {
        outcome = std::move(finished).error().message;
      }
    }
    report(outcome);
  }

 private:
  // Capture starts last, when the file and the audio encoder already exist. Frames that arrive
  // before the loop runs wait in the queue.
  base::Result<void, std::string> start_up() {
    auto out = RecordingOutput::create(output::partial_recording_path(s_.final_path), s_.video);
    if (!out) return base::Err{std::move(out).error().message};
    output_ = std::move(*out);
    auto opus = s_.services.audio_codecs->create_encoder(mix::MIX_RATE, 128'000);
    if (!opus) return base::Err{to_string(opus.error())};
    opus_ = std::move(*opus);
    if (s_.video) {
      const auto windows = s_.services.capture->list_windows();
      const auto it = std::find_if(windows.begin(), windows.end(),
                                   [&](const CaptureWindow& w) { return w.handle == s_.window; });
      if (it == windows.end()) {
        return base::Err{std::string("The app window is not available for recording; check Screen Recording permission")};
      }
      const auto [w, h] = recording_capture_size(it->width, it->height);
      auto capture = s_.services.capture->open_window_capture(*it, w, h, 30.0);
      if (!capture) return base::Err{to_string(capture.error())};
      capture_ = std::move(*capture);
      auto sink = std::make_unique<RecordingFrameSink>(s_.sender, s_.start_instant, in_flight_, s_.stop, s_.state);
      if (auto r = capture_->start(std::move(sink)); !r) {
        // Dropped here so that stop() is not called on a capture that did not start.
        capture_.reset();
        return base::Err{to_string(r.error())};
      }
    }
    return base::ok;
  }

  // Stops and drops the window capture; its failure text, if any.
  std::optional<std::string> stop_capture() {
    // Capture is cleared after the first call, so the stopping path and the failure path can both
    // call this and stop it once.
    if (!capture_) return std::nullopt;
    auto r = capture_->stop();
    capture_.reset();
    if (!r) return to_string(r.error());
    return std::nullopt;
  }

  std::optional<std::string> loop() {
    // Ends the take at once: queued messages and audio not yet encoded are left behind. A stop
    // time that is already set is kept.
    auto fail = [this](std::string text) -> std::optional<std::string> {
      s_.stop->store(true);
      stop_capture();
      if (!stop_time_) stop_time_ = ms_since(s_.start_instant);
      return text;
    };
    for (;;) {
      std::optional<RecorderMessage> msg;
      if (!s_.stop->load()) {
        msg = s_.receiver.recv_for(WAIT);
      } else {
        // Runs on the first pass after the flag is set. Freezing the time keeps the drain from
        // lengthening the recording, and stopping capture ends the supply of new frames while the
        // queue empties.
        if (!stop_time_) {
          stop_time_ = ms_since(s_.start_instant);
          if (auto e = stop_capture()) return fail(*e);
        }
        msg = s_.receiver.try_recv();
        if (!msg) {
          // The queue is empty, so no chunk can still change the mix; the remaining audio is
          // encoded without the usual lag.
          if (auto r = mix_.encode_ready_audio(0.0, true, *opus_, *output_); !r) return fail(std::move(r).error());
          s_.stop->store(true);
          return std::nullopt;
        }
      }
      if (msg) {
        if (auto e = handle(std::move(*msg))) return fail(std::move(*e));
      }
      const double now = stop_time_ ? *stop_time_ : ms_since(s_.start_instant);
      if (auto e = periodic(now)) return fail(std::move(*e));
    }
  }

  std::optional<std::string> handle(RecorderMessage msg) {
    if (auto* audio = std::get_if<RecorderMessage::AudioChunk>(&msg.value)) {
      if (auto r = mix_.add_chunk(audio->stem, audio->chunk, audio->arrival_ms); !r) return std::move(r).error();
      return std::nullopt;
    }
    if (auto* failure = std::get_if<RecorderMessage::Failure>(&msg.value)) return failure->text;
    auto& video = std::get<RecorderMessage::VideoFrame>(msg.value);
    // The slot is freed as the frame leaves the queue, before encoding, so the limit covers
    // waiting frames and not the one in work.
    if (video.in_flight) video.in_flight->fetch_sub(1);
    auto& frame = video.frame;
    // The encoder is opened from the first frame, so its size is the one really delivered,
    // whatever size was requested from the capture.
    if (output_->video_encoder() == nullptr) {
      auto cfg = recording_video_settings(frame.width, frame.height);
      auto enc = s_.services.open_video_encoder ? s_.services.open_video_encoder(cfg) : open_h264(cfg);
      if (!enc) return fmt::format("Cannot open recording video encoder: {}", to_string(enc.error()));
      output_->set_video_encoder(std::move(*enc), frame.width, frame.height);
    } else if (frame.width != output_->video_width() || frame.height != output_->video_height()) {
      return std::string("Capture dimensions changed during recording");
    }
    // The encoder's time base is 1 ms: the frame's timestamp field carries
    // its arrival in milliseconds. Two frames can arrive within one
    // millisecond (a backlog drained at once); the file's timestamps must
    // still rise, so such a frame is placed one millisecond after the last.
    std::int64_t ms = saturating_i64(video.arrival_ms);
    // Arrivals at 100, 100 and 100.7 ms become 100, 101 and 102.
    if (last_video_ms_ && ms <= *last_video_ms_) ms = *last_video_ms_ + 1;
    last_video_ms_ = ms;
    frame.timestamp_us = ms;
    auto packets = output_->video_encoder()->encode(frame);
    if (!packets) return to_string(packets.error());
    for (const auto& p : *packets) {
      if (auto r = output_->write_video_packet(p); !r) return std::move(r).error().message;
    }
    return std::nullopt;
  }

  static base::Result<std::unique_ptr<codec::video::VideoEncoder>, MediaError> open_h264(
      const codec::video::VideoEncoderConfig& cfg) {
    auto enc = codec::video::H264Encoder::create(cfg);
    if (!enc) return base::Err{std::move(enc).error()};
    return std::unique_ptr<codec::video::VideoEncoder>(std::move(*enc));
  }

  std::optional<std::string> periodic(double now) {
    // The mix position is a sample count. At a rate of 48000 a base of 48000 stands for 1000 ms,
    // so the take fails once `now` passes 6000.
    if (now - static_cast<double>(mix_.base()) * 1000.0 / mix::MIX_RATE > INTERRUPTION_LIMIT_MS) {
      return std::string("Recording was interrupted for too long; the partial take was stopped");
    }
    const float silence = 0.0f;
    // One zero sample adds no sound, but gives the mix the current time even when no chunk has
    // arrived.
    mix_.mix_in(now, {&silence, 1});
    if (auto r = mix_.encode_ready_audio(now - AUDIO_LAG_MS, false, *opus_, *output_); !r) {
      return std::move(r).error();
    }
    // Also covers frames that arrived without yielding a usable keyframe, since the header is what
    // is tested.
    if (now > NO_VIDEO_LIMIT_MS && s_.video && !output_->header_written()) {
      return std::string("No video frames arrived; check Screen Recording permission");
    }
    // The subtraction would saturate to 0 earlier on and let packets at timestamp 0 out too soon.
    // At 1500 ms, packets up to 1000 are written.
    if (now >= WRITE_LAG_MS) {
      if (auto r = output_->flush_interleaved(saturating_u64(now - WRITE_LAG_MS)); !r) {
        return std::move(r).error().message;
      }
    }
    std::lock_guard lock(s_.state->mutex);
    s_.state->bytes_written = output_->bytes_written();
    s_.state->note_change();
    return std::nullopt;
  }

  void report(const std::optional<std::string>& error) {
    {
      // The lock ends with this block, before logging and on_changed, so the callback may lock the
      // state itself.
      std::lock_guard lock(s_.state->mutex);
      s_.state->busy = false;
      if (error) {
        s_.state->last_error = *error;
      } else {
        s_.state->last_saved_path = s_.final_path;
      }
      s_.state->note_change();
    }
    if (error) {
      log().error("Call recording failed error={} path={}", *error, s_.final_path.string());
    } else {
      log().info("Call recording saved path={}", s_.final_path.string());
    }
    if (s_.services.on_changed) s_.services.on_changed();
  }

  WorkerStart& s_;
  std::unique_ptr<RecordingOutput> output_;
  std::unique_ptr<codec::audio::AudioEncoder> opus_;
  std::unique_ptr<WindowCapture> capture_;
  // Shared, because the sink and the queued frame messages hold it as well and may outlive the
  // Take.
  std::shared_ptr<std::atomic<std::uint32_t>> in_flight_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  mix::RecordingMix mix_;
  std::optional<double> stop_time_;
  std::optional<std::int64_t> last_video_ms_;
};

}  // namespace

// The 1/1000 time base must match the millisecond timestamps that Take puts on frames. A group of
// 60 frames at 30 per second means a keyframe at least every two seconds, and without B-frames
// packets come out in timestamp order.
codec::video::VideoEncoderConfig recording_video_settings(std::uint32_t width, std::uint32_t height) {
  codec::video::VideoEncoderConfig cfg;
  cfg.width = width;
  cfg.height = height;
  cfg.frame_rate = 30.0;
  cfg.time_base_num = 1;
  cfg.time_base_den = 1000;
  cfg.rate_control = codec::video::EncoderRateControl::Vbr;
  cfg.bitrate = 6'000'000;
  cfg.peak_bitrate = 10'000'000;
  cfg.vbv_ms = 50;
  cfg.gop_length = 60;
  cfg.b_frames = 0;
  cfg.h264_profile = codec::video::H264Profile::Main;
  cfg.temporal_layers = 1;
  cfg.low_latency_off = false;
  return cfg;
}

// Codec names and the mono label are fixed text here, so a change of encoder or mix must be
// repeated in this line.
std::string recording_format_line(bool with_video) {
  const std::string audio = fmt::format("Opus {} kHz mono mix · .mkv", mix::MIX_RATE / 1000);
  if (!with_video) return "audio only · " + audio;
  return fmt::format("H.264 · window ≤ {} px · {}", MAX_CAPTURE_SIDE, audio);
}

// Scales the longer side down to the limit and never enlarges. If the limit were 1920, 2560 by
// 1440 would become 1920 by 1080. The 1u avoids a division by zero, so an empty window gives 2 by
// 2.
std::pair<std::uint32_t, std::uint32_t> recording_capture_size(std::uint32_t width, std::uint32_t height) {
  const double longest = std::max({width, height, 1u});
  const double scale = std::min(static_cast<double>(MAX_CAPTURE_SIDE) / longest, 1.0);
  return {even_side(width, scale), even_side(height, scale)};
}

RecordingFrameSink::RecordingFrameSink(base::Sender<RecorderMessage> sender, SteadyInstant start,
                                       std::shared_ptr<std::atomic<std::uint32_t>> in_flight,
                                       std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<RecordingState> state)
    : sender_(std::move(sender)),
      start_(start),
      in_flight_(std::move(in_flight)),
      stop_(std::move(stop)),
      state_(std::move(state)) {}

void RecordingFrameSink::on_frame(input::VideoFrame frame) {
  if (stop_->load()) return;  // released unsent
  std::uint32_t held = in_flight_->load();
  // Claims a slot only while one is free. A failed exchange reloads `held`, so the limit is tested
  // again; a plain increment could pass it.
  do {
    if (held >= MAX_FRAMES_IN_FLIGHT) return;  // two frames already wait: dropped
  } while (!in_flight_->compare_exchange_weak(held, held + 1));
  // The arrival time is taken before queueing, so time spent waiting does not shift the frame in
  // the file.
  RecorderMessage msg{RecorderMessage::VideoFrame{std::move(frame), ms_since(start_), in_flight_}};
  if (sender_.try_send(std::move(msg)) != base::SendResult::sent) in_flight_->fetch_sub(1);
}

void RecordingFrameSink::on_error(MediaError error) {
  const std::string text = to_string(error);
  {
    // The text is stored in the state first, so it is kept even if the queue refuses the message
    // below.
    std::lock_guard lock(state_->mutex);
    state_->last_error = text;
    state_->note_change();
  }
  stop_->store(true);
  (void)sender_.try_send(RecorderMessage{RecorderMessage::Failure{text}});
}

// Returns only after the outcome is reported. Taking `start` by value keeps it alive for the
// reference inside Take.
void run_recording_worker(WorkerStart start) {
  Take take(start);
  take.run();
}

}  // namespace vorla_framework::media::runtime::record::native
