#include "gpu/types.hpp"

#include <gtest/gtest.h>

namespace gpu {
namespace {

TEST(FormatTest, SrgbPartnersPairUpBothWays) {
  struct Case {
    TextureFormat format, partner;
  } cases[] = {{TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb},
               {TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb},
               {TextureFormat::Bc7RgbaUnorm, TextureFormat::Bc7RgbaUnormSrgb},
               {TextureFormat::Rgba16Float, TextureFormat::Rgba16Float},
               {TextureFormat::Depth32Float, TextureFormat::Depth32Float}};
  for (const Case& c : cases) {
    EXPECT_EQ(srgb_partner(c.format), c.partner) << format_name(c.format);
    EXPECT_EQ(srgb_partner(c.partner), c.format) << format_name(c.partner);
  }
  EXPECT_EQ(format_name(TextureFormat::Bgra8UnormSrgb), "bgra8unorm-srgb");
  EXPECT_TRUE(format_info(TextureFormat::Bgra8UnormSrgb).srgb);
  EXPECT_EQ(format_info(TextureFormat::Bc1RgbaUnorm).block_width, 4u);
  EXPECT_TRUE(format_info(TextureFormat::Depth32Float).depth);
}

// Whether a format's texels are known to lie in [0, 1] decides whether an
// image can brighten a draw past the bloom threshold: a format left out of
// the list would keep bloom on, a float format put in it would lose bloom.
TEST(FormatTest, UnitRangeFormatsAreExactlyTheNormalisedUnsignedOnes) {
  for (auto i = static_cast<unsigned>(TextureFormat::Undefined); i <= static_cast<unsigned>(TextureFormat::Astc4x4UnormSrgb);
       ++i) {
    const auto format = static_cast<TextureFormat>(i);
    const bool unorm = format_name(format).find("unorm") != std::string_view::npos;
    EXPECT_EQ(format_info(format).unit_range, unorm) << format_name(format);
  }
}

TEST(FormatTest, SampleCountMask) {
  SampleCountMask one_and_four = 1u | 4u;
  EXPECT_TRUE(sample_count_allowed(one_and_four, 1));
  EXPECT_TRUE(sample_count_allowed(one_and_four, 4));
  for (std::uint32_t bad : {0u, 2u, 3u, 8u, 16u}) EXPECT_FALSE(sample_count_allowed(one_and_four, bad)) << bad;
}

TEST(SamplerDescTest, EqualityComparesSettingsNotLabels) {
  SamplerDesc a;
  a.label = "reactive-directional-shadow-comparison-sampler";
  a.mag_filter = a.min_filter = FilterMode::Linear;
  a.compare = CompareFunction::GreaterEqual;
  SamplerDesc b = a;
  b.label = "other";
  EXPECT_EQ(a, b);
  b.lod_max_clamp = 8.0f;
  EXPECT_NE(a, b);
  b = a;
  b.border_color = BorderColor::OpaqueWhite;
  EXPECT_NE(a, b);
  b = a;
  b.anisotropy_clamp = 4;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace gpu
