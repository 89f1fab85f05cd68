/*
 * Checks the helpers around media transforms: how result codes become error text, which subtypes
 * map to a pixel format, and what enumeration and activation return when something or nothing
 * matches. The error text cases depend on order, because pending error information is shared state
 * that the next reader takes. The enumeration case needs the media platform started first and the
 * HEVC software encoder registered.
 */
#include "vorla_framework/media/runtime/codec/video/platform/transforms.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::media::runtime::codec::video::platform::transforms {
namespace {

TEST(TransformSupport, ErrorTexts) {
  EXPECT_EQ(error_text(transform_error(pm::E_NOTIMPL)), "Not implemented (0x80004001)");
  // A code with no known description is shown as its bare hexadecimal value, without parentheses.
  EXPECT_EQ(error_text(transform_error(pm::hr(0x80001234))), "0x80001234");
  // The trailing space, line break and tab must be trimmed before the code is appended, and this
  // text takes the place of the generic one for E_FAIL.
  pm::set_error_info("x264: encoding failed \r\n\t ");
  EXPECT_EQ(encoder_error("ProcessInput", pm::E_FAIL), MediaError::encoder("ProcessInput: x264: encoding failed (0x80004005)"));
  // The information is consumed by the first reader.
  EXPECT_EQ(decoder_error("ProcessOutput", pm::E_FAIL),
            MediaError::decoder("ProcessOutput: Unspecified error (0x80004005)"));
}

TEST(TransformSupport, SubtypePixelFormats) {
  using input::PixelFormat;
  EXPECT_EQ(subtype_pixel_format(pm::VIDEO_FORMAT_I420), PixelFormat::I420);
  EXPECT_EQ(subtype_pixel_format(pm::VIDEO_FORMAT_IYUV), PixelFormat::I420);
  EXPECT_EQ(subtype_pixel_format(pm::VIDEO_FORMAT_NV12), PixelFormat::NV12);
  EXPECT_EQ(subtype_pixel_format(pm::VIDEO_FORMAT_ARGB32), PixelFormat::Bgra);
  EXPECT_EQ(subtype_pixel_format(pm::VIDEO_FORMAT_RGB24), PixelFormat::Rgb);
  EXPECT_FALSE(subtype_pixel_format(pm::VIDEO_FORMAT_RGB32));
  EXPECT_FALSE(subtype_pixel_format(pm::VIDEO_FORMAT_YUY2));
  pm::Guid odd = pm::VIDEO_FORMAT_NV12;
  // The leading GUID fields still equal those of NV12, so a comparison of them alone would wrongly
  // match.
  odd.data4[7] ^= 1;  // not of the base form
  EXPECT_FALSE(subtype_pixel_format(odd));
}

TEST(TransformSupport, EnumerationResults) {
  ASSERT_TRUE(startup_media());
  const pm::RegisterTypeInfo hevc{pm::MEDIATYPE_VIDEO, pm::VIDEO_FORMAT_HEVC};
  const auto hw = enum_transforms(pm::CATEGORY_VIDEO_ENCODER, nullptr, &hevc, 0x44);
  ASSERT_TRUE(hw);
  // Finding nothing is a success with an empty list here, while activate_first_transform below
  // turns the same situation into an error.
  EXPECT_TRUE(hw->empty());
  const auto by_adapter = enum_adapter_transforms(pm::CATEGORY_VIDEO_ENCODER, nullptr, &hevc, 0x44, 7);
  ASSERT_TRUE(by_adapter);
  EXPECT_TRUE(by_adapter->empty());
  const auto none = activate_first_transform(pm::CATEGORY_VIDEO_ENCODER, nullptr, &hevc, 0x44);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), MediaError::encoder("no matching transform found"));
  const auto sw = enum_transforms(pm::CATEGORY_VIDEO_ENCODER, nullptr, &hevc, 0x41);
  ASSERT_TRUE(sw);
  // Asserted rather than expected, since the next line indexes the first element.
  ASSERT_EQ(sw->size(), 1u);
  EXPECT_EQ((*sw)[0].name, "x265 HEVC encoder");
  std::string name;
  ASSERT_TRUE(activate_first_transform(pm::CATEGORY_VIDEO_ENCODER, nullptr, &hevc, 0x41, &name));
  EXPECT_EQ(name, "x265 HEVC encoder");
  shutdown_transform(*(*sw)[0].transform);  // never fails, even before streaming
  (void)pm::shutdown();
}

}  // namespace
}  // namespace vorla_framework::media::runtime::codec::video::platform::transforms
