/*
 * Checks how extracted mesh instances become four prepared records (draw, properties, lit and
 * surface), and how those records are packed for the GPU. Preparation visits changed instances,
 * compares each record with its stored value, and raises the revision and lists the entity only
 * where something differs. Transparent sorting, transmission entries and texture sets are kept in
 * shared resources that must also lose an entity when it no longer qualifies. The packing tests
 * call the pack functions directly, without a world.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "../support/plan_world.hpp"
#include "base/testing/expect_panic.hpp"
#include "reactive_render/plan/instance_pack.hpp"

namespace reactive_render::plan {
namespace {

using ecs::std_plugins::AssetIndex;
using testing::PlanWorld;

// A weak handle is enough because the tests compare ids and never load an image.
ImageHandle image(uint32_t index) { return ImageHandle::weak(AssetIndex{index, 1}); }

struct InstanceWorld : PlanWorld {
  InstanceWorld() { systems<&prepare_instances>(); }
  ecs::Entity spawn(ExtractedMeshInstance x) { return w.spawn(std::move(x)); }
  uint64_t generation(const EntityChangeSet& s) { return s.generation; }
  template <class Set>
  uint64_t gen() {
    return res<Set>().generation;
  }
  // Revisions of the four records.
  std::array<uint64_t, 4> revisions(ecs::Entity e) {
    // The order is draw, properties, lit, surface; the expected arrays below depend on it.
    return {get<PreparedInstance>(e).revision, get<PreparedInstanceProperties>(e).revision,
            get<PreparedLitInstanceProperties>(e).revision, get<PreparedSurfaceInstanceProperties>(e).revision};
  }
};

// Starts out in the transparent sort, so a case can show an edit taking the instance out of it.
ExtractedMeshInstance blended() {
  ExtractedMeshInstance x;
  x.material.alpha_mode = ReactiveAlphaMode::Blend;
  return x;
}

TEST(PrepareInstances, FirstVisitWritesAllFourAndRepeatsWriteNothing) {
  InstanceWorld iw;
  const ecs::Entity a = iw.spawn(ExtractedMeshInstance{});
  const ecs::Entity b = iw.spawn(ExtractedMeshInstance{});
  iw.run();
  EXPECT_EQ(iw.revisions(a), (std::array<uint64_t, 4>{1, 1, 1, 1}));
  for (auto gen : {iw.gen<InstancePropertyChanges>(), iw.gen<LitInstancePropertyChanges>(),
                   iw.gen<SurfaceInstancePropertyChanges>()}) {
    // Both entities share one entry, so two new instances advance each set by one generation and
    // not by two.
    EXPECT_EQ(gen, 1u) << "one entry per change set";
  }
  EXPECT_EQ(iw.res<InstancePropertyChanges>().log.back().ids, (std::vector<ecs::Entity>{a, b}));

  const ecs::Tick sort_tick = iw.resource_tick<TransparentSortData>();
  // Asking for mutable access is enough to mark the component, so the system visits it and has to
  // find by comparison that nothing differs.
  iw.edit<ExtractedMeshInstance>(a);  // marked changed, same values
  iw.run();
  EXPECT_EQ(iw.revisions(a), (std::array<uint64_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(iw.gen<InstancePropertyChanges>(), 1u);
  EXPECT_EQ(iw.resource_tick<TransparentSortData>(), sort_tick);
  EXPECT_EQ(iw.res<ReactiveStageCounters>().get(ReactiveStageCounters::prepare_instances_runs), 2u);
  // Two visits in the first run and one in the second, since b was not marked.
  EXPECT_EQ(iw.res<ReactiveKeyedWorkCounters>().get(ReactiveKeyedWorkCounters::instances_visited), 3u);
}

TEST(PrepareInstances, EachChangeRewritesItsRecords) {
  using Edit = std::function<void(ExtractedMeshInstance&)>;
  const struct {
    const char* name;
    Edit edit;
    // A 1 means untouched since the first visit and a 2 means rewritten by the edit. A moved
    // instance gives {1, 2, 1, 1}: only its properties record changed.
    std::array<uint64_t, 4> revisions;  // draw, properties, lit, surface
    bool sorted;
  } cases[] = {
      {"moved", [](auto& x) { x.world_from_local.cols[3].x = 1; }, {1, 2, 1, 1}, true},
      {"base colour", [](auto& x) { x.material.base_color.x = 0.5f; }, {1, 2, 1, 1}, true},
      {"hidden", [](auto& x) { x.visible = false; }, {2, 1, 1, 1}, false},
      {"opaque", [](auto& x) { x.material.alpha_mode = ReactiveAlphaMode::Opaque; }, {2, 1, 1, 2}, false},
      {"alpha to coverage", [](auto& x) { x.material.alpha_mode = ReactiveAlphaMode::AlphaToCoverage; }, {2, 1, 1, 2},
       false},
      {"multiply", [](auto& x) { x.material.alpha_mode = ReactiveAlphaMode::Multiply; }, {2, 1, 1, 2}, true},
      {"roughness", [](auto& x) { x.material.perceptual_roughness = 0.2f; }, {1, 1, 2, 1}, true},
      {"uv transform", [](auto& x) { x.material.uv_transform.translation[0] = 1; }, {1, 1, 1, 2}, true},
      {"fog", [](auto& x) { x.material.fog_enabled = false; }, {1, 1, 1, 2}, true},
      {"base texture", [](auto& x) { x.material.base_color_texture = image(3); }, {2, 1, 1, 1}, true},
      {"anisotropy texture without strength", [](auto& x) { x.material.anisotropy_texture = image(3); },
       {1, 1, 1, 1}, true},
      {"NaN depth bias", [](auto& x) { x.material.depth_bias = std::numeric_limits<float>::quiet_NaN(); },
       {2, 1, 1, 1}, true},
      {"clips", [](auto& x) { x.clips = clip::ComputedReactiveClips({clip::ReactiveClipRegion{}}); }, {1, 2, 1, 1},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceWorld iw;
    const ecs::Entity e = iw.spawn(blended());
    // Brings all four revisions to 1 before the edit, so that any 2 comes from the edit.
    iw.run();
    const uint64_t props_gen = iw.gen<InstancePropertyChanges>();
    c.edit(iw.edit<ExtractedMeshInstance>(e));
    iw.run();
    EXPECT_EQ(iw.revisions(e), c.revisions);
    // The change set must advance exactly when the properties revision does, so a hidden instance,
    // whose draw record alone changes, leaves it where it was.
    EXPECT_EQ(iw.gen<InstancePropertyChanges>(), props_gen + (c.revisions[1] == 2 ? 1 : 0));
    EXPECT_EQ(iw.res<TransparentSortData>().instances.contains(e), c.sorted);
  }
}

TEST(PrepareInstances, NaNInAComparedFieldRewritesOnEveryVisit) {
  InstanceWorld iw;
  ExtractedMeshInstance x;
  x.material.metallic = std::numeric_limits<float>::quiet_NaN();
  const ecs::Entity e = iw.spawn(x);
  iw.run();
  // The mark is still needed: a NaN forces a rewrite when the instance is visited, but does not
  // cause the visit.
  iw.edit<ExtractedMeshInstance>(e);
  iw.run();
  // Metallic is part of the lit record. NaN never equals itself, so the stored and the new value
  // differ although nothing was edited.
  EXPECT_EQ(iw.get<PreparedLitInstanceProperties>(e).revision, 2u);
}

TEST(PrepareInstances, TransmissionEntryAndTextureSets) {
  InstanceWorld iw;
  ExtractedMeshInstance x;
  x.material.specular_transmission = 0.5f;
  x.material.lit = true;
  // All three transmission textures are supplied, so any that are missing later were filtered out
  // by the material's factors.
  const ecs::Entity e = iw.w.spawn(x, ExtractedTransmissionTextures{{image(1).id(), image(2).id(), image(3).id()}},
                                   ExtractedSpecularTextures{{image(4).id(), std::nullopt}});
  iw.run();
  const auto& tr = iw.res<PreparedTransmissionInstances>();
  ASSERT_TRUE(tr.entries.contains(e));
  EXPECT_EQ(tr.entries.at(e).revision, 1u);
  EXPECT_TRUE(iw.res<TransparentSortData>().instances.contains(e)) << "transmission sorts even when opaque";
  const auto& sets = iw.res<PreparedMaterialTextureSets>();
  EXPECT_EQ(sets.transmission.at(e), (std::array<std::optional<ImageId>, 3>{std::nullopt, image(2).id(),
                                                                             std::nullopt}))
      << "only the specular factor is above 0";
  EXPECT_EQ(sets.specular.at(e)[0], image(4).id());

  iw.edit<ExtractedMeshInstance>(e).material.specular_transmission = 0;
  iw.run();
  EXPECT_FALSE(tr.entries.contains(e));
  // Generation 1 listed the new entry and generation 2 lists its removal, which is how a consumer
  // learns to drop the record.
  EXPECT_EQ(tr.changes.generation, 2u) << "the removal is listed";
  EXPECT_FALSE(sets.transmission.contains(e));
  EXPECT_FALSE(iw.res<TransparentSortData>().instances.contains(e));

  iw.edit<ExtractedMeshInstance>(e).material.specular_transmission = 0.5f;
  iw.run();
  // The revision restarts at 1 because the old entry was erased and not kept aside.
  EXPECT_EQ(tr.entries.at(e).revision, 1u) << "a fresh entry";

  // The entity still carries its specular textures. With a reflectance of 0 they have no use, so
  // the whole set is dropped.
  iw.edit<ExtractedMeshInstance>(e).material.reflectance = 0;
  iw.run();
  EXPECT_FALSE(sets.specular.contains(e));
}

TEST(PrepareInstances, SurfaceEntitiesAreLeftToSurfacePreparation) {
  InstanceWorld iw;
  const ecs::Entity e = iw.w.spawn(ExtractedMeshInstance{}, ExtractedReactiveSurface{});
  iw.run();
  // A revision of 0 means the record was never written: an entity with both extracted components
  // is skipped here.
  EXPECT_EQ(iw.get<PreparedLitInstanceProperties>(e).revision, 0u);
}

TEST(InstancePacking, InstanceRecord) {
  PreparedInstanceProperties p;
  p.world_from_local.cols[3] = {1, 2, 3, 1};
  p.color = {0.5f, 0.5f, 0.5f, 1};
  p.kind = 1;
  p.shader_parameters[0] = {9, 9, 9, 9};
  p.effect_progress = 0.5f;
  p.effect_seed = 7;
  auto g = pack_instance_properties(p, 3, 2);
  // The progress, seed and parameters set above are all dropped while no variant is set, and -1
  // takes the place of the progress.
  EXPECT_EQ(g.shader_effect, (gpu::F32x4{-1, 0, 0, 0})) << "no effect";
  EXPECT_EQ(g.shader_parameters[0], (gpu::F32x4{0, 0, 0, 0}));
  EXPECT_EQ(g.metadata, (gpu::U32x4{1, 3, 2, 0}));
  EXPECT_EQ(g.world_from_local[3], (gpu::F32x4{1, 2, 3, 1}));
  EXPECT_EQ(pack_instance_properties(p, 0, 0).metadata, (gpu::U32x4{1, 0, 0, 0}));

  const struct {
    float progress, packed;
  } progress[] = {{1.7f, 1}, {-0.2f, 0}, {0.25f, 0.25f}};
  // Variant 0 is a real effect, so having no effect must be told apart from zero.
  p.effect_variant = 0;
  for (auto c : progress) {
    p.effect_progress = c.progress;
    g = pack_instance_properties(p, 0, 0);
    // Progress is clamped to the range 0 to 1 and the seed 7 is passed on as a float.
    EXPECT_EQ(g.shader_effect, (gpu::F32x4{c.packed, 1, 7, 0})) << c.progress;
    EXPECT_EQ(g.shader_parameters[0], (gpu::F32x4{9, 9, 9, 9}));
  }
  p.effect_progress = std::numeric_limits<float>::quiet_NaN();
  // The clamp lets NaN through; it does not turn it into 0 or 1.
  EXPECT_TRUE(std::isnan(pack_instance_properties(p, 0, 0).shader_effect[0]));

  // 2^32 is one more than a 32-bit index can hold and would wrap to 0 if it were cut down, so
  // packing panics instead.
  QUON_EXPECT_PANIC(pack_instance_properties(p, uint64_t{1} << 32, 0), "clip allocation exceeds the GPU index limit");
  QUON_EXPECT_PANIC(pack_instance_properties(p, 0, uint64_t{1} << 32), "clip stack exceeds the GPU index limit");
}

TEST(InstancePacking, LitSurfaceAndTransmissionRecords) {
  PreparedLitInstanceProperties lit;
  lit.emissive = {1, 2, 3, 4};
  lit.lightmap_exposure = 5;
  auto l = pack_lit_instance_properties(lit);
  // The middle two values are the cosine and sine of the rotation, which are 1 and 0 for the
  // default angle.
  EXPECT_EQ(l.anisotropy, (gpu::F32x4{0, 1, 0, 0}));
  // The exposure takes the fourth place, so the emissive alpha of 4 is not packed.
  EXPECT_EQ(l.emissive, (gpu::F32x4{1, 2, 3, 5}));
  lit.anisotropy_rotation = std::numbers::pi_v<float> / 2;
  lit.anisotropy_texture_enabled = 1;
  l = pack_lit_instance_properties(lit);
  // The float nearest to a quarter turn is not exact, so its cosine is only close to 0.
  EXPECT_NEAR(l.anisotropy[1], 0, 1e-6);
  EXPECT_NEAR(l.anisotropy[2], 1, 1e-6);
  EXPECT_EQ(l.anisotropy[3], 1);

  PreparedSurfaceInstanceProperties s;
  s.flags = 31;
  s.uv_transform = {{1, 2, 3, 4}, {5, 6}};
  s.alpha_mode = 6;
  const auto g = pack_surface_instance_properties(s);
  EXPECT_EQ(g.parallax[3], 31.0f);
  EXPECT_EQ(g.parallax[2], 0.0f);
  // The transform is stored by columns and packed by rows: x takes 1 and 3 from the columns and 5
  // from the translation, y takes 2, 4 and 6.
  EXPECT_EQ(g.uv_transform_x, (gpu::F32x4{1, 3, 5, 0}));
  EXPECT_EQ(g.uv_transform_y, (gpu::F32x4{2, 4, 6, 0}));
  EXPECT_EQ(g.alpha_mode, 6.0f);

  PreparedTransmissionInstances::Entry t;
  t.attenuation_distance = std::numeric_limits<float>::infinity();
  // Only a finite distance turns attenuation on. Infinity means no attenuation, and NaN is treated
  // the same way below.
  EXPECT_EQ(pack_transmission_instance_properties(t).attenuation_enabled, 0.0f);
  t.attenuation_distance = 10;
  EXPECT_EQ(pack_transmission_instance_properties(t).attenuation_enabled, 1.0f);
  t.attenuation_distance = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(pack_transmission_instance_properties(t).attenuation_enabled, 0.0f);
}

}  // namespace
}  // namespace reactive_render::plan
