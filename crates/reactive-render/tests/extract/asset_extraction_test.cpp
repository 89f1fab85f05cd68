/*
 * Checks how meshes and images are copied from the main world into the render world's stores. The
 * first tests call the conversion and the stores directly, covering mismatched attributes,
 * unusable images, and which updates count as changes. The last ones run the extraction systems in
 * an app, where a first run takes a snapshot and later runs follow asset messages. Throughout, a
 * revision belongs to one asset's content, while the change log gains an entry for a run that
 * changed something.
 */
#include "reactive_render/extract/asset_extraction.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../support/extract_app.hpp"
#include "ecs/std_plugins/asset_server.hpp"

namespace reactive_render::extract {
namespace {

using namespace ecs::std_plugins;
using plan::ExtractedImageAssets;
using plan::ExtractedMesh;
using plan::ExtractedMeshAssets;

// Serves change detection: content holding a NaN compares unequal even to an exact copy of itself.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The smallest useful mesh: three positions, with no indices and no other attribute, so whatever
// else a conversion yields is a default.
Mesh triangle() {
  Mesh m;
  m.insert_attribute(mesh_attribute::POSITION, std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  return m;
}

TEST(ExtractedMeshConversion, AttributesTable) {
  Mesh plain = triangle();
  Mesh extra_uv = triangle();
  // Four pairs for three vertices. The conversion keeps the first three, yet the expected has_uv0
  // is false because the counts differ.
  extra_uv.insert_attribute(mesh_attribute::UV_0, std::vector<std::array<float, 2>>{{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  Mesh short_tangents = triangle();
  short_tangents.insert_attribute(mesh_attribute::TANGENT, std::vector<std::array<float, 4>>{{1, 0, 0, 1}});
  Mesh full = triangle();
  full.insert_attribute(mesh_attribute::UV_1, std::vector<std::array<float, 2>>(3, {0.5f, 0.5f}));
  // Index 7 points past the three vertices and must come through unchanged, so a consumer cannot
  // assume that indices are in range.
  full.indices = Indices{std::vector<uint16_t>{2, 1, 0, 7}};
  Mesh no_positions;
  // One normal but no position: the vertex count comes from the positions, so the converted
  // normals are empty as well.
  no_positions.insert_attribute(mesh_attribute::NORMAL, std::vector<std::array<float, 3>>{{1, 0, 0}});
  no_positions.indices = Indices{std::vector<uint32_t>{5, 6}};

  struct Row {
    const char* name;
    const Mesh* mesh;
    size_t vertices;
    bool uv0, uv1, tangents;
    std::vector<uint32_t> indices;
  };
  const Row rows[] = {
      {"positions only: indices generated", &plain, 3, false, false, false, {0, 1, 2}},
      {"more uvs than positions are cut", &extra_uv, 3, false, false, false, {0, 1, 2}},
      {"fewer tangents are padded", &short_tangents, 3, false, false, false, {0, 1, 2}},
      {"16-bit indices widen, out of range kept", &full, 3, false, true, false, {2, 1, 0, 7}},
      {"no positions: no vertices, indices as given", &no_positions, 0, false, false, false, {5, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ExtractedMesh m = ExtractedMesh::from_mesh(*r.mesh);
    EXPECT_EQ(m.positions.size(), r.vertices);
    // Every attribute array has one element per vertex, whether the source supplied it or not. The
    // has flags, not the array sizes, tell real data from filler.
    for (size_t n : {m.uv0.size(), m.uv1.size(), m.colors.size(), m.normals.size(), m.tangents.size()}) {
      EXPECT_EQ(n, r.vertices);
    }
    EXPECT_EQ(m.has_uv0, r.uv0);
    EXPECT_EQ(m.has_uv1, r.uv1);
    EXPECT_EQ(m.has_tangents, r.tangents);
    EXPECT_EQ(m.indices, r.indices);
    EXPECT_EQ(m.topology, 3u);
  }
  const ExtractedMesh padded = ExtractedMesh::from_mesh(short_tangents);
  // The mesh supplied a single tangent, so the third is zero padding. Missing colours default to
  // opaque white and missing normals to +Z.
  EXPECT_EQ(padded.tangents[2], (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(padded.colors[0], (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(padded.normals[0], (std::array<float, 3>{0, 0, 1}));
  // The values survive even though has_uv0 is false for this mesh: the third pair is still the
  // source's own.
  EXPECT_EQ(ExtractedMesh::from_mesh(extra_uv).uv0[2], (std::array<float, 2>{3, 3}));
}

TEST(ExtractedMeshAssetsUpdate, OnlyRealChangesTakeARevision) {
  ExtractedMeshAssets assets;
  const AssetIndex id{1, 0};
  EXPECT_TRUE(assets.update(id, triangle()));
  EXPECT_EQ(assets.revisions.at(id), 1u);
  // The mesh is built anew for this call, so the comparison has to be by content and not by
  // object.
  EXPECT_FALSE(assets.update(id, triangle())) << "same content";
  Mesh nan = triangle();
  nan.insert_attribute(mesh_attribute::POSITION, std::vector<std::array<float, 3>>{{NaN, 0, 0}});
  EXPECT_TRUE(assets.update(id, nan));
  EXPECT_TRUE(assets.update(id, nan)) << "a NaN never equals itself";
  // The first store took 1 and the two NaN updates took 2 and 3. The equal update in between took
  // none.
  EXPECT_EQ(assets.revisions.at(id), 3u);
  EXPECT_TRUE(assets.remove(id));
  // Removal forgets the revision along with the mesh, which is why a second removal has nothing to
  // report.
  EXPECT_FALSE(assets.revisions.contains(id));
  EXPECT_FALSE(assets.remove(id));
}

// A conversion goes into the copy the last change replaced: nothing of
// that copy's attributes, lengths or indices may show in the new one.
TEST(ExtractedMeshAssetsUpdate, AKeptCopyTakesTheNextConversionWhole) {
  // Five vertices with UV_1, tangents, colours and indices give a reused copy plenty to leave
  // behind.
  Mesh full;
  full.insert_attribute(mesh_attribute::POSITION, std::vector<std::array<float, 3>>(5, {1, 2, 3}));
  full.insert_attribute(mesh_attribute::UV_1, std::vector<std::array<float, 2>>(5, {0.5f, 0.5f}));
  full.insert_attribute(mesh_attribute::TANGENT, std::vector<std::array<float, 4>>(5, {1, 0, 0, 1}));
  full.insert_attribute(mesh_attribute::COLOR, std::vector<std::array<float, 4>>(5, {0, 1, 0, 1}));
  full.indices = Indices{std::vector<uint16_t>{4, 3, 2, 1, 0, 4}};
  // Differs from full in its positions alone, which is enough to make the second step a change
  // that replaces a's first copy.
  Mesh other = full;
  other.insert_attribute(mesh_attribute::POSITION, std::vector<std::array<float, 3>>(5, {3, 2, 1}));
  const Mesh plain = triangle();  // fewer vertices, no uv1, tangents, colours or indices
  Mesh none;
  const AssetIndex a{1, 0}, b{2, 0};
  struct Step {
    AssetIndex id;
    const Mesh* mesh;
  };
  // Every change leaves the replaced copy as the spare the next step fills.
  const Step steps[] = {{a, &full}, {a, &other}, {b, &plain}, {a, &none}, {b, &full}, {a, &plain}, {b, &none}};
  // One store runs through all the steps, since the spare copy passes from one asset to another.
  // Step 1 replaces a's five-vertex copy, and step 2 then converts the three-vertex triangle for
  // b.
  ExtractedMeshAssets assets;
  for (const Step& s : steps) {
    // Encodes asset and step in one number: step 2 works on the asset with index 2 and is traced
    // as 202.
    SCOPED_TRACE(s.id.index * 100 + static_cast<uint32_t>(&s - steps));
    EXPECT_TRUE(assets.update(s.id, *s.mesh));
    // A conversion made from scratch is the reference, so any leftover length, flag or index shows
    // as a difference.
    EXPECT_EQ(assets.meshes.at(s.id), ExtractedMesh::from_mesh(*s.mesh));
  }
  // An update that finds no change must also leave both stored copies as they were, which the next
  // two checks confirm.
  EXPECT_FALSE(assets.update(b, none));
  EXPECT_EQ(assets.meshes.at(b), ExtractedMesh::from_mesh(none));
  EXPECT_EQ(assets.meshes.at(a), ExtractedMesh::from_mesh(plain));
}

// Makes a 2 by 2 image and overwrites its format without converting the pixel bytes. With several
// layers the data grows by the same factor, so six layers hold six times the bytes.
Image image_of(TextureFormat format, uint32_t layers = 1, std::optional<TextureViewDimension> view = std::nullopt) {
  Image image = Image::solid(2, 2, {1, 2, 3, 4});
  image.texture.format = format;
  image.texture.size.depth_or_array_layers = layers;
  if (view) image.view = TextureViewDescriptor{view};
  if (layers > 1) image.data->resize(image.data->size() * layers);
  return image;
}

TEST(ExtractedImageAssetsUpdate, UsabilityTable) {
  Image no_data = image_of(TextureFormat::Rgba8Unorm);
  // The descriptor stays valid and only the pixels go, so this row is refused for the missing data
  // alone.
  no_data.data.reset();
  struct Row {
    const char* name;
    Image image;
    bool stored;
    uint32_t layers;
  };
  const Row rows[] = {
      {"plain rgba8", image_of(TextureFormat::Rgba8UnormSrgb), true, 1},
      {"rgba16float", image_of(TextureFormat::Rgba16Float), true, 1},
      {"r32float is refused", image_of(TextureFormat::R32Float), false, 0},
      {"rgba32float is refused", image_of(TextureFormat::Rgba32Float), false, 0},
      {"an integer format is refused", image_of(TextureFormat::R8Uint), false, 0},
      {"a cube with six layers", image_of(TextureFormat::Rgba8Unorm, 6, TextureViewDimension::Cube), true, 6},
      {"a cube view with one layer", image_of(TextureFormat::Rgba8Unorm, 1, TextureViewDimension::Cube), false, 0},
      {"six layers without a view count as 2D", image_of(TextureFormat::Rgba8Unorm, 6), false, 0},
      {"no pixels in the main world", no_data, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ExtractedImageAssets assets;
    const AssetIndex id{0, 0};
    // False here means that nothing was stored and nothing had been held. Refusing an image that
    // replaces a held one returns true instead, as the next test shows.
    EXPECT_EQ(assets.update(id, r.image), r.stored);
    ASSERT_EQ(assets.images.contains(id), r.stored);
    if (r.stored) {
      EXPECT_EQ(assets.images.at(id).layer_count, r.layers);
      // Among the stored rows only the cube has six layers, so the layer count is enough to pick
      // the expected dimension.
      EXPECT_EQ(assets.images.at(id).view_dimension, r.layers == 6 ? 3u : 1u);
    }
  }
}

TEST(ExtractedImageAssetsUpdate, ChangesAndDrops) {
  ExtractedImageAssets assets;
  const AssetIndex id{0, 0};
  Image image = image_of(TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(assets.update(id, image));
  EXPECT_FALSE(assets.update(id, image)) << "unchanged";
  image.sampler.descriptor = SamplerDescriptor{};
  image.sampler.descriptor->min_filter = FilterMode::Linear;
  EXPECT_TRUE(assets.update(id, image)) << "a sampler change is a change";
  // The first store took 1, the unchanged update took none, and the sampler change took 2.
  EXPECT_EQ(assets.images.at(id).revision, 2u);
  image.texture.format = TextureFormat::R8Uint;
  EXPECT_TRUE(assets.update(id, image)) << "no longer usable: the copy is dropped";
  EXPECT_FALSE(assets.images.contains(id));
  // The refused update has already dropped the entry, so there is nothing left to remove.
  EXPECT_FALSE(assets.remove(id));
}

// The systems: a first-run snapshot, then messages.
TEST(ExtractAssets, SnapshotThenMessages) {
  testing::ExtractApp app;
  app.app.add_plugins(AssetPlugin{});
  app.app.add_plugins(MeshPlugin{});
  app.app.add_plugins(ImagePlugin{});
  app.extract<&extract_mesh_assets, &extract_images>();
  // Added before the first update, so the same asset is met twice in that run: in the snapshot and
  // in its added message.
  const Handle<Mesh> a = app.main().resource_mut<Assets<Mesh>>()->add(triangle());
  const Handle<Image> img = app.main().resource_mut<Assets<Image>>()->add(image_of(TextureFormat::Rgba8Unorm));
  app.update();
  // Kept as a reference and read again after later updates, so the checks below see the live store
  // and not a copy.
  const auto& meshes = app.render().resource<ExtractedMeshAssets>();
  ASSERT_EQ(meshes.changes.log.size(), 1u);
  EXPECT_EQ(meshes.changes.log[0].ids, std::vector<plan::AssetKey>{a.id().untyped()});
  EXPECT_EQ(meshes.revisions.at(a.id().untyped()), 1u) << "converted once: the added message finds it unchanged";
  const auto& images = app.render().resource<ExtractedImageAssets>();
  ASSERT_EQ(images.changes.generation, 1u);
  EXPECT_EQ(images.images.at(img.id().untyped()).revision, 1u);

  app.update();
  EXPECT_EQ(meshes.changes.generation, 1u) << "no messages: nothing appended";

  const Handle<Mesh> b = app.main().resource_mut<Assets<Mesh>>()->add(triangle());
  // Mutable access alone reports a modification. Together with the removal below, a has two
  // messages in this run but may appear only once in the logged ids.
  app.main().resource_mut<Assets<Mesh>>()->get_mut(a.id());  // modified, same content
  app.main().resource_mut<Assets<Mesh>>()->remove(a.id());
  app.update();
  ASSERT_EQ(meshes.changes.generation, 2u);
  // One entry covers the whole run and names removed and added assets alike. A reader has to look
  // in the store to tell which is which.
  EXPECT_EQ(meshes.changes.log.back().ids, (std::vector<plan::AssetKey>{a.id().untyped(), b.id().untyped()}));
  EXPECT_FALSE(meshes.meshes.contains(a.id().untyped()));
}

// Removed and then added again under one id within one run: both are
// handled, in that order, so the image ends up held.
TEST(ExtractAssets, ImageRemovedThenAddedInOneRunIsHeld) {
  testing::ExtractApp app;
  app.app.add_plugins(AssetPlugin{});
  app.app.add_plugins(ImagePlugin{});
  app.extract<&extract_images>();
  // Uses up the first-run snapshot while the store is empty, so the edits below can arrive only as
  // messages.
  app.update();
  // A fixed id lets the same key be inserted again after its removal.
  const AssetId<Image> id(Uuid::from_u128(9, 9));
  auto& store = app.main().resource<Assets<Image>>();
  store.insert(id, image_of(TextureFormat::Rgba8Unorm));
  store.remove(id);
  store.insert(id, image_of(TextureFormat::Rgba8Unorm));
  app.update();
  const auto& images = app.render().resource<ExtractedImageAssets>();
  EXPECT_TRUE(images.images.contains(id.untyped()));
  ASSERT_EQ(images.changes.log.size(), 1u);
  // Three edits to one asset within a run still log its id once.
  EXPECT_EQ(images.changes.log[0].ids, std::vector<plan::AssetKey>{id.untyped()});
  // The count carries on across the drop. Starting again at 1 would make the new image look like
  // the first one to anyone comparing revisions.
  EXPECT_EQ(images.images.at(id.untyped()).revision, 2u) << "stored, dropped, stored again";
}

}  // namespace
}  // namespace reactive_render::extract
