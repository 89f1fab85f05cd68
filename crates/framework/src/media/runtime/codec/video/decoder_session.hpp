#pragma once
// The transform session shared by the H.264 and HEVC decoders: creation
// (transform search, input type, output type negotiation, streaming), feeding
// one access unit, and the output loop with stream changes and CPU picture
// extraction. The decoders keep parameter sets and ordering themselves.

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/media/transform.hpp"
#include "vorla_framework/media/runtime/codec/video/extract.hpp"
#include "vorla_framework/media/runtime/codec/video/types.hpp"

namespace base::log {
class Logger;
}

namespace vorla_framework::media::runtime::codec::video::detail {

namespace pm = ::platform::media;

struct DecoderTraits {
  bool hevc = false;
  pm::Guid subtype;
  const char* label;   // "H.264" or "HEVC"
  const char* prefix;  // "H.264 decoder" or "HEVC decoder"
  base::log::Logger& (*log)();
};

const DecoderTraits& h264_decoder_traits();
const DecoderTraits& hevc_decoder_traits();

// The picture size and layout the session delivers; the output loop updates
// them on a stream change.
struct PictureState {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // absent without a parsed SPS
  PixelFormat produced = PixelFormat::NV12;
};

class DecoderSession {
 public:
  explicit DecoderSession(const DecoderTraits& traits) : traits_(&traits) {}
  // Closes the transform, then stops the media layer when `start_media`
  // started it.
  ~DecoderSession();
  DecoderSession(const DecoderSession&) = delete;
  DecoderSession& operator=(const DecoderSession&) = delete;

  bool open() const { return transform_ != nullptr; }
  bool hardware() const { return hardware_; }
  const PictureState& picture() const { return picture_; }
  // Starts the media layer the first time it is called.
  base::Result<void, MediaError> start_media();
  // Creation steps after the SPS has been parsed: transform search, input type,
  // output type and streaming. The picture state takes the size and the
  // negotiated layout only on success; on failure no transform is kept.
  base::Result<void, MediaError> create(const VideoDecoderConfig& config, std::uint32_t width, std::uint32_t height);
  // Feeds one Annex B access unit with the packet's timing and collects every
  // picture ready.
  base::Result<std::vector<VideoFrame>, MediaError> feed(std::span<const std::uint8_t> au,
                                                         const EncodedVideoFrame& packet,
                                                         const VideoDecoderConfig& config);
  base::Result<std::vector<VideoFrame>, MediaError> collect(const VideoDecoderConfig& config);
  // Asks the transform to give up what it holds (result ignored).
  void send_drain();
  void close();

  // Wraps a given transform delivering `picture`, as `create` would after
  // finding it (tests).
  void adopt(std::unique_ptr<pm::Transform> transform, PictureState picture = {}) {
    transform_ = std::move(transform);
    picture_ = picture;
  }

 private:
  // Lends the transform buffers to write pictures into and takes its output
  // as the frame's planes without a copy when it wrote one plane per buffer.
  std::shared_ptr<pm::Sample> lend_sample(const pm::OutputStreamInfo& info, const VideoDecoderConfig& config);
  std::optional<CpuPicture> planes_of(const pm::Sample& sample, const VideoDecoderConfig& config) const;

  const DecoderTraits* traits_;
  std::unique_ptr<pm::Transform> transform_;
  // Picture planes come from here and go back when the last frame holding
  // them is dropped: decoding at a steady size stops allocating. Eight
  // pictures of three planes wait for reuse at most.
  pm::BufferPool pool_{24};
  PictureState picture_;
  bool hardware_ = false;
  bool media_started_ = false;
};

// Appends `unit` to `out` behind a four-byte start code.
void append_unit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit);
// Puts the parameter sets, each behind a four-byte start code and in the
// order given, in front of `au`: a new transform knows none.
void prepend_parameter_sets(std::vector<std::uint8_t>& au,
                            std::initializer_list<const std::vector<std::uint8_t>*> sets);
// "picture size {w}x{h} exceeds the decoder limits".
MediaError picture_size_error(std::uint32_t width, std::uint32_t height);

std::int64_t decoder_sample_time(std::int64_t pts, std::uint32_t num, std::uint32_t den);
std::int64_t decoder_sample_duration(std::uint64_t duration, std::uint32_t num, std::uint32_t den);
std::int64_t decoder_ticks(std::int64_t mf_time, std::uint32_t num, std::uint32_t den);

}  // namespace vorla_framework::media::runtime::codec::video::detail
