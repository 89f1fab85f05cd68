#pragma once
// The video processor: scaling and converting one picture into an encoder's
// input texture, in three steps (an input view on a slice of the source, an
// output view on the target, one blit of a single stream), and
// `video_processor_blit`, which runs them for one frame.
//
// `SwscaleVideoProcessor` does the work with libswscale on CPU textures
// (BGRA sources; BGRA or NV12 targets, bilinear scaling). Errors are
// `MediaError` platform errors of the domain "windows", as the encoders
// report every processor failure; the first failure ends the operation and
// the views are released whatever the outcome. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

struct SwsContext;

namespace vorla_framework::video::processor {

// A picture in memory: `array_size` slices of one size and format, each
// tightly packed (BGRA: width x 4 bytes a row; NV12: the luma rows, then
// the interleaved chroma rows of half height, rounded up).
struct ProcessorTexture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  media::runtime::input::PixelFormat format = media::runtime::input::PixelFormat::Bgra;
  std::vector<std::vector<std::uint8_t>> slices;

  // The bytes one slice of this size and format holds.
  static std::uint64_t slice_bytes(std::uint32_t width, std::uint32_t height, media::runtime::input::PixelFormat f);
};

// Views stay valid while their texture lives; dropping one releases it.
class InputView {
 public:
  virtual ~InputView() = default;
};
class OutputView {
 public:
  virtual ~OutputView() = default;
};

class VideoProcessor {
 public:
  virtual ~VideoProcessor() = default;
  // A view on one slice of `source`: an error text, or a view (null when
  // the processor answered without one).
  virtual base::Result<std::unique_ptr<InputView>, std::string> create_input_view(const ProcessorTexture& source,
                                                                                  std::uint32_t array_slice) = 0;
  virtual base::Result<std::unique_ptr<OutputView>, std::string> create_output_view(ProcessorTexture& target) = 0;
  // One enabled stream, output frame 0, input frame 0, no past or future
  // frames.
  virtual base::Result<void, std::string> blit(OutputView& output, const InputView& input) = 0;
};

// Input view, output view, blit. Errors: "VP input view: {}", "VP input view
// null", "VP output view: {}", "VP output view null", "VideoProcessorBlt:
// {}", each a platform error of the domain "windows".
base::Result<void, media::runtime::MediaError> video_processor_blit(VideoProcessor& processor,
                                                                    const ProcessorTexture& source,
                                                                    std::uint32_t array_slice,
                                                                    ProcessorTexture& target);

class SwscaleVideoProcessor final : public VideoProcessor {
 public:
  SwscaleVideoProcessor() = default;
  ~SwscaleVideoProcessor() override;
  SwscaleVideoProcessor(const SwscaleVideoProcessor&) = delete;
  SwscaleVideoProcessor& operator=(const SwscaleVideoProcessor&) = delete;

  base::Result<std::unique_ptr<InputView>, std::string> create_input_view(const ProcessorTexture& source,
                                                                          std::uint32_t array_slice) override;
  base::Result<std::unique_ptr<OutputView>, std::string> create_output_view(ProcessorTexture& target) override;
  base::Result<void, std::string> blit(OutputView& output, const InputView& input) override;

 private:
  SwsContext* ctx_ = nullptr;
};

}  // namespace vorla_framework::video::processor
