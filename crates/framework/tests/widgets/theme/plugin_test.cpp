#include "vorla_framework/widgets/theme/plugin.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdlib>

#include "base/testing/expect_panic.hpp"

namespace vorla_framework::widgets::theme {
namespace {

using ecs::std_plugins::Assets;
using ecs::std_plugins::Image;

// A small one-channel JPEG, as the start preset's pattern is.
std::vector<uint8_t> grey_jpeg(uint32_t w, uint32_t h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(w);
  while (c.next_scanline < h) {
    for (uint32_t x = 0; x < w; ++x) row[x] = uint8_t((x + c.next_scanline) * 16);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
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
    runner.emplace(app);
  }
  ecs::World& w() { return app.world(); }
  // Images added to the store so far (nothing here frees them).
  size_t images() { return w().resource<Assets<Image>>().len(); }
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
  ASSERT_TRUE(w().resource<LoadedPattern>().pattern);
  EXPECT_EQ(w().resource<LoadedPattern>().pattern->kind, SurfacePattern::Kind::None);
  EXPECT_FALSE(w().contains_resource<ThemeSurfacePattern>());

  w().insert_resource(with_pattern(jpeg, 0.08f));
  runner->update();
  ASSERT_TRUE(w().contains_resource<ThemeSurfacePattern>());
  const ThemeSurfacePattern& sp = w().resource<ThemeSurfacePattern>();
  EXPECT_EQ(sp.mode, 1u);
  EXPECT_EQ(sp.size, (std::array<float, 4>{76.8f, 38.4f, 38.4f, 19.2f}));
  EXPECT_EQ(sp.tint, (std::array<float, 4>{1, 1, 1, 0.08f}));
  EXPECT_EQ(images(), 1u);

  w().insert_resource(with_pattern(jpeg, 0.08f));  // the same preset again
  runner->update();
  EXPECT_EQ(images(), 1u);

  w().insert_resource(with_pattern(jpeg, 0.2f));  // same bytes, other opacity
  runner->update();
  EXPECT_EQ(images(), 2u);
  EXPECT_EQ(w().resource<ThemeSurfacePattern>().tint[3], 0.2f);

  w().insert_resource(Theme{});  // back to no pattern
  runner->update();
  EXPECT_FALSE(w().contains_resource<ThemeSurfacePattern>());
}

TEST_F(ThemeApp, PatternThatIsNotAnImageStops) {
  static const uint8_t junk[] = {1, 2, 3, 4};
  runner->update();
  w().insert_resource(with_pattern(junk, 0.1f));
  EXPECT_ANY_THROW(runner->update());
}

TEST(ThemePluginBuild, KeepsAThemeInsertedFirst) {
  ecs::App app;
  Theme preset;
  preset.shape_radius = 20;
  app.insert_resource(preset);
  app.add_plugins(ThemePlugin{});
  EXPECT_EQ(app.world().resource<Theme>().shape_radius, 20);
}

}  // namespace
}  // namespace vorla_framework::widgets::theme
