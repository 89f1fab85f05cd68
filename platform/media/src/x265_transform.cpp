// The HEVC software encoder transform, over libx265.

#include <fmt/format.h>

#include <x265.h>

#include <chrono>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec_transforms.hpp"
#include "encoder_transform.hpp"
#include "x265_threads.hpp"

namespace platform::media::detail {

namespace {

class X265Transform final : public EncoderTransform {
 public:
  X265Transform() : EncoderTransform(VIDEO_FORMAT_HEVC) {}
  ~X265Transform() override { close(); }

 protected:
  bool is_open() const override { return encoder_ != nullptr; }

  HResult open() override {
    const auto& s = settings();
    close();
    param_ = x265_param_alloc();
    if (param_ == nullptr) return E_OUTOFMEMORY;
    if (x265_param_default_preset(param_, "ultrafast", s.low_latency ? "zerolatency" : nullptr) < 0) {
      set_error_info("x265: preset refused");
      return E_FAIL;
    }
    param_->logLevel = X265_LOG_NONE;
    if (threads_.threads == X265Threads::Pool) {
      // One pool of four workers: at 720p it still encodes three times
      // faster than real time (1080p twice), and a call's encoders no longer
      // wake a worker per core for every row of every picture.
      param_->numaPools = "4";
    } else {
      // A starved machine (x265_threads.hpp): one frame thread and no pool,
      // rows in order, nothing to wait for but its own time slices.
      param_->numaPools = "none";
      param_->frameNumThreads = 1;
      param_->bEnableWavefront = 0;
    }
    param_->bEnablePsnr = 0;
    param_->bEnableSsim = 0;
    param_->sourceWidth = static_cast<int>(s.width);
    param_->sourceHeight = static_cast<int>(s.height);
    param_->internalCsp = X265_CSP_I420;
    param_->fpsNum = s.fps_num;
    param_->fpsDenom = s.fps_den;
    param_->bRepeatHeaders = 1;
    param_->bAnnexB = 1;
    if (s.gop != 0) param_->keyframeMax = static_cast<int>(s.gop);
    param_->bframes = static_cast<int>(s.b_frames);
    // Primaries and transfer 2: unspecified.
    if (s.full_range || s.yuv_matrix) {
      param_->vui.bEnableVideoSignalTypePresentFlag = 1;
      param_->vui.videoFormat = 5;
      param_->vui.bEnableVideoFullRangeFlag = s.full_range.value_or(false) ? 1 : 0;
    }
    if (s.yuv_matrix) {
      param_->vui.bEnableColorDescriptionPresentFlag = 1;
      param_->vui.colorPrimaries = 2;
      param_->vui.transferCharacteristics = 2;
      param_->vui.matrixCoeffs = s.vui_matrix();
    }
    apply_rate(*param_);
    opened_rate_ = rate_of(s);
    if (x265_param_apply_profile(param_, "main") < 0) {
      set_error_info("x265: profile main refused");
      return MF_E_INVALIDMEDIATYPE;
    }
    const std::vector<int> before = process_threads();
    encoder_ = x265_encoder_open(param_);
    if (encoder_ == nullptr) {
      set_error_info("x265: encoder did not open");
      return E_FAIL;
    }
    encoder_threads_ = started_threads(before, process_threads());
    // A new encoder: new threads, and a window that ends with its first
    // picture (x265_threads.hpp).
    last_wait_ = read_threads_cpu_wait(encoder_threads_);
    window_start_ = std::chrono::steady_clock::now();
    first_picture_ = FirstPicture::Awaited;
    const std::size_t chroma = std::size_t{s.width / 2} * (s.height / 2);
    u_.resize(chroma);
    v_.resize(chroma);
    return S_OK;
  }

  HResult encode(std::span<const std::uint8_t> nv12, std::int64_t time, bool force_idr) override {
    const auto& s = settings();
    watch_threads();
    // A new rate or thread layout: hand out what the encoder holds, then
    // reopen it with them (below). Its first picture is a keyframe with fresh
    // headers.
    if (reopen_) {
      reopen_ = false;
      if (const HResult r = flush(); failed(r)) return r;
    }
    // x265 takes no picture after a flush: a drained encoder starts afresh.
    if (flushed_) {
      if (const HResult r = open(); failed(r)) return r;
      flushed_ = false;
    }
    // x265 takes planar 4:2:0: split the interleaved chroma.
    const std::size_t luma = std::size_t{s.width} * s.height;
    const std::uint8_t* uv = nv12.data() + luma;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen pairs at a time: even bytes to U, odd bytes to V.
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; i + 16 <= u_.size(); i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u_.data() + i),
                       _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v_.data() + i),
                       _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
#endif
    for (; i < u_.size(); ++i) {
      u_[i] = uv[2 * i];
      v_[i] = uv[2 * i + 1];
    }
    x265_picture pic;
    x265_picture_init(param_, &pic);
    pic.planes[0] = const_cast<std::uint8_t*>(nv12.data());
    pic.planes[1] = u_.data();
    pic.planes[2] = v_.data();
    pic.stride[0] = static_cast<int>(s.width);
    pic.stride[1] = static_cast<int>(s.width / 2);
    pic.stride[2] = static_cast<int>(s.width / 2);
    pic.bitDepth = 8;
    pic.colorSpace = X265_CSP_I420;
    pic.pts = time;
    pic.sliceType = force_idr ? X265_TYPE_IDR : X265_TYPE_AUTO;
    const HResult r = run(&pic).first;
    if (first_picture_ == FirstPicture::Awaited) first_picture_ = FirstPicture::Encoded;
    return r;
  }

  HResult flush() override {
    flushed_ = true;
    for (;;) {
      const auto [r, produced] = run(nullptr);
      if (failed(r)) return r;
      if (!produced) return S_OK;
    }
  }

  HResult reconfigure() override {
    // libx265 3.5 accepts a new bitrate or VBV through x265_encoder_reconfig
    // and keeps encoding at the old one (a lower rate also lowers the level
    // it would signal, and it then drops the change without an error). A
    // rate change therefore reopens the encoder before the next picture.
    if (rate_of(settings()) != opened_rate_) {
      reopen_ = true;
      return S_OK;
    }
    x265_param* p = x265_param_alloc();
    if (p == nullptr) return E_OUTOFMEMORY;
    x265_encoder_parameters(encoder_, p);
    apply_rate(*p);
    const int rc = x265_encoder_reconfig(encoder_, p);
    if (rc < 0) {
      x265_param_free(p);
      set_error_info("x265: reconfiguration refused");
      return E_INVALIDARG;
    }
    x265_param_free(param_);
    param_ = p;
    return S_OK;
  }

 private:
  // The settings apply_rate turns into bitrate and VBV parameters.
  struct Rate {
    std::uint32_t bitrate = 0;
    std::uint32_t buffer_bits = 0;
    std::uint32_t rate_control = 0;
    bool operator==(const Rate&) const = default;
  };
  static Rate rate_of(const EncoderSettings& s) { return {s.bitrate(), s.buffer_bits, s.rate_control}; }

  void apply_rate(x265_param& p) const {
    const auto& s = settings();
    const int kbps = static_cast<int>(std::max<std::uint32_t>(s.bitrate() / 1000, 1));
    if (s.rate_control == 3) {
      p.rc.rateControlMode = X265_RC_CRF;
      p.rc.rfConstant = 28;
    } else {
      p.rc.rateControlMode = X265_RC_ABR;
      p.rc.bitrate = kbps;
      p.rc.vbvMaxBitrate = s.rate_control == 1 ? kbps + kbps / 2 : kbps;
      p.rc.vbvBufferSize = s.buffer_bits != 0 ? static_cast<int>(std::max<std::uint32_t>(s.buffer_bits / 1000, 1)) : kbps;
    }
    if (s.min_qp) p.rc.qpMin = static_cast<int>(*s.min_qp);
    if (s.max_qp) p.rc.qpMax = static_cast<int>(*s.max_qp);
  }

  std::pair<HResult, bool> run(x265_picture* in) {
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    x265_picture out;
    x265_picture_init(param_, &out);
    const int produced = x265_encoder_encode(encoder_, &nals, &count, in, &out);
    if (produced < 0) {
      set_error_info("x265: encoding failed");
      return {E_FAIL, false};
    }
    if (produced == 0) return {S_OK, false};
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    emit(std::move(bytes), out.pts);
    return {S_OK, true};
  }

  // Once a second, and at an open's first picture: the encoding threads'
  // wait for a CPU over the window decides the layout the encoder opens
  // with. The window is timed, not counted in pictures: a starved encoder
  // takes far fewer of them.
  void watch_threads() {
    const auto clock = std::chrono::steady_clock::now();
    const bool first_picture = first_picture_ == FirstPicture::Encoded;
    if (!first_picture && window_start_ && clock - *window_start_ < std::chrono::seconds(1)) return;
    if (first_picture) first_picture_ = FirstPicture::Judged;
    window_start_ = clock;
    const std::optional<CpuWait> now = read_threads_cpu_wait(encoder_threads_);
    std::optional<CpuWait> delta;
    // The first reading, or one taken on another thread than the last (the
    // counters then differ wholesale), only starts a window.
    if (now && last_wait_ && now->run_ns >= last_wait_->run_ns && now->wait_ns >= last_wait_->wait_ns) {
      delta = CpuWait{now->run_ns - last_wait_->run_ns, now->wait_ns - last_wait_->wait_ns};
    }
    last_wait_ = now;
    if (next_threads(threads_, delta, first_picture ? Window::FirstPicture : Window::Second)) {
      reopen_ = true;
      remember_threads(threads_.threads);
    }
  }

  void close() {
    if (encoder_ != nullptr) x265_encoder_close(encoder_);
    if (param_ != nullptr) x265_param_free(param_);
    encoder_ = nullptr;
    param_ = nullptr;
  }

  x265_param* param_ = nullptr;
  x265_encoder* encoder_ = nullptr;
  bool flushed_ = false;
  bool reopen_ = false;  // a new rate or thread layout: reopen before the next picture
  ThreadChoice threads_ = start_threads();
  std::vector<int> encoder_threads_;  // started by x265_encoder_open
  // The window since an open ends with its first picture: awaited, then
  // encoded (judged at the next call), then judged.
  enum class FirstPicture : std::uint8_t { Judged, Awaited, Encoded };
  FirstPicture first_picture_ = FirstPicture::Judged;
  std::optional<std::chrono::steady_clock::time_point> window_start_;
  std::optional<CpuWait> last_wait_;
  Rate opened_rate_;
  std::vector<std::uint8_t> u_;
  std::vector<std::uint8_t> v_;
};

}  // namespace

std::unique_ptr<Transform> make_x265_transform() { return std::make_unique<X265Transform>(); }

}  // namespace platform::media::detail
