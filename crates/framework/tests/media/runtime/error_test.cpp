#include "vorla_framework/media/runtime/error.hpp"

#include <gtest/gtest.h>

#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime {
namespace {

TEST(MediaError, DisplayAndDebugForms) {
  struct Case {
    MediaError error;
    const char* display;
    const char* debug_form;
  };
  const Case cases[] = {
      {MediaError::encoder("MFStartup failed: x"), "Encoder error: MFStartup failed: x", "EncoderError(\"MFStartup failed: x\")"},
      {MediaError::unsupported_codec("opus: unsupported sample rate 44100"), "Unsupported codec: opus: unsupported sample rate 44100",
       "UnsupportedCodec { codec: \"opus: unsupported sample rate 44100\" }"},
      {MediaError::capture("Already capturing"), "Screen capture error: Already capturing", "CaptureError(\"Already capturing\")"},
      {MediaError::platform_error("windows", "a \"b\""), "Platform error (windows): a \"b\"",
       "PlatformError { platform: \"windows\", message: \"a \\\"b\\\"\" }"},
      {MediaError::buffer_too_small(4, 2), "Buffer too small: needed 4, got 2", "BufferTooSmall { needed: 4, got: 2 }"},
      {MediaError::display_not_found(7), "Display not found: 7", "DisplayNotFound { id: 7 }"},
      {MediaError::device_not_found("default"), "Device not found: default", "DeviceNotFound { name: \"default\" }"},
      {MediaError::of_kind(MediaErrorKind::PermissionDenied), "Permission denied for capture", "PermissionDenied"},
      {MediaError::of_kind(MediaErrorKind::NotSupported), "Feature not supported on this platform", "NotSupported"},
      {MediaError::of_kind(MediaErrorKind::EndOfStream), "End of stream", "EndOfStream"},
      {MediaError::encoder(""), "Encoder error: ", "EncoderError(\"\")"},
      {MediaError::capture_timeout("t"), "Capture timed out: t", "CaptureTimeout(\"t\")"},
      {MediaError::platform_error("dxgi", "lost"), "Platform error (dxgi): lost",
       "PlatformError { platform: \"dxgi\", message: \"lost\" }"},
      {MediaError::buffer_too_small(4096, 1024), "Buffer too small: needed 4096, got 1024",
       "BufferTooSmall { needed: 4096, got: 1024 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(debug(c.error), c.debug_form);
  }
}

TEST(VideoFrame, CopiesSharePlanesAndOutliveEachOther) {
  input::VideoFrame a;
  a.width = 2;
  a.height = 1;
  a.data = input::cpu_frame_data({{1, 2, 3, 4, 5, 6, 7, 8}}, {8});
  auto b = std::make_unique<input::VideoFrame>(a);
  EXPECT_EQ(a.plane(0).data(), b->plane(0).data());
  b.reset();
  ASSERT_EQ(a.plane(0).size(), 8u);
  EXPECT_EQ(a.plane(0)[7], 8);
  EXPECT_EQ(a.stride(0, 99), 8u);
  EXPECT_EQ(a.stride(1, 99), 99u);
  EXPECT_TRUE(a.plane(3).empty());
}

}  // namespace
}  // namespace vorla_framework::media::runtime
