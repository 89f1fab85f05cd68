/*
 * Copies one picture between textures held in CPU memory, scaling it and optionally converting
 * BGRA to NV12 through libswscale. video_processor_blit drives any VideoProcessor in a fixed
 * order: input view, output view, then blit. In the swscale implementation the view factories do
 * the checking, and blit relies on those checks while it computes plane pointers and strides. The
 * scaling context is kept in ctx_ between blits.
 */
#include "vorla_framework/video/processor/blit.hpp"

#include <fmt/format.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <limits>

namespace vorla_framework::video::processor {

using media::runtime::MediaError;
using media::runtime::input::PixelFormat;

namespace {

MediaError windows_error(std::string message) { return MediaError::platform_error("windows", std::move(message)); }

// Holds a borrowed pointer, so the source texture must outlive the view and keep the slice that
// was checked when the view was made.
struct SwsInput final : InputView {
  const ProcessorTexture* texture = nullptr;
  std::uint32_t slice = 0;
};
struct SwsOutput final : OutputView {
  ProcessorTexture* texture = nullptr;
};

// With sides capped here, the casts to int and the width * 4 strides in blit stay small: 16384 * 4
// is 65536.
constexpr std::uint32_t SIDE_LIMIT = 16384;

}  // namespace

std::uint64_t ProcessorTexture::slice_bytes(std::uint32_t width, std::uint32_t height, PixelFormat f) {
  const std::uint64_t w = width, h = height;
  // NV12 has a full-size luma plane, then interleaved chroma pairs at half resolution, with odd
  // sides rounded up. A 5x3 picture needs 15 + 6 * 2 = 27 bytes.
  if (f == PixelFormat::NV12) return w * h + ((w + 1) / 2 * 2) * ((h + 1) / 2);
  return w * h * 4;
}

base::Result<void, MediaError> video_processor_blit(VideoProcessor& processor, const ProcessorTexture& source,
                                                    std::uint32_t array_slice, ProcessorTexture& target) {
  auto input = processor.create_input_view(source, array_slice);
  if (!input) return base::Err{windows_error("VP input view: " + input.error())};
  // A successful result can still carry a null pointer, so both layers are tested before blit
  // dereferences the view.
  if (!*input) return base::Err{windows_error("VP input view null")};
  auto output = processor.create_output_view(target);
  if (!output) return base::Err{windows_error("VP output view: " + output.error())};
  if (!*output) return base::Err{windows_error("VP output view null")};
  if (auto done = processor.blit(**output, **input); !done) {
    return base::Err{windows_error("VideoProcessorBlt: " + done.error())};
  }
  return base::ok;
}

SwscaleVideoProcessor::~SwscaleVideoProcessor() {
  if (ctx_ != nullptr) sws_freeContext(ctx_);
}

base::Result<std::unique_ptr<InputView>, std::string> SwscaleVideoProcessor::create_input_view(
    const ProcessorTexture& source, std::uint32_t array_slice) {
  if (source.format != PixelFormat::Bgra) {
    return base::Err{fmt::format("the source format {} is not supported", media::runtime::input::to_string(source.format))};
  }
  if (array_slice >= source.slices.size()) {
    return base::Err{fmt::format("array slice {} is beyond the source's {} slices", array_slice, source.slices.size())};
  }
  // The side limits are tested before the byte count. A slice may be larger than the picture
  // needs, but a shorter one would let sws_scale read past its end.
  if (source.width == 0 || source.height == 0 || source.width > SIDE_LIMIT || source.height > SIDE_LIMIT ||
      source.slices[array_slice].size() < ProcessorTexture::slice_bytes(source.width, source.height, source.format)) {
    return base::Err{fmt::format("the source slice does not hold a {}x{} picture", source.width, source.height)};
  }
  auto view = std::make_unique<SwsInput>();
  view->texture = &source;
  view->slice = array_slice;
  return std::unique_ptr<InputView>(std::move(view));
}

base::Result<std::unique_ptr<OutputView>, std::string> SwscaleVideoProcessor::create_output_view(
    ProcessorTexture& target) {
  if (target.format != PixelFormat::Bgra && target.format != PixelFormat::NV12) {
    return base::Err{fmt::format("the target format {} is not supported", media::runtime::input::to_string(target.format))};
  }
  // At least one slice must exist because blit writes to slices[0]. Its byte size is not checked
  // here, since blit resizes it.
  if (target.width == 0 || target.height == 0 || target.width > SIDE_LIMIT || target.height > SIDE_LIMIT ||
      target.slices.empty()) {
    return base::Err{fmt::format("the target of {}x{} has no picture", target.width, target.height)};
  }
  auto view = std::make_unique<SwsOutput>();
  view->texture = &target;
  return std::unique_ptr<OutputView>(std::move(view));
}

base::Result<void, std::string> SwscaleVideoProcessor::blit(OutputView& output, const InputView& input) {
  // The casts yield null for views made by a different processor, which turns a mix-up into an
  // error instead of a bad read.
  const auto* in = dynamic_cast<const SwsInput*>(&input);
  auto* out = dynamic_cast<SwsOutput*>(&output);
  if (in == nullptr || out == nullptr) return base::Err{std::string("the views belong to another processor")};
  const ProcessorTexture& src = *in->texture;
  ProcessorTexture& dst = *out->texture;
  std::vector<std::uint8_t>& bytes = dst.slices[0];
  bytes.resize(ProcessorTexture::slice_bytes(dst.width, dst.height, dst.format));
  const bool nv12 = dst.format == PixelFormat::NV12;
  // Reuses the context when sizes and formats match the previous call; otherwise libswscale frees
  // the old one and returns a new one. The result must therefore go back into ctx_, as the old
  // pointer may be dangling.
  ctx_ = sws_getCachedContext(ctx_, int(src.width), int(src.height), AV_PIX_FMT_BGRA, int(dst.width), int(dst.height),
                              nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (ctx_ == nullptr) return base::Err{std::string("no conversion context for these sizes")};
  const std::uint8_t* src_planes[4] = {src.slices[in->slice].data(), nullptr, nullptr, nullptr};
  const int src_strides[4] = {int(src.width * 4), 0, 0, 0};
  std::uint8_t* dst_planes[4] = {bytes.data(), nullptr, nullptr, nullptr};
  int dst_strides[4] = {int(dst.width * 4), 0, 0, 0};
  if (nv12) {
    // Chroma starts right after width * height luma bytes and its stride is rounded up to an even
    // count, matching slice_bytes. For 5x3 that is offset 15 and stride 6.
    dst_planes[1] = bytes.data() + std::size_t{dst.width} * dst.height;
    dst_strides[0] = int(dst.width);
    dst_strides[1] = int((dst.width + 1) / 2 * 2);
  }
  // sws_scale returns the number of rows written, so anything other than the full target height
  // counts as failure.
  if (sws_scale(ctx_, src_planes, src_strides, 0, int(src.height), dst_planes, dst_strides) != int(dst.height)) {
    return base::Err{std::string("the conversion wrote a partial picture")};
  }
  return base::ok;
}

}  // namespace vorla_framework::video::processor
