// The video processor blit: the error of each failing step, views released
// whatever the outcome, and the libswscale processor scaling a picture into
// an NV12 target.

#include "vorla_framework/video/processor/blit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorla_framework::video::processor {
namespace {

using media::runtime::input::PixelFormat;

// A processor that fails where it is told to and counts its live views.
struct FakeProcessor final : VideoProcessor {
  // The two Null values report success but hand back an empty pointer, a case apart from an error
  // result. Blit fails only once both views exist.
  enum class Fail { None, InputView, InputNull, OutputView, OutputNull, Blit } fail = Fail::None;
  // Raised by each View's constructor and lowered by its destructor, so zero after a call means
  // that every view created was destroyed. Views keep a reference to it, so the processor must
  // outlive them.
  int live_views = 0;
  int blits = 0;

  // One class serves as both kinds of view, so a single counter covers input and output.
  struct View final : InputView, OutputView {
    explicit View(int& live) : live_(live) { ++live_; }
    ~View() override { --live_; }
    int& live_;
  };
  base::Result<std::unique_ptr<InputView>, std::string> create_input_view(const ProcessorTexture&,
                                                                          std::uint32_t) override {
    if (fail == Fail::InputView) return base::Err{std::string("E_INVALIDARG")};
    if (fail == Fail::InputNull) return std::unique_ptr<InputView>();
    return std::unique_ptr<InputView>(std::make_unique<View>(live_views));
  }
  base::Result<std::unique_ptr<OutputView>, std::string> create_output_view(ProcessorTexture&) override {
    if (fail == Fail::OutputView) return base::Err{std::string("E_OUTOFMEMORY")};
    if (fail == Fail::OutputNull) return std::unique_ptr<OutputView>();
    return std::unique_ptr<OutputView>(std::make_unique<View>(live_views));
  }
  base::Result<void, std::string> blit(OutputView&, const InputView&) override {
    // Counted before the failure check, so a blit that fails still counts as one attempt, as the
    // last table row expects.
    ++blits;
    if (fail == Fail::Blit) return base::Err{std::string("DXGI_ERROR_DEVICE_REMOVED")};
    return base::ok;
  }
};

TEST(VideoProcessorBlit, EachFailingStepEndsTheOperationWithItsMessage) {
  using F = FakeProcessor::Fail;
  struct Row {
    F fail;
    const char* message;  // empty: success
    int blits;
  };
  // A failing view step must leave blits at 0. In the OutputView and OutputNull rows the input
  // view is already live, so they also check that an early exit releases it.
  const Row rows[] = {{F::None, "", 1},
                      {F::InputView, "VP input view: E_INVALIDARG", 0},
                      {F::InputNull, "VP input view null", 0},
                      {F::OutputView, "VP output view: E_OUTOFMEMORY", 0},
                      {F::OutputNull, "VP output view null", 0},
                      {F::Blit, "VideoProcessorBlt: DXGI_ERROR_DEVICE_REMOVED", 1}};
  // 4 x 4 pixels of 4 bytes make the 64 bytes.
  ProcessorTexture source{4, 4, PixelFormat::Bgra, {std::vector<std::uint8_t>(64)}};
  ProcessorTexture target{4, 4, PixelFormat::NV12, {{}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    FakeProcessor fake;
    fake.fail = row.fail;
    auto done = video_processor_blit(fake, source, 0, target);
    // Checked while the result is still in scope, so the result may not keep a view alive either.
    EXPECT_EQ(fake.live_views, 0) << "both views are released";
    EXPECT_EQ(fake.blits, row.blits);
    if (*row.message == '\0') {
      EXPECT_TRUE(done);
      continue;
    }
    // Returns from the whole test on an unexpected success, before error() is read; later rows
    // then don't run.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, media::runtime::MediaErrorKind::PlatformError);
    EXPECT_EQ(done.error().platform, "windows");
    EXPECT_EQ(done.error().text, row.message);
  }
}

TEST(SwscaleVideoProcessor, ScalesASliceIntoAnNv12Target) {
  // Two slices: the second is white, the first black.
  ProcessorTexture source{8, 8, PixelFormat::Bgra, {std::vector<std::uint8_t>(256, 0), std::vector<std::uint8_t>(256, 255)}};
  ProcessorTexture target{4, 2, PixelFormat::NV12, {{}}};
  SwscaleVideoProcessor processor;
  // Slice 1 is the white one; reading slice 0 would give a luma near 16 and fail below.
  ASSERT_TRUE(video_processor_blit(processor, source, 1, target));
  // Eight luma bytes, then one chroma row of two interleaved pairs: 12 in all.
  ASSERT_EQ(target.slices[0].size(), 4u * 2 + 4u * 1);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(target.slices[0][i], 235, 1) << "white luma, limited range";
  // Black has the same chroma, so only the luma check tells the slices apart.
  for (std::size_t i = 8; i < 12; ++i) EXPECT_NEAR(target.slices[0][i], 128, 1) << "neutral chroma";

  // Indices start at zero, so 2 is the first one out of range.
  auto beyond = video_processor_blit(processor, source, 2, target);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text, "VP input view: array slice 2 is beyond the source's 2 slices");
  ProcessorTexture empty{0, 0, PixelFormat::NV12, {}};
  // Slice 0 is valid, so the input view succeeds and the error comes from the output step.
  auto no_target = video_processor_blit(processor, source, 0, empty);
  ASSERT_FALSE(no_target);
  EXPECT_EQ(no_target.error().text, "VP output view: the target of 0x0 has no picture");
}

}  // namespace
}  // namespace vorla_framework::video::processor
