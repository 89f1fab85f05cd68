/*
 * Checks what spawning, replacing, removing and copying a ReactiveSurface does to its entity:
 * which components come with it, how its type id enters the VisibilityClass list, and that copies
 * share their images. Each test builds its own render app and works on the main world. The test
 * about replacing also starts and updates the app before it reads the change tick that it compares
 * later.
 */
#include "reactive_render/surface.hpp"

#include <gtest/gtest.h>

#include "support/render_app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
using rr::surface::ReactiveSurface;

const ecs::TypeId SURFACE = ecs::TypeId::of<ReactiveSurface>();

// Gives the class list an entry that is not the surface's; just its type id is used.
struct OtherKind {};

TEST(ReactiveSurfaceRegistration, RequiredComponentsAndClassEntry) {
  auto r = rr::testing::make_render_app();
  ecs::World& w = r.main();

  // Spawned with nothing else, so every other component read below was added because of the
  // surface.
  const ecs::Entity bare = w.spawn(ReactiveSurface{});
  EXPECT_EQ(*w.get<sp::Transform>(bare), sp::Transform{});
  EXPECT_EQ(w.get<sp::Visibility>(bare)->kind, sp::VisibilityKind::Inherited);
  EXPECT_EQ(w.get<sp::VisibilityClass>(bare)->classes, std::vector<ecs::TypeId>{SURFACE});
  EXPECT_TRUE(w.has<sp::GlobalTransform>(bare));
  EXPECT_TRUE(w.has<sp::InheritedVisibility>(bare));
  EXPECT_TRUE(w.has<sp::ViewVisibility>(bare));

  sp::Transform placed;
  placed.translation = {1, 2, 3};
  // Values supplied in the same spawn must win over the defaults that the bare entity received.
  const ecs::Entity supplied = w.spawn(ReactiveSurface{}, placed, sp::Visibility{sp::VisibilityKind::Hidden});
  EXPECT_EQ(w.get<sp::Transform>(supplied)->translation, (sp::Vec3{1, 2, 3}));
  EXPECT_EQ(w.get<sp::Visibility>(supplied)->kind, sp::VisibilityKind::Hidden);

  // An existing entry stays first; the surface is appended after it.
  const ecs::Entity listed = w.spawn(sp::VisibilityClass{{ecs::TypeId::of<OtherKind>()}});
  w.insert(listed, ReactiveSurface{});
  EXPECT_EQ(w.get<sp::VisibilityClass>(listed)->classes,
            (std::vector<ecs::TypeId>{ecs::TypeId::of<OtherKind>(), SURFACE}));
}

TEST(ReactiveSurfaceRegistration, OnlyAnAdditionTouchesTheClassList) {
  auto r = rr::testing::make_render_app();
  r.start();
  ecs::World& w = r.main();
  const ecs::Entity e = w.spawn(ReactiveSurface{});
  r.update();
  // Read after the add. The contents alone would look the same if the replace rewrote the list
  // with equal entries; an unchanged tick shows that it was not written at all.
  const ecs::Tick tick = w.get_ref<sp::VisibilityClass>(e).last_changed();

  ReactiveSurface wider;
  wider.size = {10, 20};
  w.insert(e, wider);  // a replace, not an add
  EXPECT_EQ(w.get<sp::VisibilityClass>(e)->classes, std::vector<ecs::TypeId>{SURFACE});
  EXPECT_EQ(w.get_ref<sp::VisibilityClass>(e).last_changed(), tick);

  // No remove hook: the entry outlives the surface, and a new surface adds
  // a second one.
  w.remove<ReactiveSurface>(e);
  EXPECT_EQ(w.get<sp::VisibilityClass>(e)->classes, std::vector<ecs::TypeId>{SURFACE});
  w.insert(e, ReactiveSurface{});
  EXPECT_EQ(w.get<sp::VisibilityClass>(e)->classes, (std::vector<ecs::TypeId>{SURFACE, SURFACE}));
}

TEST(ReactiveSurfaceRegistration, CopiesAreEqualAndShareImages) {
  auto r = rr::testing::make_render_app();
  auto& images = r.main().resource<sp::Assets<sp::Image>>();
  const sp::Handle<sp::Image> image = images.add(sp::Image::solid(1, 1, {1, 2, 3, 4}));
  ReactiveSurface s;
  s.fills.push_back(rr::surface::paint::ImageFill{image, {1, 1, 1, 1}});
  // A fill of another kind and a shadow make the equality check at the end cover more than the
  // image handle.
  s.fills.push_back(rr::surface::paint::Linear{{0, 0}, {1, 1}, {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}}});
  s.shadows.push_back({{0, 2}, 4, 0, {0, 0, 0, 0.5f}, 0});
  // Counted once the fill holds its handle, so the base already includes the one in `s`; the
  // spawned copy then accounts for exactly one more.
  const long refs = image.strong_ref().use_count();
  const ecs::Entity e = r.main().spawn(s);
  EXPECT_EQ(image.strong_ref().use_count(), refs + 1) << "a copy takes one more reference on its image";
  EXPECT_EQ(*r.main().get<ReactiveSurface>(e), s);
}

}  // namespace
