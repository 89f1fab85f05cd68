/*
 * Checks how window and accessibility state becomes a `MediaQuery`, and how that query turns base
 * font sizes into pixel sizes. The first tests call the condition and size functions directly on
 * hand-built values. The fixture tests run the plugin in an app: they edit windows, resources or
 * components, call `runner->update()`, then read the result, since changes are projected during an
 * update. Change ticks show whether an update really wrote the query.
 */
#include "vorla_framework/media/query/media_query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::media::query {
namespace {

using ecs::std_plugins::PrimaryWindow;
using ecs::std_plugins::Window;
using world::text::FontSizeUnit;
using world::text::TextFont;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

MediaQuery sized(float w, float h, TextScale s = {}) {
  MediaQuery q;
  q.logical_width = w;
  q.logical_height = h;
  q.text_scale = s;
  return q;
}

TEST(MediaTextSize, Conditions) {
  struct Case {
    uint32_t kind;
    float threshold, w, h;
    bool holds;
  };
  // Kind 0 needs a width strictly below the threshold, so 599 passes and 600 fails. Kind 1 needs a
  // width no greater than the height, so a square passes. Kind 2 needs a width greater than the
  // height and a height of at most the threshold: 800x400 passes, 800x401 and the square 400x400
  // fail. A 0x0 size, a NaN threshold and the unknown kind 3 never hold.
  const Case cases[] = {
      {0, 600, 599, 800, true},  {0, 600, 600, 800, false}, {0, 600, 0, 0, false},   {0, NaN, 100, 100, false},
      {1, 0, 500, 500, true},    {1, 0, 501, 500, false},   {1, 0, 0, 0, false},     {2, 400, 800, 400, true},
      {2, 400, 800, 401, false}, {2, 400, 400, 400, false}, {2, 400, 0, 0, false},   {3, 400, 100, 100, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_condition_holds(c.kind, c.threshold, c.w, c.h), c.holds)
        << c.kind << " " << c.threshold << " " << c.w << "x" << c.h;
  }
}

TEST(MediaTextSize, SizesAndScales) {
  struct Case {
    float base;
    TextScale scale;
    float expected;
  };
  // Nonlinear scaling favours small text: at 1.5, sizes 20 and 32 both gain 10, so 32 becomes 42
  // and not 48. A negative scale gives 0, while a NaN or infinite scale is ignored and leaves 14.
  // A negative or NaN base gives 0, but a positive infinite base stays infinite.
  const Case cases[] = {
      {16, TextScale::nonlinear(1.5f), 24},  {20, TextScale::nonlinear(1.5f), 30},
      {32, TextScale::nonlinear(1.5f), 42},  {14, TextScale::linear(2.0f), 28},
      {14, TextScale::linear(-1.0f), 0},     {32, TextScale::nonlinear(-3.0f), 0},
      {14, TextScale::linear(NaN), 14},      {14, TextScale::linear(Inf), 14},
      {14, TextScale::none(), 14},           {0, TextScale::linear(2.0f), 0},
      {-5, TextScale::linear(2.0f), 0},      {NaN, TextScale::linear(2.0f), 0},
      {Inf, TextScale::linear(2.0f), Inf},   {-Inf, TextScale::none(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_text_pixel_size(c.base, nullptr, sized(800, 600, c.scale)), c.expected) << c.base;
  }
  // Kind 0 at 600: 12 when the width is below 600, otherwise 18. Either one replaces the base of
  // 99, and the text scale applies after the choice, so 12 at scale 2 gives 24.
  const MediaTextSize narrow{0, 600, 12, 18};
  EXPECT_EQ(media_text_pixel_size(99, &narrow, sized(0, 0)), 18);  // 0 x 0 matches nothing
  EXPECT_EQ(media_text_pixel_size(99, &narrow, sized(500, 900)), 12);
  EXPECT_EQ(media_text_pixel_size(99, &narrow, sized(500, 900, TextScale::linear(2))), 24);
}

// Takes the real motion plugin's name, which satisfies the dependency check, and supplies just the
// resource the query reads.
struct FakeMotionPlugin : ecs::Plugin {
  void build(ecs::App& app) override { app.insert_resource(motion::ReduceMotion{}); }
  std::string name() const override { return motion::MOTION_PLUGIN_NAME; }
};

TEST(MediaQueryPlugin, RequiresTheMotionPlugin) {
  ecs::App app;
  app.add_plugins(MediaQueryPlugin{});
  // The dependency is checked in `finish()`, so adding the plugin alone does not panic.
  QUON_EXPECT_PANIC(app.finish(), "MediaQueryPlugin requires vorla_framework::motion::MotionPlugin");
}

class MediaQueryApp : public ::testing::Test {
 protected:
  MediaQueryApp() {
    app.add_plugins(FakeMotionPlugin{});
    app.add_plugins(MediaQueryPlugin{});
    runner.emplace(app);
  }
  ecs::World& w() { return app.world(); }
  // Reading the tick through the mutable handle must not mark the query changed, or the equal-tick
  // check below could not hold.
  ecs::Tick query_tick() { return w().resource_mut<MediaQuery>().last_changed(); }
  Window& window(ecs::Entity e) { return *w().get_mut<Window>(e); }

  ecs::App app;
  // Declared after `app`, so it is destroyed before the app it was built on.
  std::optional<ecs::ManualRunner> runner;
};

TEST_F(MediaQueryApp, FollowsThePrimaryWindowOnlyOnChange) {
  Window win;
  win.resolution.physical_width = 1600;
  win.resolution.physical_height = 1000;
  win.resolution.scale_factor = 2.0f;
  win.window_theme = ecs::std_plugins::WindowTheme::Dark;
  const ecs::Entity e = w().spawn(win, PrimaryWindow{});
  runner->update();
  const MediaQuery& q = w().resource<MediaQuery>();
  EXPECT_EQ(q.logical_width, 800);
  EXPECT_EQ(q.logical_height, 500);
  EXPECT_EQ(q.scale_factor, 2.0f);
  EXPECT_TRUE(q.dark);

  // A proportional scale and size change keeps the logical size: no write.
  ecs::Tick before = query_tick();
  // 3200 / 4 and 2000 / 4 still give 800x500, so the scale factor is the one value that differs.
  window(e).resolution = {3200, 2000, 4.0f, std::nullopt};
  runner->update();
  EXPECT_EQ(w().resource<MediaQuery>().scale_factor, 4.0f);
  EXPECT_NE(query_tick(), before);  // the scale factor itself changed
  before = query_tick();
  window(e).resolution = {3200, 2000, 4.0f, std::nullopt};  // same values, window marked changed
  runner->update();
  EXPECT_EQ(query_tick(), before);

  // The override wins over the system scale; a zero scale stays finite.
  window(e).resolution.scale_factor_override = 0.0f;
  // With the zero override the physical 3200 is left undivided; the system scale of 4 would have
  // given 800.
  runner->update();
  EXPECT_EQ(w().resource<MediaQuery>().logical_width, 3200);

  // A second primary window freezes the window fields; reduce motion still follows.
  w().spawn(Window{}, PrimaryWindow{});
  // With a single primary window this would bring the logical width down to 100.
  window(e).resolution = {100, 100, 1.0f, std::nullopt};
  w().resource<motion::ReduceMotion>().value = true;
  runner->update();
  EXPECT_EQ(w().resource<MediaQuery>().logical_width, 3200);
  EXPECT_TRUE(w().resource<MediaQuery>().reduce_motion);
}

TEST_F(MediaQueryApp, ProjectsTextSizesOnChangeOnly) {
  // Starts in `Em` to show that the projection replaces the unit as well as the size.
  const ecs::Entity plain = w().spawn(BaseFontSize{16}, TextFont{FontSizeUnit::Em, 1});
  const ecs::Entity narrow = w().spawn(BaseFontSize{16}, MediaTextSize{0, 600, 12, 20}, TextFont{});
  runner->update();
  EXPECT_EQ(*w().get<TextFont>(plain), (TextFont{FontSizeUnit::Pixels, 16}));
  // No window yet: the logical size is 0 x 0, so the condition fails.
  EXPECT_EQ(w().get<TextFont>(narrow)->size, 20);

  // Changing only the media size does not re-project.
  w().get_mut<MediaTextSize>(narrow)->otherwise = 30;
  runner->update();
  EXPECT_EQ(w().get<TextFont>(narrow)->size, 20);

  // A media query change re-projects everything.
  auto q = w().resource_mut<MediaQuery>();
  // The doubled sizes are 16 * 2 = 32 and 30 * 2 = 60, so the `otherwise` value edited earlier
  // takes effect only now.
  q->text_scale = TextScale::linear(2.0f);
  runner->update();
  EXPECT_EQ(w().get<TextFont>(plain)->size, 32);
  EXPECT_EQ(w().get<TextFont>(narrow)->size, 60);
}

}  // namespace
}  // namespace vorla_framework::media::query
