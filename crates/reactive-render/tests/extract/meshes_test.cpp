/*
 * Checks how main-world meshes become instance records in the render world. The first test calls
 * the function that folds opacity and render order into a material; the others spawn entities, run
 * the extraction and read the record on the entity's twin. They cover which inputs a record needs,
 * which ones have defaults, and that changing or removing an input reaches the record on the next
 * update while an idle scene writes nothing.
 */
#include "reactive_render/extract/meshes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../support/extract_app.hpp"

namespace reactive_render::extract {
namespace {

using namespace ecs::std_plugins;
using plan::ExtractedMeshInstance;
using plan::ReactiveAlphaMode;
using plan::ReactiveMaterial;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

ReactiveMaterial with_mode(ReactiveAlphaMode m, float depth_bias = 0) {
  ReactiveMaterial material;
  material.alpha_mode = m;
  // An alpha of 0.8 instead of 1, so that multiplying by the opacity can be told from replacing
  // the alpha with it: 0.8 * 0.5 = 0.4.
  material.base_color = {1, 1, 1, 0.8f};
  material.depth_bias = depth_bias;
  return material;
}

TEST(ExtractedMaterial, OpacityAndOrderTable) {
  struct Row {
    const char* name;
    std::optional<ReactiveMaterial> material;
    float opacity, order;
    float alpha;
    ReactiveAlphaMode mode;
    float depth_bias;
  };
  // Blending is forced just for opacities below one. At one or above the material keeps its mode,
  // and alpha is not capped: 0.8 * 1.5 gives 1.2.
  const Row rows[] = {
      {"no material: default, opaque", std::nullopt, 1, 0, 1, ReactiveAlphaMode::Opaque, 0},
      {"full opacity changes nothing", with_mode(ReactiveAlphaMode::Mask), 1, 0, 0.8f, ReactiveAlphaMode::Mask, 0},
      {"half opacity halves alpha and blends", with_mode(ReactiveAlphaMode::Opaque), 0.5f, 0, 0.4f,
       ReactiveAlphaMode::Blend, 0},
      {"blend is forced over mask", with_mode(ReactiveAlphaMode::Mask), 0.5f, 0, 0.4f, ReactiveAlphaMode::Blend, 0},
      {"blend is forced over add", with_mode(ReactiveAlphaMode::Add), 0.5f, 0, 0.4f, ReactiveAlphaMode::Blend, 0},
      {"above one scales alpha up, keeps the mode", with_mode(ReactiveAlphaMode::Opaque), 1.5f, 0, 0.8f * 1.5f,
       ReactiveAlphaMode::Opaque, 0},
      {"render order adds to the depth bias", with_mode(ReactiveAlphaMode::Opaque, 0.5f), 1, 3, 0.8f,
       ReactiveAlphaMode::Opaque, 3.5f},
      {"a negative order", std::nullopt, 1, -2, 1, ReactiveAlphaMode::Opaque, -2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A null pointer stands for an entity without a material and selects the default one.
    const ReactiveMaterial m = extracted_material(r.material ? &*r.material : nullptr, r.opacity, r.order);
    EXPECT_EQ(m.base_color.w, r.alpha);
    EXPECT_EQ(m.alpha_mode, r.mode);
    EXPECT_EQ(m.depth_bias, r.depth_bias);
  }
  // NaN is not below one, so it does not force blending, yet it still goes into the alpha by
  // multiplication.
  const ReactiveMaterial nan = extracted_material(nullptr, NaN, 0);
  EXPECT_TRUE(std::isnan(nan.base_color.w));
  EXPECT_EQ(nan.alpha_mode, ReactiveAlphaMode::Opaque) << "a NaN opacity keeps the mode";
  EXPECT_FALSE(extracted_material(nullptr, 1, 0).lit) << "without a material a mesh is unlit";
}

struct MeshApp : testing::ExtractApp {
  // A handle made from a fixed id. No mesh asset is loaded, since the record just carries the id.
  Handle<Mesh> mesh = Handle<Mesh>::uuid(Uuid::from_u128(0, 7));
  MeshApp() { extract<&extract_meshes>(); }
  // Spawns a mesh with the components these tests rely on for a record. Visibility, material,
  // shadow and effect components are left out, so their defaults apply until a test inserts them.
  ecs::Entity spawn_mesh() {
    return spawn(Mesh3d{mesh}, GlobalTransform{Affine3{Mat3{}, Vec3{1, 2, 3}}}, plan::ReactiveRenderOrder{},
                 ComputedUiOpacity{}, clip::ComputedReactiveClips{});
  }
};

TEST(ExtractMeshes, FirstExtractionAndDefaults) {
  MeshApp app;
  const ecs::Entity e = app.spawn_mesh();
  // The same set without the computed opacity. It is a required input, not one with a default, so
  // no record may appear.
  const ecs::Entity partial = app.spawn(Mesh3d{app.mesh}, GlobalTransform{}, plan::ReactiveRenderOrder{},
                                        clip::ComputedReactiveClips{});
  app.update();
  const ExtractedMeshInstance* m = app.record<ExtractedMeshInstance>(e);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->visible) << "no view-visibility component";
  EXPECT_TRUE(m->receives_shadows);
  EXPECT_EQ(m->mesh, app.mesh.id());
  // The translation sits in the fourth column, with w = 1.
  EXPECT_EQ(m->world_from_local.cols[3], (Vec4{1, 2, 3, 1}));
  EXPECT_EQ(m->world_from_local.cols[0], (Vec4{1, 0, 0, 0}));
  EXPECT_EQ(m->clips.list_id(), app.main().get<clip::ComputedReactiveClips>(e)->list_id()) << "the list is shared";
  EXPECT_NE(app.render().get<plan::PreparedInstance>(app.twin(e)), nullptr) << "companions come with it";
  EXPECT_EQ(app.record<ExtractedMeshInstance>(partial), nullptr) << "without a computed opacity";

  // The tick of the first write. Writing the same record again would move it, even with equal
  // values.
  const ecs::Tick written = app.changed_tick<ExtractedMeshInstance>(e);
  app.update();
  EXPECT_EQ(app.changed_tick<ExtractedMeshInstance>(e), written) << "an idle scene queues nothing";
}

// Removing an optional input is seen through its removal stream.
TEST(ExtractMeshes, RemovedInputsFallBackToDefaults) {
  MeshApp app;
  const ecs::Entity e = app.spawn_mesh();
  ReactiveMaterial red;
  red.base_color = {1, 0, 0, 1};
  red.lit = true;
  // Each optional input is set to something other than its default where that can be seen, so
  // falling back later is a visible change.
  app.main().insert(e, red, ViewVisibility{false}, NotShadowReceiver{}, plan::ReactiveShaderEffect{},
                    plan::ReactiveLightmap{});
  app.update();
  const ExtractedMeshInstance* m = app.record<ExtractedMeshInstance>(e);
  EXPECT_TRUE(m->material.lit);
  EXPECT_FALSE(m->visible);
  EXPECT_FALSE(m->receives_shadows);
  EXPECT_TRUE(m->lightmap);

  // A removed component can no longer be found as a changed one, so an extraction that looked at
  // changes alone would keep the old values.
  app.main().remove<ReactiveMaterial>(e);
  app.main().remove<ViewVisibility>(e);
  app.main().remove<NotShadowReceiver>(e);
  app.main().remove<plan::ReactiveShaderEffect>(e);
  app.main().remove<plan::ReactiveLightmap>(e);
  app.update();
  // The record is looked up again, because the update may have replaced or moved it and the old
  // pointer must not be relied on.
  m = app.record<ExtractedMeshInstance>(e);
  EXPECT_FALSE(m->material.lit);
  EXPECT_EQ(m->material.base_color, (Vec4{1, 1, 1, 1}));
  EXPECT_TRUE(m->visible);
  EXPECT_TRUE(m->receives_shadows);
  EXPECT_FALSE(m->lightmap);
  EXPECT_EQ(m->shader_effect, plan::ReactiveShaderEffect{});
}

TEST(ExtractMeshes, OpacityAndOrderChangesReExtract) {
  MeshApp app;
  const ecs::Entity e = app.spawn_mesh();
  app.update();
  // Alpha becomes 1 * 0.5, which also switches the default opaque material to blending, and the
  // order of 3 is added to a depth bias of 0.
  app.main().insert(e, ComputedUiOpacity{0.5f}, plan::ReactiveRenderOrder{3});
  app.update();
  const ExtractedMeshInstance* m = app.record<ExtractedMeshInstance>(e);
  EXPECT_EQ(m->material.base_color.w, 0.5f);
  EXPECT_EQ(m->material.alpha_mode, ReactiveAlphaMode::Blend);
  EXPECT_EQ(m->material.depth_bias, 3.0f);
}

TEST(ExtractMeshes, TextureSetsCopyImageIds) {
  MeshApp app;
  const Handle<Image> a = Handle<Image>::uuid(Uuid::from_u128(1, 1));
  const Handle<Image> b = Handle<Image>::uuid(Uuid::from_u128(1, 2));
  const ecs::Entity e = app.spawn_mesh();
  // The handles are given in different orders and with a gap, so a slot that was swapped, or
  // closed up over the empty one, would show.
  app.main().insert(e, plan::ReactiveTransmissionTextures{a, std::nullopt, b}, plan::ReactiveSpecularTextures{b, a});
  // The texture sets do not need a mesh.
  const ecs::Entity bare = app.spawn(plan::ReactiveSpecularTextures{a, std::nullopt});
  app.update();
  const auto* t = app.record<plan::ExtractedTransmissionTextures>(e);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->images[0], a.id());
  EXPECT_EQ(t->images[1], std::nullopt);
  EXPECT_EQ(t->images[2], b.id());
  EXPECT_EQ(app.record<plan::ExtractedSpecularTextures>(e)->images[1], a.id());
  // The mesh and the texture sets are extracted independently: this entity has a texture record
  // though it has no mesh.
  ASSERT_NE(app.record<plan::ExtractedSpecularTextures>(bare), nullptr);
}

}  // namespace
}  // namespace reactive_render::extract
