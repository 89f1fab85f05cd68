/*
 * Adds the sound of several queues into one device block. `push` brings each incoming frame to the
 * device's channel count and rate before queueing it, so `render` has only to sum samples, apply
 * the volume and feed the echo references. Both sides share the queues under `mutex_`. Samples are
 * interleaved, and a frame's `read` counts the samples of it already played, which is how the
 * other methods tell untouched frames from the one being played.
 */
#include "vorla_framework/media/runtime/playback/mixer.hpp"

#include <algorithm>

namespace vorla_framework::media::runtime::playback {

OutputMixer::OutputMixer(std::uint32_t device_rate, std::uint32_t device_channels)
    : rate_(device_rate == 0 ? 48000 : device_rate), channels_(std::max(device_channels, 1u)) {}

std::unique_ptr<QueueHandle> OutputMixer::add_queue() {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  queues_.emplace(id, Queue{});
  // `shared_from_this` needs the mixer to be owned by a shared_ptr already; on a bare object it
  // throws.
  return std::make_unique<QueueHandle>(shared_from_this(), id);
}

void OutputMixer::set_volume(float volume) { volume_.store(std::max(volume, 0.0f)); }

void OutputMixer::render(std::span<float> out, std::optional<std::uint32_t> output_latency_ms) {
  std::fill(out.begin(), out.end(), 0.0f);
  last_read_frames_.store(out.size() / channels_, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  for (auto& [id, q] : queues_) {
    std::size_t filled = 0;
    // One block may span several frames. With 960 samples to fill and 300 left in the front frame,
    // those 300 go out, the frame is dropped, and 660 come from the next one, whose `read` becomes
    // 660. A queue that runs dry adds nothing more, so the rest of the block keeps the other
    // queues' sound or the zeros.
    while (filled < out.size() && !q.frames.empty()) {
      Frame& f = q.frames.front();
      const std::size_t n = std::min(out.size() - filled, f.samples.size() - f.read);
      for (std::size_t i = 0; i < n; ++i) out[filled + i] += f.samples[f.read + i];
      filled += n;
      f.read += n;
      if (f.read == f.samples.size()) q.frames.pop_front();
    }
  }
  const float volume = volume_.load();
  // Volume and clamping come after the sum: two queues at 0.75 make 1.5, which a volume of 0.5
  // brings to 0.75 with no clipping.
  for (float& s : out) s = std::clamp(s * volume, -1.0f, 1.0f);

  // The reference hears the device's mix, once per block.
  for (auto it = taps_.begin(); it != taps_.end();) {
    const bool used = std::any_of(queues_.begin(), queues_.end(),
                                  [&](const auto& e) { return e.second.reference.get() == it->first; });
    // A tap holds its own shared_ptr to the reference, so the raw pointer used as its key cannot
    // be reused by a new buffer while the tap exists.
    it = used ? std::next(it) : taps_.erase(it);
  }
  for (auto& [id, q] : queues_) {
    if (q.reference && !taps_.contains(q.reference.get())) {
      taps_.emplace(q.reference.get(),
                    std::make_pair(q.reference, processing::audio::aec::ReferenceTap(q.reference)));
    }
  }
  for (auto& [ptr, tap] : taps_) {
    // An unknown latency leaves the reference's last value in place.
    if (output_latency_ms) ptr->set_output_latency_ms(*output_latency_ms);
    tap.second.write(out, rate_, channels_);
  }
}

QueueHandle::~QueueHandle() {
  // The lock keeps the queue from vanishing while `render` walks the map. Sound still queued is
  // dropped with it.
  std::lock_guard lock(mixer_->mutex_);
  mixer_->queues_.erase(id_);
}

void QueueHandle::push(std::span<const float> in, std::uint32_t rate, std::uint32_t channels) {
  const std::uint32_t out_ch = mixer_->channels_;
  channels = std::max(channels, 1u);
  // A trailing partial frame is ignored: 961 samples in stereo make 480 frames.
  const std::size_t frames = in.size() / channels;
  // Channel conversion first, at the frame's rate.
  std::vector<std::vector<float>> planes(out_ch, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    const float* src = in.data() + i * channels;
    if (channels == out_ch) {
      for (std::uint32_t c = 0; c < out_ch; ++c) planes[c][i] = src[c];
    } else if (channels == 1) {
      for (std::uint32_t c = 0; c < out_ch; ++c) planes[c][i] = src[0];
    } else if (out_ch == 1) {
      float sum = 0.0f;
      for (std::uint32_t c = 0; c < channels; ++c) sum += src[c];
      planes[0][i] = sum / static_cast<float>(channels);
    } else {
      for (std::uint32_t c = 0; c < out_ch; ++c) planes[c][i] = c < channels ? src[c] : 0.0f;
    }
  }
  // Then the rate, with state kept across frames of the same rate.
  if (rate == 0) rate = mixer_->rate_;
  // The resamplers are used outside the mixer's lock, so pushes on one handle must not overlap. A
  // change of rate rebuilds them and loses the carried state.
  if (rate != resampler_rate_ || resamplers_.size() != out_ch) {
    resamplers_.clear();
    for (std::uint32_t c = 0; c < out_ch; ++c) resamplers_.emplace_back(rate, mixer_->rate_);
    resampler_rate_ = rate;
  }
  std::vector<std::vector<float>> converted(out_ch);
  for (std::uint32_t c = 0; c < out_ch; ++c) converted[c] = resamplers_[c].process(planes[c]);
  OutputMixer::Frame frame;
  const std::size_t out_frames = converted[0].size();
  frame.samples.resize(out_frames * out_ch);
  for (std::size_t i = 0; i < out_frames; ++i) {
    for (std::uint32_t c = 0; c < out_ch; ++c) frame.samples[i * out_ch + c] = converted[c][i];
  }
  // An empty frame would still count in `queued` and `unread`.
  if (frame.samples.empty()) return;
  std::lock_guard lock(mixer_->mutex_);
  mixer_->queues_[id_].frames.push_back(std::move(frame));
}

std::size_t QueueHandle::queued() const {
  std::lock_guard lock(mixer_->mutex_);
  const auto it = mixer_->queues_.find(id_);
  return it == mixer_->queues_.end() ? 0 : it->second.frames.size();
}

std::size_t QueueHandle::unread() const {
  std::lock_guard lock(mixer_->mutex_);
  const auto it = mixer_->queues_.find(id_);
  if (it == mixer_->queues_.end()) return 0;
  const auto& frames = it->second.frames;
  // Only the front frame can be partly played, and it is not counted: three frames with the front
  // one begun give 2.
  return frames.size() - (!frames.empty() && frames.front().read > 0 ? 1 : 0);
}

std::size_t QueueHandle::unread_samples() const {
  std::lock_guard lock(mixer_->mutex_);
  const auto it = mixer_->queues_.find(id_);
  if (it == mixer_->queues_.end()) return 0;
  std::size_t unread = 0;
  for (const auto& f : it->second.frames) unread += f.samples.size() - f.read;
  return unread / mixer_->channels_;
}

bool QueueHandle::take_back_newest() {
  std::lock_guard lock(mixer_->mutex_);
  const auto it = mixer_->queues_.find(id_);
  if (it == mixer_->queues_.end() || it->second.frames.empty() || it->second.frames.back().read > 0) return false;
  it->second.frames.pop_back();
  return true;
}

std::size_t QueueHandle::cut_newest() {
  std::lock_guard lock(mixer_->mutex_);
  const auto it = mixer_->queues_.find(id_);
  if (it == mixer_->queues_.end() || it->second.frames.empty()) return 0;
  auto& frames = it->second.frames;
  OutputMixer::Frame& f = frames.back();
  // Counted per channel: 1920 samples with 480 read leave 720 frames in stereo.
  const std::size_t unread = (f.samples.size() - f.read) / mixer_->channels_;
  if (f.read == 0) {
    frames.pop_back();
  } else {
    f.samples.resize(f.read);  // `render` drops it at its next read
  }
  return unread;
}

void QueueHandle::skip(std::size_t frames) {
  std::lock_guard lock(mixer_->mutex_);
  auto& q = mixer_->queues_[id_].frames;
  // The oldest frames go first, a partly played one included, and a count beyond the queue's
  // length just empties it.
  q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(std::min(frames, q.size())));
}

void QueueHandle::set_reference(std::shared_ptr<AecReferenceBuffer> buffer) {
  std::lock_guard lock(mixer_->mutex_);
  mixer_->queues_[id_].reference = std::move(buffer);
}

}  // namespace vorla_framework::media::runtime::playback
