/*
 * Mixes audio from several writers into one ring and hands it out in fixed chunks as the reference
 * for echo cancellation. Positions are running sample totals, reduced modulo the capacity just to
 * find a slot, and a mutex guards them and the slots. ReferenceTap converts its input to the
 * ring's rate and channel count, then adds it at its own cursor. ReferenceFrameQueue separately
 * regroups runs of samples into frames of equal length.
 */
#include "vorla_framework/media/processing/audio/aec.hpp"

#include <algorithm>

#include "module_log.hpp"

namespace vorla_framework::media::processing::audio::aec {

AecReferenceBuffer::AecReferenceBuffer(std::uint32_t sample_rate, std::uint64_t channels, std::uint32_t duration_ms)
    : channels_(channels == 0 ? 1 : channels), sample_rate_(sample_rate) {
  const std::uint32_t frames = static_cast<std::uint32_t>(sample_rate * duration_ms) / 1000;
  // Counted in samples over all channels: 48000 Hz, one channel and 300 ms give 14400.
  capacity_ = std::max<std::uint64_t>(1, channels * frames);
  samples_.assign(capacity_, 0.0f);
  log().debug("Creating AEC reference buffer: {}Hz, {} channels, {}ms ({} samples)", sample_rate, channels,
              duration_ms, capacity_);
}

void AecReferenceBuffer::add_at(std::optional<std::uint64_t>& cursor, std::span<const float> samples) {
  if (samples.empty()) return;
  const std::uint64_t n = samples.size();
  std::lock_guard lock(mutex_);
  const std::uint64_t frontier = written_total_;
  const std::uint64_t anchor = frontier > n ? frontier - n : 0;
  // A new tap starts so that its block ends at the frontier (it plays now,
  // like the newest written audio), but never inside what was already read.
  // A tap that drifted more than half a ring from the frontier is placed the
  // same way. Otherwise a tap keeps its own position, so that sessions stay
  // aligned; a block that arrives after the reader passed it is late and only
  // its unread part reaches the reference.
  if (!cursor || *cursor + capacity_ / 2 < frontier || *cursor > frontier + capacity_ / 2) {
    // With 1000 samples written, 600 read and a block of 480, the anchor is 520, but the block
    // starts at 600 because earlier slots are already consumed.
    cursor = std::max(anchor, read_total_);
  }
  std::uint64_t pos = *cursor;
  // Clear stale slots between the frontier and the block's start.
  for (std::uint64_t p = frontier; p < pos; ++p) samples_[p % capacity_] = 0.0f;
  for (std::uint64_t i = 0; i < n; ++i, ++pos) {
    float& slot = samples_[pos % capacity_];
    // Slots from the frontier on still hold audio from an earlier lap and are overwritten; slots
    // before it hold other writers' audio and are added to.
    const float v = pos >= frontier ? samples[i] : slot + samples[i];
    slot = std::clamp(v, -1.0f, 1.0f);
  }
  // A block can end behind the frontier, which must not move back.
  written_total_ = std::max(written_total_, pos);
  cursor = pos;
}

void AecReferenceBuffer::write(std::span<const float> samples) { add_at(own_cursor_, samples); }

std::vector<std::vector<float>> AecReferenceBuffer::read(std::uint64_t chunk) {
  std::vector<std::vector<float>> out;
  if (chunk == 0) return out;
  std::lock_guard lock(mutex_);
  const auto backlog = [&] { return written_total_ > read_total_ ? written_total_ - read_total_ : 0; };
  if (backlog() > capacity_) {
    // The writers have lapped the reader, so the oldest unread samples are gone. Reading resumes
    // half a ring behind the frontier, in whole frames: 7200 samples for a mono ring of 14400.
    const std::uint64_t keep = std::max<std::uint64_t>(capacity_ / channels_, 1) / 2 * channels_;
    if (written_total_ >= keep) read_total_ = written_total_ - keep;
  }
  // A remainder shorter than a chunk waits for the next call: a backlog of 1000 with chunks of 480
  // gives two chunks and leaves 40.
  while (backlog() >= chunk) {
    std::vector<float> c(chunk);
    for (std::uint64_t i = 0; i < chunk; ++i) c[i] = samples_[(read_total_ + i) % capacity_];
    read_total_ += chunk;
    out.push_back(std::move(c));
  }
  return out;
}

std::uint64_t AecReferenceBuffer::written_total() const {
  std::lock_guard lock(mutex_);
  return written_total_;
}
std::uint64_t AecReferenceBuffer::read_total() const {
  std::lock_guard lock(mutex_);
  return read_total_;
}

void ReferenceTap::write(std::span<const float> interleaved, std::uint32_t rate, std::uint32_t channels) {
  if (channels == 0 || interleaved.empty()) return;
  // An incomplete last frame is dropped: five stereo samples make two frames.
  const std::size_t frames = interleaved.size() / channels;
  mono_.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float s = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) s += interleaved[f * channels + c];
    mono_[f] = s / static_cast<float>(channels);
  }
  std::vector<float> converted;
  if (rate != ring_->sample_rate()) {
    // The resampler carries its position and last sample from block to block, so it is replaced
    // only when the input rate changes.
    if (!resampler_ || resampler_rate_ != rate) {
      resampler_.emplace(rate, ring_->sample_rate());
      resampler_rate_ = rate;
    }
    converted = resampler_->process(mono_);
  } else {
    converted = mono_;
  }
  const std::uint64_t ch = ring_->channels();
  frame_.resize(converted.size() * ch);
  // Each ring channel gets the same mono signal.
  for (std::size_t f = 0; f < converted.size(); ++f)
    for (std::uint64_t c = 0; c < ch; ++c) frame_[f * ch + c] = converted[f];
  ring_->add_at(cursor_, frame_);
}

AecReferenceService AecReferenceService::create_default() {
  return AecReferenceService{std::make_shared<AecReferenceBuffer>(48000, 1, 300)};
}

}  // namespace vorla_framework::media::processing::audio::aec

namespace vorla_framework::media::processing::processor::audio::echo::cancellation::webrtc {

void ReferenceFrameQueue::push(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t offset = 0;
  // With a frame length of 160, 100 samples pending and 300 pushed, two frames come out and 80
  // samples stay pending. The zero test keeps the loop from running forever.
  while (frame_len_ > 0 && pending_.size() - offset >= frame_len_) {
    frames_.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(offset),
                         pending_.begin() + static_cast<std::ptrdiff_t>(offset + frame_len_));
    offset += frame_len_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The queue must hold a frame when this is called. Taken frames leave empty slots before head_,
// and the storage is cleared once the last one is out.
std::vector<float> ReferenceFrameQueue::pop_front() {
  std::vector<float> f = std::move(frames_[head_]);
  ++head_;
  if (head_ == frames_.size()) {
    frames_.clear();
    head_ = 0;
  }
  return f;
}

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation::webrtc
