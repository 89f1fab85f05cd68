// Material pipeline descriptions on the recording backend: entry points,
// vertex slots, strip index format, depth, blending and alpha-to-coverage
// per key.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "gpu/recording.hpp"
#include "reactive_render/gpu/material_pipeline.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {
namespace {

// Finds the name under which the set holds this module handle, so a failed expectation prints
// entry point names instead of raw handles. The search is linear and the first match wins. A
// handle that the set does not hold gives a text with the set's label, which equals no expected
// name and shows which set was searched.
std::string entry_of(const ShaderModuleSet& set, ::gpu::ShaderModuleHandle module) {
  for (const auto& [name, handle] : set.entries) {
    if (handle == module) return name;
  }
  return "<not in " + set.label + ">";
}

// Each case starts from a default key, changes a few fields, builds a pipeline and reads back the
// description that the recording device kept. Nothing is drawn; the description itself is what the
// test compares.
TEST(MaterialPipelineTest, KeysChooseEntryPointsSlotsAndStates) {
  using ::gpu::CompareFunction;
  std::shared_ptr<::gpu::recording::RecordingDevice> device = ::gpu::recording::create_device();
  // Only the device handle is filled in and the other two are null; resource creation is expected
  // to succeed with that alone. The test keeps its own shared pointer because it reads the
  // recorded descriptions from the device later.
  auto made = create_gpu_resources(4, 4, GpuHandles{nullptr, nullptr, device}, false);
  ASSERT_TRUE(made) << made.error().message;
  MaterialObjects& objects = made->materials;

  struct Case {
    const char* name;
    // Edits a default key in place, so a row names just the fields that matter to it and the rest
    // stay at their defaults.
    std::function<void(MaterialKey&)> set;
    const char* label;
    const char* vertex;
    const char* fragment;
    // For example, 0b1011 expects layouts in slots 0, 1 and 3 and an empty slot 2, as in the row
    // with a lightmap but no normal map.
    uint32_t slots;  // bit i: vertex buffer slot i has a layout
    // Selects the expected pipeline layout: the specialized one when true, the unlit one when
    // false. In the table it is true for the lit rows and for the unlit row with a depth map.
    bool specialized;
    bool depth_write;
    CompareFunction compare;
    // No value means that the colour target must carry no blend state at all, which is different
    // from a state that happens to leave colours unchanged.
    std::optional<::gpu::BlendState> blend;
    bool alpha_to_coverage;
    std::optional<::gpu::IndexFormat> strip;
  };
  const auto premultiplied = ::gpu::BlendState::premultiplied_alpha_blending();
  const auto strip = ::gpu::IndexFormat::Uint32;
  const auto ge = CompareFunction::GreaterEqual;
  // Rows are initialised by position, so a field added to the middle of Case shifts the values of
  // every row. Slot 2 is expected wherever a depth map, normal map, clearcoat normal map or
  // anisotropy is set, and slot 3 wherever a lightmap is. Alpha mode 6 gives alpha-to-coverage at
  // 4 samples but not at 1, and the strip format is expected for topologies 2 and 4 only.
  const Case cases[] = {
      {"unlit", [](MaterialKey&) {}, "reactive-render-unlit", "vertex_unlit", "fragment_unlit", 0b0001, false, true, ge,
       std::nullopt, false, std::nullopt},
      {"unlit with a depth map", [](MaterialKey& k) { k.depth_map = true; }, "reactive-render-unlit",
       "vertex_normal_mapped", "fragment_unlit_parallax", 0b0111, true, true, ge, std::nullopt, false, std::nullopt},
      {"lit, base colour only", [](MaterialKey& k) { k.lit = true; }, "reactive-render-lit", "vertex_lit",
       "fragment_lit", 0b0011, true, true, ge, std::nullopt, false, std::nullopt},
      {"lit, lightmap", [](MaterialKey& k) { k.lit = k.lightmap = true; }, "reactive-render-lit",
       "vertex_lit_lightmapped", "fragment_lit", 0b1011, true, true, ge, std::nullopt, false, std::nullopt},
      {"lit, normal map and lightmap", [](MaterialKey& k) { k.lit = k.normal_map = k.lightmap = true; },
       "reactive-render-lit", "vertex_normal_mapped_lightmapped", "fragment_normal_mapped", 0b1111, true, true, ge,
       std::nullopt, false, std::nullopt},
      {"lit, anisotropy needs tangents only", [](MaterialKey& k) { k.lit = k.anisotropy = true; },
       "reactive-render-lit", "vertex_normal_mapped", "fragment_lit", 0b0111, true, true, ge, std::nullopt, false,
       std::nullopt},
      {"lit, clearcoat normal map", [](MaterialKey& k) { k.lit = k.clearcoat_normal_map = true; },
       "reactive-render-lit", "vertex_normal_mapped", "fragment_clearcoat_normal_mapped", 0b0111, true, true, ge,
       std::nullopt, false, std::nullopt},
      {"lit, metallic-roughness map", [](MaterialKey& k) { k.lit = k.metallic_roughness_map = true; },
       "reactive-render-lit", "vertex_lit", "fragment_metallic_roughness", 0b0011, true, true, ge, std::nullopt, false,
       std::nullopt},
      {"lit, metallic-roughness and clearcoat normal maps",
       [](MaterialKey& k) { k.lit = k.metallic_roughness_map = k.clearcoat_normal_map = true; }, "reactive-render-lit",
       "vertex_normal_mapped", "fragment_clearcoat_normal_mapped_metallic_roughness", 0b0111, true, true, ge,
       std::nullopt, false, std::nullopt},
      {"lit, all three maps",
       [](MaterialKey& k) { k.lit = k.normal_map = k.metallic_roughness_map = k.clearcoat_normal_map = true; },
       "reactive-render-lit", "vertex_normal_mapped", "fragment_normal_and_clearcoat_mapped_metallic_roughness", 0b0111,
       true, true, ge, std::nullopt, false, std::nullopt},
      {"alpha-to-coverage at 4 samples", [](MaterialKey& k) { k.alpha_mode = 6, k.sample_count = 4; },
       "reactive-render-unlit", "vertex_unlit", "fragment_unlit", 0b0001, false, true, ge, std::nullopt, true,
       std::nullopt},
      {"alpha-to-coverage code at 1 sample", [](MaterialKey& k) { k.alpha_mode = 6; }, "reactive-render-unlit",
       "vertex_unlit", "fragment_unlit", 0b0001, false, true, ge, std::nullopt, false, std::nullopt},
      {"mask at 4 samples", [](MaterialKey& k) { k.alpha_mode = 1, k.sample_count = 4; }, "reactive-render-unlit",
       "vertex_unlit", "fragment_unlit", 0b0001, false, true, ge, std::nullopt, false, std::nullopt},
      {"blend", [](MaterialKey& k) { k.alpha_mode = 2; }, "reactive-render-unlit", "vertex_unlit", "fragment_unlit",
       0b0001, false, false, ge, ::gpu::BlendState::alpha_blending(), false, std::nullopt},
      {"add uses the premultiplied state", [](MaterialKey& k) { k.alpha_mode = 4; }, "reactive-render-unlit",
       "vertex_unlit", "fragment_unlit", 0b0001, false, false, ge, premultiplied, false, std::nullopt},
      {"no depth test", [](MaterialKey& k) { k.depth_test = false; }, "reactive-render-unlit", "vertex_unlit",
       "fragment_unlit", 0b0001, false, false, CompareFunction::Always, std::nullopt, false, std::nullopt},
      {"point list", [](MaterialKey& k) { k.topology = 0; }, "reactive-render-unlit", "vertex_unlit", "fragment_unlit",
       0b0001, false, true, ge, std::nullopt, false, std::nullopt},
      {"line list", [](MaterialKey& k) { k.topology = 1; }, "reactive-render-unlit", "vertex_unlit", "fragment_unlit",
       0b0001, false, true, ge, std::nullopt, false, std::nullopt},
      {"line strip", [](MaterialKey& k) { k.topology = 2; }, "reactive-render-unlit", "vertex_unlit", "fragment_unlit",
       0b0001, false, true, ge, std::nullopt, false, strip},
      {"triangle strip", [](MaterialKey& k) { k.topology = 4; }, "reactive-render-unlit", "vertex_unlit",
       "fragment_unlit", 0b0001, false, true, ge, std::nullopt, false, strip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaterialKey key;
    c.set(key);
    auto pipeline = create_material_pipeline(*device, objects, key);
    // A failed ASSERT leaves the whole test, so later rows do not run; the EXPECT lines below let
    // the remaining checks and rows go on.
    ASSERT_TRUE(pipeline) << pipeline.error();
    const ::gpu::RenderPipelineDesc& d = device->render_pipeline_desc(*pipeline);
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(entry_of(objects.shader, d.vertex.module), c.vertex);
    // Has to hold before the fragment stage is dereferenced in the lines below.
    ASSERT_TRUE(d.fragment);
    EXPECT_EQ(entry_of(objects.shader, d.fragment->stage.module), c.fragment);
    EXPECT_EQ(d.layout, c.specialized ? objects.specialized_pipeline_layout : objects.unlit_pipeline_layout);

    // The list has four entries for every key. A slot that is not used stays as an empty layout,
    // so the slots after it keep their numbers.
    ASSERT_EQ(d.vertex_buffers.size(), 4u);
    uint32_t slots = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      // Rebuilds the mask from the slots that have attributes: slots 0, 1 and 2 give 1 + 2 + 4 =
      // 7, which is 0b0111.
      if (!d.vertex_buffers[i].attributes.empty()) slots |= 1u << i;
    }
    EXPECT_EQ(slots, c.slots);
    // Strides and locations of the slots in use.
    const uint64_t strides[4] = {36, 12, 16, 8};
    // Slot 1 starts at location 3, which leaves locations 0 to 2 to slot 0. The numbers stay fixed
    // per slot even when a lower slot is empty: in the 0b1011 case slot 3 still starts at 5.
    const uint32_t first_location[4] = {0, 3, 4, 5};
    for (uint32_t i = 0; i < 4; ++i) {
      const ::gpu::VertexBufferLayout& slot = d.vertex_buffers[i];
      // An unused slot must have stride 0, and the loop moves on because reading attributes[0] of
      // an empty list would be out of bounds.
      if (slot.attributes.empty()) {
        EXPECT_EQ(slot.array_stride, 0u) << "slot " << i;
        continue;
      }
      EXPECT_EQ(slot.array_stride, strides[i]) << "slot " << i;
      EXPECT_EQ(slot.step_mode, ::gpu::VertexStepMode::Vertex) << "slot " << i;
      EXPECT_EQ(slot.attributes[0].shader_location, first_location[i]) << "slot " << i;
    }

    // The key stores the topology as a plain number, so its codes have to match the values of the
    // enum; the cast ties the two together.
    EXPECT_EQ(d.primitive.topology, static_cast<::gpu::PrimitiveTopology>(key.topology));
    EXPECT_EQ(d.primitive.strip_index_format, c.strip);
    EXPECT_EQ(d.primitive.front_face, ::gpu::FrontFace::Ccw);
    EXPECT_FALSE(d.primitive.unclipped_depth);
    ASSERT_TRUE(d.depth_stencil);
    EXPECT_EQ(d.depth_stencil->format, ::gpu::TextureFormat::Depth32Float);
    EXPECT_EQ(d.depth_stencil->depth_write_enabled, c.depth_write);
    EXPECT_EQ(d.depth_stencil->depth_compare, c.compare);
    // Compared with the key and not with a table column, so rows that leave the sample count alone
    // check the default too.
    EXPECT_EQ(d.multisample.count, key.sample_count);
    EXPECT_EQ(d.multisample.alpha_to_coverage_enabled, c.alpha_to_coverage);
    ASSERT_EQ(d.fragment->targets.size(), 1u);
    EXPECT_EQ(d.fragment->targets[0].format, key.format);
    // Both sides are optional: two empty values are equal, and an empty one never equals a state.
    EXPECT_EQ(d.fragment->targets[0].blend, c.blend);
    EXPECT_EQ(d.fragment->targets[0].write_mask, ::gpu::color_write::ALL);

    // The override constants, the same in both stages.
    for (const ::gpu::ProgrammableStage* stage : {&d.vertex, &d.fragment->stage}) {
      ASSERT_EQ(stage->constants.size(), 5u);
      EXPECT_EQ(stage->constants[0].key, "multisampled");
      // The override is a number used as a flag: a key with 1 sample expects 0.0, and one with 4
      // samples expects 1.0.
      EXPECT_EQ(stage->constants[0].value, key.sample_count >= 2 ? 1.0 : 0.0);
    }
  }
}

// Sets several unrelated fields at once and checks that each arrives at its own place in the
// description, which the table above does not cover.
TEST(MaterialPipelineTest, KeyValuesReachTheOverridesAndTheBias) {
  std::shared_ptr<::gpu::recording::RecordingDevice> device = ::gpu::recording::create_device();
  auto made = create_gpu_resources(4, 4, GpuHandles{nullptr, nullptr, device}, false);
  ASSERT_TRUE(made) << made.error().message;
  MaterialKey key;
  key.specular_transmission = true;
  key.taps = 24;
  // A negative value also shows that the sign survives the way into the description.
  key.depth_bias = -7;
  key.cull_mode = 2;
  key.sample_count = 4;
  key.clip_regions = 2;
  key.view_fog = false;
  auto pipeline = create_material_pipeline(*device, made->materials, key);
  ASSERT_TRUE(pipeline) << pipeline.error();
  const ::gpu::RenderPipelineDesc& d = device->render_pipeline_desc(*pipeline);
  EXPECT_EQ(d.primitive.cull_mode, ::gpu::CullMode::Back);
  EXPECT_EQ(d.depth_stencil->bias.constant, -7);
  // The key's bias feeds the constant term alone; slope scale and clamp stay zero.
  EXPECT_EQ(d.depth_stencil->bias.slope_scale, 0.0f);
  EXPECT_EQ(d.depth_stencil->bias.clamp, 0.0f);
  for (const ::gpu::ProgrammableStage* stage : {&d.vertex, &d.fragment->stage}) {
    // The constants are read by index below, so this checks their number first. Their order is
    // part of what the test fixes: a new or moved constant means updating these indices.
    ASSERT_EQ(stage->constants.size(), 5u);
    // Index 0 is the multisampled flag, which is 1.0 here because the key asks for 4 samples.
    EXPECT_EQ(stage->constants[0].value, 1.0);
    EXPECT_EQ(stage->constants[1].key, "screen_space_specular_transmission");
    EXPECT_EQ(stage->constants[1].value, 1.0);
    EXPECT_EQ(stage->constants[2].key, "transmission_blur_taps");
    // Override values are floating point, so counts such as 24 taps or 2 clip regions arrive as
    // 24.0 and 2.0.
    EXPECT_EQ(stage->constants[2].value, 24.0);
    EXPECT_EQ(stage->constants[3].key, "clip_region_count");
    EXPECT_EQ(stage->constants[3].value, 2.0);
    EXPECT_EQ(stage->constants[4].key, "view_fog");
    // A flag that is off is still listed, with the value 0.0, and is not dropped from the
    // constants.
    EXPECT_EQ(stage->constants[4].value, 0.0);
  }
}

}  // namespace
}  // namespace reactive_render::gpu
