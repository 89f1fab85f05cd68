// The H.264 software encoder transform, over libx264.

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

extern "C" {
#include <x264.h>
}

#include "codec_transforms.hpp"
#include "encoder_transform.hpp"

namespace platform::media::detail {

namespace {

constexpr std::uint64_t FOUR_THREADS_MAX_SAMPLES = 1920 * 1080;

class X264Transform final : public EncoderTransform {
 public:
  X264Transform() : EncoderTransform(VIDEO_FORMAT_H264) {}
  ~X264Transform() override {
    if (encoder_ != nullptr) x264_encoder_close(encoder_);
  }

 protected:
  bool is_open() const override { return encoder_ != nullptr; }

  HResult open() override {
    const auto& s = settings();
    // Low latency: no lookahead, no frame threads, sliced threads instead.
    if (x264_param_default_preset(&param_, "veryfast", s.low_latency ? "zerolatency" : nullptr) < 0) {
      set_error_info("x264: preset refused");
      return E_FAIL;
    }
    param_.i_log_level = X264_LOG_NONE;
    // Low latency: four slice threads up to 1080p rather than one and a half
    // per core. Every picture waits for its slowest slice, and with all cores
    // busy with other work each of 24 threads waits for a time slice: at
    // 720p with 16 busy loops on 16 cores a picture took 7 to 12 ms (p50) and
    // a key frame up to 180 ms on 24 threads, against 6 ms and at most 33 ms
    // on four. On an idle machine four are faster too (1.5 against 3.9 ms a
    // picture at 720p, 2.4 against 6.4 ms at 1080p). Larger pictures keep a
    // thread count that follows the cores.
    if (s.low_latency && std::uint64_t{s.width} * s.height <= FOUR_THREADS_MAX_SAMPLES) param_.i_threads = 4;
    param_.i_width = static_cast<int>(s.width);
    param_.i_height = static_cast<int>(s.height);
    param_.i_csp = X264_CSP_I420;
    param_.i_fps_num = s.fps_num;
    param_.i_fps_den = s.fps_den;
    param_.i_timebase_num = s.fps_den;
    param_.i_timebase_den = s.fps_num;
    param_.b_vfr_input = 0;
    param_.b_annexb = 1;
    param_.b_repeat_headers = 1;
    if (s.gop != 0) param_.i_keyint_max = static_cast<int>(s.gop);
    param_.i_bframe = static_cast<int>(s.b_frames);
    if (s.full_range) param_.vui.b_fullrange = *s.full_range ? 1 : 0;
    if (s.yuv_matrix) param_.vui.i_colmatrix = s.vui_matrix();
    apply_rate(param_);
    const char* profile = s.profile == 66 ? "baseline" : s.profile == 77 ? "main" : s.profile == 100 ? "high" : nullptr;
    if (profile != nullptr && x264_param_apply_profile(&param_, profile) < 0) {
      set_error_info(fmt::format("x264: profile {} refused", profile));
      return MF_E_INVALIDMEDIATYPE;
    }
    encoder_ = x264_encoder_open(&param_);
    if (encoder_ == nullptr) {
      set_error_info("x264: encoder did not open");
      return E_FAIL;
    }
    return S_OK;
  }

  HResult encode(std::span<const std::uint8_t> nv12, std::int64_t time, bool force_idr) override {
    const auto& s = settings();
    // x264 takes no picture after a flush: a drained encoder starts afresh.
    if (flushed_) {
      x264_encoder_close(encoder_);
      encoder_ = nullptr;
      if (const HResult r = open(); failed(r)) return r;
      flushed_ = false;
    }
    x264_picture_t pic;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_NV12;
    pic.img.i_plane = 2;
    pic.img.i_stride[0] = static_cast<int>(s.width);
    pic.img.i_stride[1] = static_cast<int>(s.width);
    // x264 reads the planes only; the cast is its API's.
    pic.img.plane[0] = const_cast<std::uint8_t*>(nv12.data());
    pic.img.plane[1] = const_cast<std::uint8_t*>(nv12.data()) + std::size_t{s.width} * s.height;
    pic.i_pts = time;
    pic.i_type = force_idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    return run(&pic);
  }

  HResult flush() override {
    flushed_ = true;
    while (x264_encoder_delayed_frames(encoder_) > 0) {
      if (const HResult r = run(nullptr); failed(r)) return r;
    }
    return S_OK;
  }

  HResult reconfigure() override {
    x264_param_t p = param_;
    apply_rate(p);
    if (x264_encoder_reconfig(encoder_, &p) < 0) {
      set_error_info("x264: reconfiguration refused");
      return E_INVALIDARG;
    }
    param_ = p;
    return S_OK;
  }

 private:
  void apply_rate(x264_param_t& p) const {
    const auto& s = settings();
    const int kbps = static_cast<int>(std::max<std::uint32_t>(s.bitrate() / 1000, 1));
    if (s.rate_control == 3) {
      p.rc.i_rc_method = X264_RC_CRF;
      p.rc.f_rf_constant = 23;
    } else {
      p.rc.i_rc_method = X264_RC_ABR;
      p.rc.i_bitrate = kbps;
      // Peak-constrained VBR may peak at 1.5x the mean; CBR holds the mean.
      p.rc.i_vbv_max_bitrate = s.rate_control == 1 ? kbps + kbps / 2 : kbps;
      p.rc.i_vbv_buffer_size =
          s.buffer_bits != 0 ? static_cast<int>(std::max<std::uint32_t>(s.buffer_bits / 1000, 1)) : kbps;
    }
    if (s.min_qp) p.rc.i_qp_min = static_cast<int>(*s.min_qp);
    if (s.max_qp) p.rc.i_qp_max = static_cast<int>(*s.max_qp);
  }

  HResult run(x264_picture_t* in) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(encoder_, &nals, &count, in, &out);
    if (size < 0) {
      set_error_info("x264: encoding failed");
      return E_FAIL;
    }
    if (size == 0 || count <= 0) return S_OK;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < count; ++i) {
      bytes.insert(bytes.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
    emit(std::move(bytes), out.i_pts);
    return S_OK;
  }

  x264_param_t param_{};
  x264_t* encoder_ = nullptr;
  bool flushed_ = false;
};

}  // namespace

std::unique_ptr<Transform> make_x264_transform() { return std::make_unique<X264Transform>(); }

}  // namespace platform::media::detail
