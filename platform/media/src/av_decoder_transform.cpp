// The H.264 and HEVC software decoder transforms, over libavcodec's native
// decoders. Output is NV12 or planar 4:2:0, tightly packed, into the one
// buffer the caller lends or into one lent buffer per plane; a change of the
// decoded picture size is announced as a stream change.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec_transforms.hpp"

namespace platform::media::detail {

namespace {

// Largest picture a peer's stream may make us allocate: each side at most
// 8192 and at most 35,651,584 luma samples (the top levels of both codecs).
constexpr std::uint32_t MAX_SIDE = 8192;
constexpr std::int64_t MAX_SAMPLES = 35'651'584;
// Sample durations kept for pictures not yet out; older entries are dropped.
constexpr std::size_t MAX_PENDING_DURATIONS = 64;
// Threads sharing the copy of one decoded picture out of libavcodec's frame.
constexpr std::size_t MAX_COPY_BANDS = 4;
// Slice threads of a decoder. Each picture wakes every one of them, and in
// a call's paced streams the waking costs more than the threads save. Two
// 720p30 streams at 1.5 and 5 Mbit/s (16 cores) spend per HEVC picture 1.6
// and 3.3 ms of CPU time on one thread, 2.5 and 4.4 ms on four; the
// wavefront threads do not even shorten a picture's decode, at any size up
// to 2160p (about 2 ms at 720p and 13 ms at 2160p either way). HEVC
// therefore decodes on the calling thread. H.264's slice threads do shorten
// it, but pay only above 1080p: up to 1920 x 1080 one thread spends 0.9 to
// 1.8 ms a picture against 1.7 to 2.9 ms on one per core, with a p95 decode
// of 3 ms, while a 2160p60 picture needs one per core to stay well inside
// its 16.7 ms (p95 3 ms against 11 ms on one). Frame threads cost no less
// than one thread and hold back a picture for each thread after the first.
constexpr int HEVC_DECODE_THREADS = 1;
constexpr std::int64_t H264_ONE_THREAD_MAX_SAMPLES = 1920 * 1080;
// Decoded pictures held for the caller; a decoder releases at most a few per
// input, so more means the caller stopped reading.
constexpr std::size_t MAX_PENDING_FRAMES = 32;

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

class AvDecoderTransform final : public Transform {
 public:
  explicit AvDecoderTransform(const Guid& subtype) : subtype_(subtype) {}
  ~AvDecoderTransform() override {
    if (context_ != nullptr) avcodec_free_context(&context_);
  }

  HResult set_input_type(std::uint32_t stream, const MediaType& type) override {
    if (stream != 0) return E_INVALIDARG;
    Guid major, subtype;
    if (failed(type.get_guid(Attribute::MajorType, major)) || major != MEDIATYPE_VIDEO ||
        failed(type.get_guid(Attribute::Subtype, subtype)) || subtype != subtype_) {
      return MF_E_INVALIDMEDIATYPE;
    }
    std::uint64_t size = 0;
    if (succeeded(type.get_u64(Attribute::FrameSize, size))) {
      const auto w = static_cast<std::uint32_t>(size >> 32);
      const auto h = static_cast<std::uint32_t>(size);
      if (w > MAX_SIDE || h > MAX_SIDE || std::int64_t{w} * h > MAX_SAMPLES) {
        set_error_info(fmt::format("frame size {}x{} exceeds the decoder's limits", w, h));
        return MF_E_INVALIDMEDIATYPE;
      }
      width_ = w;
      height_ = h;
    }
    if (context_ == nullptr) return open();
    return S_OK;
  }

  HResult set_output_type(std::uint32_t stream, const MediaType& type) override {
    if (stream != 0) return E_INVALIDARG;
    if (context_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
    Guid subtype;
    if (failed(type.get_guid(Attribute::Subtype, subtype))) return MF_E_INVALIDMEDIATYPE;
    if (subtype == VIDEO_FORMAT_NV12) {
      nv12_ = true;
    } else if (subtype == VIDEO_FORMAT_IYUV || subtype == VIDEO_FORMAT_I420) {
      nv12_ = false;
    } else {
      return MF_E_INVALIDMEDIATYPE;
    }
    std::uint64_t size = 0;
    if (succeeded(type.get_u64(Attribute::FrameSize, size))) {
      out_width_ = static_cast<std::uint32_t>(size >> 32);
      out_height_ = static_cast<std::uint32_t>(size);
    } else {
      out_width_ = width_;
      out_height_ = height_;
    }
    output_set_ = true;
    return S_OK;
  }

  HResult get_output_available_type(std::uint32_t stream, std::uint32_t index, MediaType& out) override {
    if (stream != 0) return E_INVALIDARG;
    if (context_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
    static constexpr Guid kinds[] = {VIDEO_FORMAT_NV12, VIDEO_FORMAT_IYUV, VIDEO_FORMAT_I420};
    if (index >= std::size(kinds)) return MF_E_NO_MORE_TYPES;
    out = MediaType{};
    out.set_guid(Attribute::MajorType, MEDIATYPE_VIDEO);
    out.set_guid(Attribute::Subtype, kinds[index]);
    out.set_u64(Attribute::FrameSize, pack_u32_pair(width_, height_));
    out.set_u32(Attribute::InterlaceMode, 2);
    return S_OK;
  }

  HResult get_output_stream_info(std::uint32_t stream, OutputStreamInfo& out) override {
    if (stream != 0) return E_INVALIDARG;
    out = OutputStreamInfo{};
    out.cb_size = static_cast<std::uint32_t>(picture_bytes(width_, height_));
    return S_OK;
  }

  HResult process_message(Message message, std::uintptr_t param) override {
    switch (message) {
      case Message::CommandFlush:
        if (context_ != nullptr) avcodec_flush_buffers(context_);
        pending_.clear();
        durations_.clear();
        return S_OK;
      case Message::CommandDrain: {
        if (context_ == nullptr) return S_OK;
        avcodec_send_packet(context_, nullptr);
        const HResult r = receive_all();
        // Draining ends the codec's stream; open it again for later input.
        avcodec_flush_buffers(context_);
        return r;
      }
      case Message::NotifyBeginStreaming:
      case Message::NotifyStartOfStream:
      case Message::NotifyEndOfStream:
      case Message::NotifyEndStreaming: return S_OK;
      case Message::SetD3DManager: return param == 0 ? S_OK : E_NOTIMPL;
    }
    return E_INVALIDARG;
  }

  HResult process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample, std::uint32_t) override {
    if (stream != 0 || !sample) return E_INVALIDARG;
    if (context_ == nullptr || !output_set_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (pending_.size() >= MAX_PENDING_FRAMES) return MF_E_NOTACCEPTING;
    const auto buffer = sample->contiguous();
    if (!buffer || buffer->current_length() == 0) return S_OK;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return E_OUTOFMEMORY;
    const auto data = buffer->data();
    if (av_new_packet(packet, static_cast<int>(data.size())) < 0) {
      av_packet_free(&packet);
      return E_OUTOFMEMORY;
    }
    std::copy(data.begin(), data.end(), packet->data);
    std::int64_t time = 0;
    (void)sample->get_time(time);
    packet->pts = time;
    packet->dts = AV_NOPTS_VALUE;
    std::int64_t duration = 0;
    if (succeeded(sample->get_duration(duration))) {
      if (durations_.size() >= MAX_PENDING_DURATIONS) durations_.erase(durations_.begin());
      durations_[time] = duration;
    }
    int rc = avcodec_send_packet(context_, packet);
    if (rc == AVERROR(EAGAIN)) {
      if (const HResult r = receive_all(); failed(r)) {
        av_packet_free(&packet);
        return r;
      }
      rc = avcodec_send_packet(context_, packet);
    }
    av_packet_free(&packet);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(rc, text, sizeof text);
      set_error_info(fmt::format("libavcodec refused the access unit: {}", text));
      return MF_E_INVALID_FILE_FORMAT;
    }
    return receive_all();
  }

  HResult process_output(std::uint32_t, OutputDataBuffer& out) override {
    if (out.stream_id != 0) return E_INVALIDARG;
    if (pending_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    AVFrame* f = pending_.front().get();
    const auto fw = static_cast<std::uint32_t>(f->width);
    const auto fh = static_cast<std::uint32_t>(f->height);
    if (fw != out_width_ || fh != out_height_) {
      // The caller reads the new size from the available types, then sets one.
      width_ = fw;
      height_ = fh;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    if (!out.sample) return E_POINTER;
    const auto planes = plane_bytes(fw, fh);
    const std::size_t plane_count = nv12_ ? 2 : 3;
    if (out.sample->buffer_count() == plane_count) {
      // One lent buffer per plane: each plane goes straight into its own.
      for (std::size_t i = 0; i < plane_count; ++i) {
        if (out.sample->buffer(i)->max_length() < planes[i]) return hr(0x8007007A);  // a lent buffer is too small
      }
      pack_planes(*f, out.sample->buffer(0)->lock().data(), out.sample->buffer(1)->lock().data(),
                  nv12_ ? nullptr : out.sample->buffer(2)->lock().data());
      for (std::size_t i = 0; i < plane_count; ++i) (void)out.sample->buffer(i)->set_current_length(planes[i]);
    } else {
      const std::size_t bytes = picture_bytes(fw, fh);
      auto buffer = out.sample->buffer(0);
      if (!buffer) {
        buffer = std::make_shared<MediaBuffer>(bytes);
        out.sample->add_buffer(buffer);
      }
      if (buffer->max_length() < bytes) return hr(0x8007007A);  // the lent buffer is too small
      const auto dst = buffer->lock();
      pack_planes(*f, dst.data(), dst.data() + planes[0], nv12_ ? nullptr : dst.data() + planes[0] + planes[1]);
      (void)buffer->set_current_length(bytes);
    }
    signal_colour(*f, out.sample->attributes());
    const std::int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    out.sample->set_time(pts == AV_NOPTS_VALUE ? 0 : pts);
    if (const auto it = durations_.find(pts); it != durations_.end()) {
      out.sample->set_duration(it->second);
      durations_.erase(it);
    }
    pending_.pop_front();
    out.status = 0;
    return S_OK;
  }

 private:
  // The matrix and range the stream signals for the picture, on its sample.
  static void signal_colour(const AVFrame& f, AttributeStore& attributes) {
    if (f.colorspace == AVCOL_SPC_BT709) {
      (void)attributes.set_u32(Attribute::YuvMatrix, 1);
    } else if (f.colorspace == AVCOL_SPC_BT470BG || f.colorspace == AVCOL_SPC_SMPTE170M) {
      (void)attributes.set_u32(Attribute::YuvMatrix, 0);
    }
    if (f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P) {
      (void)attributes.set_u32(Attribute::NominalRange, 1);
    } else if (f.color_range == AVCOL_RANGE_MPEG) {
      (void)attributes.set_u32(Attribute::NominalRange, 0);
    }
  }

  // NV12: rows of w chroma bytes; I420: two planes of ceil(w/2) x ceil(h/2).
  std::size_t picture_bytes(std::uint32_t w, std::uint32_t h) const {
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    return std::size_t{w} * h + (nv12_ ? std::size_t{w} * ch : 2 * cw * ch);
  }

  HResult open() {
    const bool h264 = subtype_ == VIDEO_FORMAT_H264;
    const AVCodec* codec = avcodec_find_decoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (codec == nullptr) {
      set_error_info("libavcodec has no decoder for this codec");
      return E_FAIL;
    }
    context_ = avcodec_alloc_context3(codec);
    if (context_ == nullptr) return E_OUTOFMEMORY;
    // H.264 pictures leave in decode order; the caller orders them for display.
    if (h264) context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = h264 ? h264_decode_threads() : HEVC_DECODE_THREADS;
    context_->max_pixels = MAX_SAMPLES;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      avcodec_free_context(&context_);
      set_error_info("libavcodec decoder did not open");
      return E_FAIL;
    }
    return S_OK;
  }

  // One thread for pictures up to 1080p, one per core (0) for larger ones or
  // an input type without a size. The count stays for the stream's life.
  int h264_decode_threads() const {
    const std::int64_t samples = std::int64_t{width_} * height_;
    return samples > 0 && samples <= H264_ONE_THREAD_MAX_SAMPLES ? 1 : 0;
  }

  HResult receive_all() {
    for (;;) {
      FramePtr frame(av_frame_alloc());
      if (!frame) return E_OUTOFMEMORY;
      const int rc = avcodec_receive_frame(context_, frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return S_OK;
      if (rc < 0) {
        set_error_info("libavcodec could not decode the picture");
        return MF_E_INVALID_FILE_FORMAT;
      }
      const auto fmt_ok = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
      if (!fmt_ok || frame->width <= 0 || frame->height <= 0 || frame->width > int(MAX_SIDE) ||
          frame->height > int(MAX_SIDE)) {
        set_error_info("decoded picture layout is not 8-bit 4:2:0");
        return MF_E_INVALIDMEDIATYPE;
      }
      if (pending_.size() >= MAX_PENDING_FRAMES) pending_.pop_front();
      pending_.push_back(std::move(frame));
    }
  }

  // Bytes of each plane of a tightly packed picture: Y, then interleaved U/V
  // (NV12) or U and V (I420).
  std::array<std::size_t, 3> plane_bytes(std::uint32_t w, std::uint32_t h) const {
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    if (nv12_) return {std::size_t{w} * h, std::size_t{w} * ch, 0};
    return {std::size_t{w} * h, cw * ch, cw * ch};
  }

  // Writes the picture's planes tightly packed: Y rows of w bytes, then NV12
  // rows of w bytes (the last V of an odd width dropped) into `uv`, or planar
  // I420 rows of ceil(w/2) bytes into `uv` and `v`.
  //
  // Up to MAX_COPY_BANDS of the decoder's slice threads, when it has them,
  // share the copy, each a band of rows: the rows were just written from
  // other cores' caches, and the copy of a 1080p picture on the calling
  // thread alone costs about half of its decoding. More bands wake more
  // threads for little gain, and on a busy machine wait longer for the
  // slowest. A decoder on one thread copies on it, from its own cache.
  void pack_planes(const AVFrame& f, std::uint8_t* y, std::uint8_t* uv, std::uint8_t* v) {
    const std::size_t ch = (static_cast<std::size_t>(f.height) + 1) / 2;
    const std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(context_->thread_count), 1,
                                                      std::clamp<std::size_t>(ch / 16, 1, MAX_COPY_BANDS));
    bands_.resize(count);
    std::atomic<std::size_t> packed{0};
    for (std::size_t i = 0; i < count; ++i) {
      bands_[i] = Band{&f, y, uv, v, ch * i / count, ch * (i + 1) / count, nv12_, &packed};
    }
    context_->execute(context_, &pack_band, bands_.data(), nullptr, static_cast<int>(count), sizeof(Band));
    // execute returns once every band ran; it waits for its threads with
    // atomics that ThreadSanitizer does not see (libavutil is not built with
    // it). This acquire pairs with each band's release, so the bands' reads
    // of the frame and writes of the output are ordered before what follows
    // (freeing the frame, handing the output on) where the sanitizer can see.
    (void)packed.load(std::memory_order_acquire);
  }

  // Chroma rows [first, end) of a picture and the luma rows they cover.
  struct Band {
    const AVFrame* f;
    std::uint8_t* y;
    std::uint8_t* uv;
    std::uint8_t* v;
    std::size_t first, end;
    bool nv12;
    std::atomic<std::size_t>* packed;  // counts the bands done, with release
  };

  static int pack_band(AVCodecContext*, void* arg) {
    const Band& b = *static_cast<const Band*>(arg);
    const AVFrame& f = *b.f;
    const std::size_t w = static_cast<std::size_t>(f.width);
    const std::size_t h = static_cast<std::size_t>(f.height);
    const std::size_t cw = (w + 1) / 2;
    for (std::size_t r = 2 * b.first; r < std::min(2 * b.end, h); ++r) {
      std::copy_n(f.data[0] + r * f.linesize[0], w, b.y + r * w);
    }
    if (b.nv12) {
      for (std::size_t r = b.first; r < b.end; ++r) {
        const std::uint8_t* us = f.data[1] + r * f.linesize[1];
        const std::uint8_t* vs = f.data[2] + r * f.linesize[2];
        std::uint8_t* row = b.uv + r * w;
        const std::size_t pairs = w / 2;
        std::size_t k = 0;
#if defined(__SSE2__)
        for (; k + 16 <= pairs; k += 16) {
          const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(us + k));
          const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vs + k));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * k), _mm_unpacklo_epi8(u16, v16));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * k + 16), _mm_unpackhi_epi8(u16, v16));
        }
#endif
        for (; k < pairs; ++k) {
          row[2 * k] = us[k];
          row[2 * k + 1] = vs[k];
        }
        if (w % 2 != 0) row[w - 1] = us[pairs];
      }
    } else {
      for (std::size_t r = b.first; r < b.end; ++r) {
        std::copy_n(f.data[1] + r * f.linesize[1], cw, b.uv + r * cw);
        std::copy_n(f.data[2] + r * f.linesize[2], cw, b.v + r * cw);
      }
    }
    b.packed->fetch_add(1, std::memory_order_release);
    return 0;
  }

  Guid subtype_;
  AVCodecContext* context_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t out_width_ = 0;
  std::uint32_t out_height_ = 0;
  bool nv12_ = true;
  bool output_set_ = false;
  std::deque<FramePtr> pending_;
  std::vector<Band> bands_;
  std::map<std::int64_t, std::int64_t> durations_;
};

}  // namespace

std::unique_ptr<Transform> make_av_decoder_transform(const Guid& input_subtype) {
  // Corrupt input from a peer is reported through our results; libavcodec's
  // own complaints would only flood the standard error stream.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  return std::make_unique<AvDecoderTransform>(input_subtype);
}

}  // namespace platform::media::detail
