/*
 * Runs the extraction of backdrop blurs through a whole app: components are spawned or edited in
 * the main world, an update runs, and the list is read back from the render world. Both the
 * records and the change tick of their resource are checked. A tick only says something when
 * compared with one taken before the edit, with an update in between.
 */
#include "reactive_render/backdrop.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/render_app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
using rr::backdrop::ExtractedBackdropBlurs;
using rr::backdrop::ReactiveBackdropBlur;
using rr::testing::RenderApp;

struct Fixture {
  RenderApp r = rr::testing::make_render_app();
  sp::Handle<sp::Image> a, b;
  Fixture() {
    auto& images = r.main().resource<sp::Assets<sp::Image>>();
    a = images.add(sp::Image::solid(1, 1, {0, 0, 0, 255}));
    b = images.add(sp::Image::solid(1, 1, {0, 0, 0, 255}));
  }
  ReactiveBackdropBlur blur(uint32_t radius = 0x40000000) const { return {a, b, radius, 1, 0}; }
  // Takes the mutable accessor just to read the tick. The equality checks below rely on this
  // access not counting as a change itself.
  ecs::Tick marked() { return r.render().resource_mut<ExtractedBackdropBlurs>().last_changed(); }
  const std::vector<ReactiveBackdropBlur>& list() { return r.render().resource<ExtractedBackdropBlurs>().blurs; }
};

TEST(ExtractBackdropBlurs, NoRequestsNeverMarksTheList) {
  Fixture f;
  f.r.start();
  // Read before the first update, so a mark made by the very first run would also show.
  const ecs::Tick initial = f.marked();
  f.r.update();
  f.r.update();
  EXPECT_TRUE(f.list().empty());
  EXPECT_EQ(f.marked(), initial);
}

TEST(ExtractBackdropBlurs, MarksOnlyWhenTheListDiffers) {
  struct Case {
    const char* name;
    std::function<void(Fixture&, ecs::Entity)> edit;
    bool marks;
  };
  const Case cases[] = {
      {"unchanged", [](Fixture&, ecs::Entity) {}, false},
      {"same values written again", [](Fixture& f, ecs::Entity e) { f.r.main().insert(e, f.blur()); }, false},
      {"radius", [](Fixture& f, ecs::Entity e) { f.r.main().get_mut<ReactiveBackdropBlur>(e)->radius_bits += 1; },
       true},
      {"sRGB flag", [](Fixture& f, ecs::Entity e) { f.r.main().get_mut<ReactiveBackdropBlur>(e)->srgb = 0; }, true},
      {"level", [](Fixture& f, ecs::Entity e) { f.r.main().get_mut<ReactiveBackdropBlur>(e)->level = 2; }, true},
      {"strong handle replaced by a weak one to the same asset",
       [](Fixture& f, ecs::Entity e) {
         auto blur = f.r.main().get_mut<ReactiveBackdropBlur>(e);
         // The asset id stays the same and only the kind of handle differs, so comparing ids alone
         // would miss this edit.
         blur->source = sp::Handle<sp::Image>::weak(f.a.id());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const ecs::Entity e = f.r.main().spawn(f.blur());
    f.r.update();
    ASSERT_EQ(f.list().size(), 1u);
    const ecs::Tick first = f.marked();
    f.r.update();
    EXPECT_EQ(f.marked(), first) << "identical runs mark once";
    c.edit(f, e);
    f.r.update();
    EXPECT_EQ(f.marked() != first, c.marks);
    // Holds for unmarked cases too: skipping the write must not leave a stale record.
    EXPECT_EQ(f.list()[0], *f.r.main().get<ReactiveBackdropBlur>(e));
  }
}

TEST(ExtractBackdropBlurs, ListFollowsEntityOrder) {
  Fixture f;
  std::vector<ecs::Entity> entities;
  // The radius doubles as the spawn number, which lets the checks below read the order straight
  // from the records.
  for (uint32_t i = 0; i < 25; ++i) entities.push_back(f.r.main().spawn(f.blur(i)));
  f.r.update();
  ASSERT_EQ(f.list().size(), 25u);
  for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(f.list()[i].radius_bits, i);

  // Despawning the smallest id shifts every later record by one.
  const ecs::Tick before = f.marked();
  f.r.main().despawn(entities[0]);
  f.r.update();
  ASSERT_EQ(f.list().size(), 24u);
  EXPECT_EQ(f.list()[0].radius_bits, 1u);
  EXPECT_NE(f.marked(), before);
}

}  // namespace
