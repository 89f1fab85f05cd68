/*
 * Runs the theme plugin in a headless app to check how a theme's JPEG pattern becomes a drawable
 * resource, then calls skin_sheet_image directly to check which painted sheets are reused. The
 * fixture owns the app and its runner; a test replaces the Theme resource, runs one update and
 * reads back what the plugin left in the world. Images stay in the store once added, so a count
 * that grows means a decode or a paint took place, and a steady count means a kept picture was
 * found.
 */
#include "vorla_framework/widgets/theme/plugin.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdlib>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::widgets::theme {
namespace {

using ecs::std_plugins::Assets;
using ecs::std_plugins::Image;

// A small one-channel JPEG, as the start preset's pattern is.
std::vector<uint8_t> grey_jpeg(uint32_t w, uint32_t h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager goes in before jpeg_create_compress, because libjpeg reports failures of
  // that call through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer and may replace it as it grows, so mem and size are final only
  // after jpeg_finish_compress.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  // Reads in_color_space to choose the file's own colour space, so the input fields above must be
  // set first.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(w);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (c.next_scanline < h) {
    // A diagonal ramp that wraps at a byte: x + row = 15 gives 240, and 16 gives 256, stored as 0.
    for (uint32_t x = 0; x < w; ++x) row[x] = uint8_t((x + c.next_scanline) * 16);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // Copied out before the free below: the memory destination leaves its buffer to the caller, and
  // jpeg_destroy_compress does not release it.
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

class ThemeApp : public ::testing::Test {
 protected:
  ThemeApp() {
    app.init_resource<Assets<Image>>();
    app.add_plugins(ThemePlugin{});
    // Building a runner finishes the plugins, so it waits in an optional until they have been
    // added.
    runner.emplace(app);
  }
  ecs::World& w() { return app.world(); }
  // Images added to the store so far (nothing here frees them).
  size_t images() { return w().resource<Assets<Image>>().len(); }
  // The pattern is given as a view, so the bytes must outlive whatever keeps it; the tests hold
  // them in static storage.
  Theme with_pattern(std::span<const uint8_t> bytes, float opacity) {
    Theme t;
    t.surface_pattern = {SurfacePattern::Kind::Jpeg, opacity, 76.8f, 38.4f, bytes};
    return t;
  }
  ecs::App app;
  std::optional<ecs::ManualRunner> runner;
};

TEST_F(ThemeApp, DecodesEachNewPatternOnce) {
  static const std::vector<uint8_t> jpeg = grey_jpeg(16, 8);
  runner->update();
  // The first update records a pattern even for the default theme, so "no pattern" is a stored
  // state and differs from "not looked at yet".
  ASSERT_TRUE(w().resource<LoadedPattern>().pattern);
  EXPECT_EQ(w().resource<LoadedPattern>().pattern->kind, SurfacePattern::Kind::None);
  EXPECT_FALSE(w().contains_resource<ThemeSurfacePattern>());

  w().insert_resource(with_pattern(jpeg, 0.08f));
  runner->update();
  ASSERT_TRUE(w().contains_resource<ThemeSurfacePattern>());
  const ThemeSurfacePattern& sp = w().resource<ThemeSurfacePattern>();
  EXPECT_EQ(sp.mode, 1u);
  // The last two values are half of the first two: 76.8 / 2 = 38.4 and 38.4 / 2 = 19.2.
  EXPECT_EQ(sp.size, (std::array<float, 4>{76.8f, 38.4f, 38.4f, 19.2f}));
  EXPECT_EQ(sp.tint, (std::array<float, 4>{1, 1, 1, 0.08f}));
  EXPECT_EQ(images(), 1u);

  w().insert_resource(with_pattern(jpeg, 0.08f));  // the same preset again
  runner->update();
  EXPECT_EQ(images(), 1u);

  w().insert_resource(with_pattern(jpeg, 0.2f));  // same bytes, other opacity: the kept picture
  runner->update();
  EXPECT_EQ(images(), 1u);
  // The opacity lives in the tint's alpha, so it changes without touching the picture.
  EXPECT_EQ(w().resource<ThemeSurfacePattern>().tint[3], 0.2f);
  // Kept to show later that the very same asset comes back, which the image count alone would not
  // prove.
  const auto picture = w().resource<ThemeSurfacePattern>().image.id();

  w().insert_resource(Theme{});  // back to no pattern
  runner->update();
  EXPECT_FALSE(w().contains_resource<ThemeSurfacePattern>());

  w().insert_resource(with_pattern(jpeg, 0.08f));  // and to the pattern again
  runner->update();
  ASSERT_TRUE(w().contains_resource<ThemeSurfacePattern>());
  EXPECT_EQ(images(), 1u) << "a switch back decodes nothing";
  EXPECT_EQ(w().resource<ThemeSurfacePattern>().image.id(), picture);
}

TEST_F(ThemeApp, KeepsTheMostRecentPicturesOnly) {
  // Equal content at another address counts as the same bytes.
  static const std::vector<uint8_t> a = grey_jpeg(16, 8), a_copy = a, b = grey_jpeg(8, 8), c = grey_jpeg(8, 16);
  ASSERT_EQ(DECODED_PATTERNS_KEPT, 2u);
  runner->update();
  // Shows a pattern and then goes back to none, so between calls a picture survives only in the
  // kept list. With room for two the list goes a; a, b; b, a (the copy refreshes a); a, c; c, a;
  // a, b. The result counts decodes so far, since dropped pictures still count in the store.
  const auto show = [&](const std::vector<uint8_t>& bytes) {
    w().insert_resource(with_pattern(bytes, 0.08f));
    runner->update();
    w().insert_resource(Theme{});
    runner->update();
    return images();
  };
  EXPECT_EQ(show(a), 1u);
  EXPECT_EQ(show(b), 2u);
  EXPECT_EQ(show(a_copy), 2u) << "a is kept";
  EXPECT_EQ(show(c), 3u) << "c takes the place of b, the least recent";
  EXPECT_EQ(show(a), 3u);
  EXPECT_EQ(show(b), 4u) << "b was dropped and is decoded again";
  EXPECT_LE(w().resource<LoadedPattern>().decoded.size(), DECODED_PATTERNS_KEPT);
}

TEST_F(ThemeApp, PatternThatIsNotAnImageStops) {
  static const uint8_t junk[] = {1, 2, 3, 4};
  runner->update();
  w().insert_resource(with_pattern(junk, 0.1f));
  // The failure comes out of the update that decodes the bytes, not out of the insert.
  EXPECT_ANY_THROW(runner->update());
}

TEST(ThemePluginBuild, KeepsAThemeInsertedFirst) {
  ecs::App app;
  Theme preset;
  preset.shape_radius = 20;
  app.insert_resource(preset);
  // Adding the plugin must leave an existing Theme alone; no update runs, so only the adding
  // itself is checked.
  app.add_plugins(ThemePlugin{});
  EXPECT_EQ(app.world().resource<Theme>().shape_radius, 20);
}

}  // namespace
}  // namespace vorla_framework::widgets::theme

namespace vorla_framework::widgets::theme {
namespace {

// A skin that paints 2 x 1 sheets of kind 0 and 1 (the tint's red as the
// first byte) and counts what it is asked.
struct CountingSkin : SurfaceSkin {
  // Shared so that the const sheet() can count, and so that a test can read the count after
  // handing the skin to a theme.
  std::shared_ptr<int> asked = std::make_shared<int>(0);
  SkinIdentity identity() const override { return {0x5345454E, 1}; }
  std::optional<SkinSheet> sheet(uint8_t kind, const std::optional<ThemeColor>& tint) const override {
    ++*asked;
    if (kind > 1) return std::nullopt;
    // The fraction is cut off, so a red of 1 gives 255; 7 marks a sheet painted without a tint.
    const uint8_t red = tint ? static_cast<uint8_t>(tint->r * 255) : 7;
    return SkinSheet{{red, 2, 3, 255, kind, 5, 6, 255}, 2, 1, {1, 0, 1, 0}, 1};
  }
};

TEST(SkinSheetImages, EachSheetIsPaintedOncePerSkinKindAndTint) {
  Assets<Image> images;
  SkinSheets sheets;
  Theme theme;
  EXPECT_FALSE(skin_sheet_image(sheets, images, theme, 0, std::nullopt)) << "no skin, no sheet";
  auto skin = std::make_shared<CountingSkin>();
  const std::shared_ptr<int> asked = skin->asked;
  theme.skin = ThemeSkin(skin);

  const auto plain = skin_sheet_image(sheets, images, theme, 0, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 2u);
  EXPECT_EQ(plain->height, 1u);
  EXPECT_EQ(plain->insets, (std::array<uint16_t, 4>{1, 0, 1, 0}));
  const Image* img = images.get(plain->image.id());
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width(), 2u);
  EXPECT_EQ(*img->data, (std::vector<uint8_t>{7, 2, 3, 255, 0, 5, 6, 255}));

  struct Ask {
    uint8_t kind;
    std::optional<ThemeColor> tint;
    int asked_after;  // the skin's count after the request
    size_t images_after;
    bool has_sheet;
  };
  // The rows build on each other and on the request above, which left one ask and one image. Kind
  // 2 raises the asks from 4 to 5 once and then stays there, so a missing sheet is remembered too.
  const Ask asks[] = {
      {0, std::nullopt, 1, 1, true},                       // kept
      {0, ThemeColor::srgb(1, 0, 0), 2, 2, true},          // a tint is a sheet of its own
      {0, ThemeColor::srgb(1, 0, 0), 2, 2, true},          // kept
      {0, ThemeColor::linear(1, 0, 0), 3, 3, true},        // another space, another key
      {1, std::nullopt, 4, 4, true},                       // another kind
      {2, std::nullopt, 5, 4, false},                      // none, asked once
      {2, std::nullopt, 5, 4, false},
  };
  for (const Ask& a : asks) {
    EXPECT_EQ(skin_sheet_image(sheets, images, theme, a.kind, a.tint).has_value(), a.has_sheet);
    EXPECT_EQ(*asked, a.asked_after) << int{a.kind};
    EXPECT_EQ(images.len(), a.images_after) << int{a.kind};
  }
  // A second skin object of the same identity finds the kept sheets.
  auto twin = std::make_shared<CountingSkin>();
  theme.skin = ThemeSkin(twin);
  EXPECT_EQ(skin_sheet_image(sheets, images, theme, 0, std::nullopt)->image, plain->image);
  EXPECT_EQ(*twin->asked, 0);
}

}  // namespace
}  // namespace vorla_framework::widgets::theme
