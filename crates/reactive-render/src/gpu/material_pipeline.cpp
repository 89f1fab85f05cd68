/*
 * Builds what material draws need on the GPU: bind group layouts, shaders, render pipelines and
 * shadow map resources. create_material_objects must run first, because its layouts and shader set
 * are used by the pipeline and bind group functions. A MaterialKey then selects entry points,
 * vertex buffers, depth state and blending, and get_material_pipeline caches the result in
 * MaterialObjects. Materials whose slots use equal samplers go through sampler_sharing_map, which
 * leads to a layout and fragment shader with fewer sampler bindings. Shadow maps start as tiny
 * placeholders so that the shadow bind group can be complete from the start.
 */
#include "reactive_render/gpu/material_pipeline.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <span>

#include "gpu/shader_compiler.hpp"
#include "quon_reactive_render_gpu_shaders.hpp"

#include "detail.hpp"

namespace reactive_render::gpu {

using detail::hash_mix;
using detail::named;

namespace {

// The linear value of each 8-bit sRGB level, worked out in double and
// rounded once to float, in the x of a std140 array element.
std::array<std::array<float, 4>, 256> srgb_decode_levels() {
  std::array<std::array<float, 4>, 256> out{};
  for (size_t k = 0; k < out.size(); ++k) {
    const double s = static_cast<double>(k) / 255.0;
    // Low levels use the linear part of the sRGB curve and the rest the power part. Level 10 is
    // about 0.0392 and is divided by 12.92, giving about 0.0030; level 11 is about 0.0431 and
    // takes the power branch.
    out[k][0] = static_cast<float>(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
  }
  return out;
}

}  // namespace

size_t MaterialKeyHash::operator()(const MaterialKey& k) const noexcept {
  size_t seed = 0;
  // The seven flags share one word, each with its own bit, so they cost one mixing step: a normal
  // map with anisotropy gives 1 | 8 = 9. A new flag needs an unused bit, or different keys collide
  // more often.
  const uint64_t maps = uint64_t(k.normal_map) | uint64_t(k.metallic_roughness_map) << 1 |
                        uint64_t(k.clearcoat_normal_map) << 2 | uint64_t(k.anisotropy) << 3 |
                        uint64_t(k.depth_map) << 4 | uint64_t(k.lightmap) << 5 |
                        uint64_t(k.specular_transmission) << 6;
  // `depth_bias` goes through uint32_t so that a negative value is not sign-extended to 64 bits. A
  // field added to the key's equality may be missing here at the cost of collisions, but a field
  // that equality ignores must not be mixed in, or equal keys could hash differently.
  for (uint64_t v : {uint64_t(k.format), uint64_t(k.sample_count), uint64_t(k.alpha_mode), uint64_t(k.depth_test),
                     uint64_t(k.cull_mode), uint64_t(k.topology), uint64_t(k.lit), maps, uint64_t(k.taps),
                     uint64_t(uint32_t(k.depth_bias)), uint64_t(k.clip_regions), uint64_t(k.view_fog),
                     uint64_t(k.planar_image), uint64_t(k.unblended)}) {
    hash_mix(seed, v);
  }
  for (uint8_t slot : k.sampler_map) hash_mix(seed, slot);
  return seed;
}

// The order matters: the uniform and view transmission layouts come first because each pipeline
// layout made below refers to them. The first failure ends the call with its error.
base::Result<MaterialObjects, std::string> create_material_objects(::gpu::Device& device,
                                                                   ::gpu::TextureViewHandle transmission_default) {
  using ::gpu::BindingType;
  constexpr uint32_t both = ::gpu::shader_stage::VERTEX | ::gpu::shader_stage::FRAGMENT;
  constexpr uint32_t fragment = ::gpu::shader_stage::FRAGMENT;
  MaterialObjects out;
  // The sizes 112 and 256 at bindings 0 and 3 are also the ranges that create_uniform_bind_group
  // binds there. The binding numbers and sizes in both places have to change together.
  auto uniform = named(device.create_bind_group_layout(
                           {"reactive-render-uniform-layout",
                            {{0, both, BindingType::UniformBuffer, true, 112},
                             {1, both, BindingType::ReadOnlyStorageBuffer, false, 176},
                             {2, fragment, BindingType::ReadOnlyStorageBuffer, false, 96},
                             {3, fragment, BindingType::UniformBuffer, true, 256},
                             {4, fragment, BindingType::ReadOnlyStorageBuffer, false, 64},
                             {5, both, BindingType::ReadOnlyStorageBuffer, false, 64},
                             {6, fragment, BindingType::ReadOnlyStorageBuffer, false, 32},
                             {7, both, BindingType::ReadOnlyStorageBuffer, false, 96}}}),
                       "reactive-render-uniform-layout");
  if (!uniform) return base::Err{uniform.error()};
  out.uniform_layout = *uniform;
  auto transmission = named(device.create_bind_group_layout({"reactive-render-view-transmission-layout",
                                                             {{0, fragment, BindingType::SampledTexture}}}),
                            "reactive-render-view-transmission-layout");
  if (!transmission) return base::Err{transmission.error()};
  out.view_transmission_layout = *transmission;
  // An unlit texture layout and its pipeline layout between the uniforms
  // and the view transmission.
  const auto unlit_layouts = [&](const std::string& name, std::vector<::gpu::BindGroupLayoutEntry> entries,
                                 ::gpu::BindGroupLayoutHandle& texture_layout,
                                 ::gpu::PipelineLayoutHandle& pipeline_layout) -> base::Result<void, std::string> {
    // `name` goes into the middle of both labels: "-planar" gives
    // "reactive-render-unlit-planar-texture-layout".
    const std::string texture_label = "reactive-render-unlit" + name + "-texture-layout";
    auto textures = named(device.create_bind_group_layout({texture_label, std::move(entries)}), texture_label);
    if (!textures) return base::Err{textures.error()};
    texture_layout = *textures;
    const std::string pipeline_label = "reactive-render-unlit" + name + "-pipeline-layout";
    // Uniforms are group 0, the material's textures group 1 and view transmission group 2. The
    // specialized layouts keep this order and add shadows as group 3, so groups 0 and 2 have the
    // same layout in each pipeline made here.
    auto layout = named(device.create_pipeline_layout(
                            {pipeline_label, {out.uniform_layout, texture_layout, out.view_transmission_layout}}),
                        pipeline_label);
    if (!layout) return base::Err{layout.error()};
    pipeline_layout = *layout;
    return base::ok;
  };
  if (auto made = unlit_layouts("",
                                {{0, fragment, BindingType::SampledTexture},
                                 {1, fragment, BindingType::FilteringSampler}},
                                out.unlit_texture_layout, out.unlit_pipeline_layout);
      !made) {
    return base::Err{made.error()};
  }
  // A YUV picture's luma and sampler, its two chroma planes, then the
  // sRGB decode table.
  if (auto made = unlit_layouts("-planar",
                                {{0, fragment, BindingType::SampledTexture},
                                 {1, fragment, BindingType::FilteringSampler},
                                 {2, fragment, BindingType::SampledTexture},
                                 {3, fragment, BindingType::SampledTexture},
                                 {4, fragment, BindingType::UniformBuffer, false, SRGB_DECODE_TABLE_BYTES}},
                                out.planar_texture_layout, out.planar_pipeline_layout);
      !made) {
    return base::Err{made.error()};
  }
  // The table is filled once here and the buffer is not written again in this code. It is neither
  // bound in this function nor part of the uniform group; binding 4 of the planar texture layout
  // is its place.
  auto table = named(device.create_buffer({"reactive-render-srgb-decode-table", SRGB_DECODE_TABLE_BYTES,
                                           ::gpu::buffer_usage::UNIFORM | ::gpu::buffer_usage::COPY_DST}),
                     "reactive-render-srgb-decode-table");
  if (!table) return base::Err{table.error()};
  out.srgb_decode_table = *table;
  const std::array<std::array<float, 4>, 256> levels = srgb_decode_levels();
  // This writes 256 entries of four floats, 4096 bytes in all, so SRGB_DECODE_TABLE_BYTES must be
  // at least that. Only the first float of an entry carries a value, because std140 spaces array
  // elements 16 bytes apart.
  if (auto written = device.write_buffer(out.srgb_decode_table, 0, std::as_bytes(std::span(levels))); !written) {
    return base::Err{fmt::format("reactive-render-srgb-decode-table: {}", written.error().message)};
  }
  std::vector<::gpu::BindGroupLayoutEntry> slots;
  // Slot i has its texture at binding 2i and its sampler at 2i + 1, so slot 3 uses 6 and 7.
  // specialized_layout relies on the same numbering, and the shader has to declare it too.
  for (uint32_t i = 0; i < MATERIAL_SLOT_COUNT; ++i) {
    slots.push_back({2 * i, fragment, BindingType::SampledTexture});
    slots.push_back({2 * i + 1, fragment, BindingType::FilteringSampler});
  }
  ::gpu::BindGroupLayoutEntry lightmap{LIGHTMAP_BINDING, fragment, BindingType::SampledTexture};
  // The lightmap gets no sampler binding, and as an unfilterable texture it cannot be combined
  // with a filtering sampler.
  lightmap.sample_type = ::gpu::TextureSampleType::UnfilterableFloat;
  slots.push_back(lightmap);
  auto specialized = named(device.create_bind_group_layout({"reactive-render-specialized-material-texture-layout", slots}),
                           "reactive-render-specialized-material-texture-layout");
  if (!specialized) return base::Err{specialized.error()};
  out.specialized_texture_layout = *specialized;
  auto depth_array = [&](uint32_t binding, ::gpu::TextureViewDimension dimension) {
    ::gpu::BindGroupLayoutEntry e{binding, fragment, BindingType::SampledTexture};
    e.sample_type = ::gpu::TextureSampleType::Depth;
    e.view_dimension = dimension;
    return e;
  };
  ::gpu::BindGroupLayoutEntry cube{6, fragment, BindingType::SampledTexture};
  cube.view_dimension = ::gpu::TextureViewDimension::Cube;
  ::gpu::BindGroupLayoutEntry specular_cube = cube;
  // The second cube differs from the first in its binding number only.
  specular_cube.binding = 7;
  // Nine bindings that create_directional_shadow_bind_group fills in the same order. Depth
  // textures are declared with the Depth sample type so that they can be read through the
  // comparison sampler at binding 2.
  auto shadow = named(device.create_bind_group_layout(
                          {"reactive-render-directional-shadow-layout",
                           {depth_array(0, ::gpu::TextureViewDimension::D2Array),
                            {1, fragment, BindingType::ReadOnlyStorageBuffer, false, 96},
                            {2, fragment, BindingType::ComparisonSampler},
                            {3, fragment, BindingType::ReadOnlyStorageBuffer, false, 96},
                            depth_array(4, ::gpu::TextureViewDimension::D2Array),
                            depth_array(5, ::gpu::TextureViewDimension::CubeArray),
                            cube,
                            specular_cube,
                            {8, fragment, BindingType::FilteringSampler}}}),
                      "reactive-render-directional-shadow-layout");
  if (!shadow) return base::Err{shadow.error()};
  out.directional_shadow_layout = *shadow;
  auto specialized_layout =
      named(device.create_pipeline_layout({"reactive-render-specialized-material-pipeline-layout",
                                           {out.uniform_layout, out.specialized_texture_layout,
                                            out.view_transmission_layout, out.directional_shadow_layout}}),
            "reactive-render-specialized-material-pipeline-layout");
  if (!specialized_layout) return base::Err{specialized_layout.error()};
  out.specialized_pipeline_layout = *specialized_layout;
  auto shader = create_shader_module_set(device, MATERIAL_SHADER);
  if (!shader) return base::Err{shader.error()};
  out.shader = std::move(*shader);
  // A ready-made group 2 that shows `transmission_default`, for draws with no view transmission
  // texture of their own. It refers to that view, which must therefore outlive its use.
  auto group = named(device.create_bind_group({"reactive-render-view-transmission",
                                               out.view_transmission_layout,
                                               {{0, {}, {}, transmission_default}}}),
                     "reactive-render-view-transmission");
  if (!group) return base::Err{group.error()};
  out.view_transmission = *group;
  return out;
}

// The two uniform buffers are bound as fixed windows at offset 0, the storage buffers by handle
// alone. A bind group keeps referring to the buffers it was made with, so replacing any one of
// them, for example to grow it, calls for a new group.
base::Result<::gpu::BindGroupHandle, std::string> create_uniform_bind_group(::gpu::Device& device,
                                                                            const MaterialObjects& objects,
                                                                            const MaterialBuffers& b) {
  return named(device.create_bind_group({"reactive-render-uniform-bind-group",
                                         objects.uniform_layout,
                                         {{0, {b.view_uniforms, 0, 112}, {}, {}},
                                          {1, {b.instances}, {}, {}},
                                          {2, {b.lit_instances}, {}, {}},
                                          {3, {b.view_lighting, 0, 256}, {}, {}},
                                          {4, {b.local_lights}, {}, {}},
                                          {5, {b.surface_instances}, {}, {}},
                                          {6, {b.transmission_instances}, {}, {}},
                                          {7, {b.clip_regions}, {}, {}}}}),
               "reactive-render-uniform-bind-group");
}

// Modes 3 and 4 blend alike. Mode 5 multiplies: the colour becomes source * target + target * (1 -
// source alpha), so an opaque 0.5 over 0.8 gives 0.4. Any other mode, 0, 1 and 6 among them,
// returns nullopt, and the fragment then overwrites the target.
std::optional<::gpu::BlendState> alpha_mode_blend(uint8_t alpha_mode) {
  using ::gpu::BlendFactor;
  using ::gpu::BlendOperation;
  const ::gpu::BlendComponent alpha{BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha};
  switch (alpha_mode) {
    case 2: return ::gpu::BlendState::alpha_blending();
    case 3:
    case 4: return ::gpu::BlendState::premultiplied_alpha_blending();
    case 5: return ::gpu::BlendState{{BlendOperation::Add, BlendFactor::Dst, BlendFactor::OneMinusSrcAlpha}, alpha};
    default: return std::nullopt;
  }
}

namespace {

// The order is the slot order, because specialized_material_source looks names up by slot index.
// Each name plus "_sampler" must be a sampler that the shader declares.
constexpr std::array<std::string_view, MATERIAL_SLOT_COUNT> SLOT_NAMES = {
    "base_color", "normal_map", "metallic_roughness", "emissive", "occlusion",
    "clearcoat", "clearcoat_roughness", "clearcoat_normal", "anisotropy", "depth_map",
    "diffuse_transmission", "specular_transmission", "thickness", "specular", "specular_tint"};

// The defines that select a fragment entry point of the material shader.
std::vector<std::string_view> entry_defines(std::string_view entry) {
  // Unlit names must match in full. Any other name is taken as lit, and its parts are searched
  // for; "fragment_metallic_roughness" gives FRAGMENT_LIT and METALLIC_ROUGHNESS_MAP. Renaming an
  // entry point therefore changes which defines it gets.
  if (entry == "fragment_unlit") return {"FRAGMENT_UNLIT"};
  if (entry == "fragment_unlit_planar") return {"FRAGMENT_UNLIT", "PLANAR_IMAGE"};
  if (entry == "fragment_unlit_parallax") return {"FRAGMENT_UNLIT_PARALLAX"};
  std::vector<std::string_view> out = {"FRAGMENT_LIT"};
  if (entry.find("normal_mapped") != std::string_view::npos || entry.find("normal_and") != std::string_view::npos) {
    out.push_back("NORMAL_MAP");
  }
  if (entry.find("clearcoat") != std::string_view::npos) out.push_back("CLEARCOAT_NORMAL_MAP");
  if (entry.find("metallic_roughness") != std::string_view::npos) out.push_back("METALLIC_ROUGHNESS_MAP");
  return out;
}

// Vertex and fragment entry points of the key.
std::pair<const char*, const char*> entry_points(const MaterialKey& key) {
  if (!key.lit) {
    // Parallax needs tangents, so this unlit case borrows the normal-mapped vertex stage. A depth
    // map also takes precedence over a planar image.
    if (key.depth_map) return {"vertex_normal_mapped", "fragment_unlit_parallax"};
    return {"vertex_unlit", key.planar_image != 0 ? "fragment_unlit_planar" : "fragment_unlit"};
  }
  // create_material_pipeline repeats this condition to decide on the tangent buffer. If the two
  // differ, the vertex stage may ask for an attribute that no buffer supplies.
  const bool tangents = key.normal_map || key.clearcoat_normal_map || key.anisotropy || key.depth_map;
  const char* vertex = tangents ? (key.lightmap ? "vertex_normal_mapped_lightmapped" : "vertex_normal_mapped")
                                : (key.lightmap ? "vertex_lit_lightmapped" : "vertex_lit");
  // The position in the table is a bit pattern, so the order is fixed: 4 for metallic roughness, 2
  // for the normal map, 1 for the clearcoat normal map. Metallic roughness with a clearcoat normal
  // map is 4 + 1 = 5, "fragment_clearcoat_normal_mapped_metallic_roughness".
  static constexpr const char* FRAGMENTS[8] = {
      "fragment_lit",
      "fragment_clearcoat_normal_mapped",
      "fragment_normal_mapped",
      "fragment_normal_and_clearcoat_mapped",
      "fragment_metallic_roughness",
      "fragment_clearcoat_normal_mapped_metallic_roughness",
      "fragment_normal_mapped_metallic_roughness",
      "fragment_normal_and_clearcoat_mapped_metallic_roughness",
  };
  const int index = (key.metallic_roughness_map ? 4 : 0) + (key.normal_map ? 2 : 0) + (key.clearcoat_normal_map ? 1 : 0);
  return {vertex, FRAGMENTS[index]};
}

}  // namespace

// The view refers to a string literal, so it stays valid without the key.
std::string_view material_fragment_entry(const MaterialKey& key) { return entry_points(key).second; }

// Maps each slot to the lowest slot with the same sampler settings, or to itself. Settings A, B,
// A, unset, unset in the first five slots give 0, 1, 0, 3, 3. Since the search starts at 0 and
// stops at the first match, a slot that others map to maps to itself; specialized_layout needs
// this, as it keeps samplers for such slots only.
SamplerMap sampler_sharing_map(const std::array<std::optional<::gpu::SamplerDesc>, MATERIAL_SLOT_COUNT>& settings) {
  SamplerMap map = IDENTITY_SAMPLER_MAP;
  for (uint8_t i = 1; i < MATERIAL_SLOT_COUNT; ++i) {
    for (uint8_t j = 0; j < i; ++j) {
      // An unset slot shares only with another unset slot, never with one whose explicit settings
      // happen to equal the defaults.
      const bool both_default = !settings[i] && !settings[j];
      // Labels count as well: samplers that differ in nothing but their label stay separate.
      const bool equal = settings[i] && settings[j] && *settings[i] == *settings[j] &&
                         settings[i]->label == settings[j]->label;
      if (both_default || equal) {
        map[i] = j;
        break;
      }
    }
  }
  return map;
}

// Builds the fragment source for one pair of entry point and sampler map. The result starts at
// `main`, since the entry point is chosen by the defines and not by name.
std::string specialized_material_source(std::string_view fragment_entry, const SamplerMap& map) {
  const std::string_view text = shaders::material_glsl_text;
  // Defines go after the version and extension lines.
  size_t at = 0;
  // GLSL wants #version ahead of everything else, so the text is cut after its second line. The
  // shader must keep exactly its version and extension lines there; a line added above them would
  // move the defines to the wrong place.
  for (int line = 0; line < 2; ++line) at = text.find('\n', at) + 1;
  std::string out(text.substr(0, at));
  for (std::string_view define : entry_defines(fragment_entry)) out += fmt::format("#define {}\n", define);
  // Slot 0 has no earlier slot to share with, so the loop starts at 1. With map[4] = 2 it adds
  // "#define SHARED_SAMPLER_4 metallic_roughness_sampler".
  for (size_t i = 1; i < MATERIAL_SLOT_COUNT; ++i) {
    if (map[i] != i) out += fmt::format("#define SHARED_SAMPLER_{} {}_sampler\n", i, SLOT_NAMES[map[i]]);
  }
  out += text.substr(at);
  return out;
}

// Finds or makes the layouts for one sampler map. The returned pointer refers to the entry stored
// in `objects`, so it must not outlive that cache.
base::Result<SpecializedLayout*, std::string> specialized_layout(::gpu::Device& device, MaterialObjects& objects,
                                                                       const SamplerMap& map) {
  if (auto it = objects.specialized_layouts.find(map); it != objects.specialized_layouts.end()) return &it->second;
  using ::gpu::BindingType;
  constexpr uint32_t fragment = ::gpu::shader_stage::FRAGMENT;
  std::vector<::gpu::BindGroupLayoutEntry> slots;
  for (uint32_t i = 0; i < MATERIAL_SLOT_COUNT; ++i) {
    slots.push_back({2 * i, fragment, BindingType::SampledTexture});
    // A sharing slot loses its sampler binding, but the other numbers do not move: with map[4] =
    // 2, binding 9 is absent and slot 4's texture stays at 8. The SHARED_SAMPLER defines tell the
    // shader the same thing, so both must come from the same map.
    if (map[i] == i) slots.push_back({2 * i + 1, fragment, BindingType::FilteringSampler});
  }
  ::gpu::BindGroupLayoutEntry lightmap{LIGHTMAP_BINDING, fragment, BindingType::SampledTexture};
  lightmap.sample_type = ::gpu::TextureSampleType::UnfilterableFloat;
  slots.push_back(lightmap);
  SpecializedLayout made;
  auto texture = named(device.create_bind_group_layout({"reactive-render-specialized-material-texture-layout", slots}),
                       "reactive-render-specialized-material-texture-layout");
  if (!texture) return base::Err{texture.error()};
  made.texture_layout = *texture;
  auto layout = named(device.create_pipeline_layout({"reactive-render-specialized-material-pipeline-layout",
                                                     {objects.uniform_layout, made.texture_layout,
                                                      objects.view_transmission_layout,
                                                      objects.directional_shadow_layout}}),
                      "reactive-render-specialized-material-pipeline-layout");
  if (!layout) return base::Err{layout.error()};
  made.pipeline_layout = *layout;
  // The entry is stored only when both layouts exist, so a failure leaves nothing half-made in the
  // cache and a later call tries again.
  return &objects.specialized_layouts.emplace(map, std::move(made)).first->second;
}

// Builds a pipeline for `key` each time it is called; caching is left to get_material_pipeline. A
// non-null `fragment_module` replaces the fragment stage, while layout, vertex stage and fixed
// state still follow the key.
base::Result<::gpu::RenderPipelineHandle, std::string> create_material_pipeline(::gpu::Device& device,
                                                                                MaterialObjects& objects,
                                                                                const MaterialKey& key,
                                                                                ::gpu::ShaderModuleHandle fragment_module) {
  // These are the same modes for which alpha_mode_blend returns a blend state; a new blending mode
  // has to be added in both places.
  const bool blended = key.alpha_mode >= 2 && key.alpha_mode <= 5;
  const char* label = key.lit ? "reactive-render-lit" : "reactive-render-unlit";
  // Both stages get these values as specialization constants, so a change in any of them needs
  // another pipeline. For that reason the fields they come from are part of the key.
  std::vector<::gpu::ConstantEntry> constants = {{"multisampled", key.sample_count >= 2 ? 1.0 : 0.0},
                                                 {"screen_space_specular_transmission",
                                                  key.specular_transmission ? 1.0 : 0.0},
                                                 {"transmission_blur_taps", double(key.taps)},
                                                 {"clip_region_count", double(key.clip_regions)},
                                                 {"view_fog", key.view_fog ? 1.0 : 0.0}};
  const auto [vertex_entry, fragment_entry] = entry_points(key);
  ::gpu::RenderPipelineDesc desc;
  desc.label = label;
  desc.layout = key.specialized()        ? objects.specialized_pipeline_layout
                : key.planar_image != 0 ? objects.planar_pipeline_layout
                                        : objects.unlit_pipeline_layout;
  ::gpu::ProgrammableStage fragment = objects.shader.stage(fragment_entry);
  // With sharing, the common layout no longer fits, because the fragment shader must not use the
  // sampler bindings that were left out. The pipeline then takes the layout and fragment module
  // belonging to this sampler map; the vertex stage stays the common one.
  if (key.specialized() && key.sampler_map != IDENTITY_SAMPLER_MAP) {
    auto shared = specialized_layout(device, objects, key.sampler_map);
    if (!shared) return base::Err{shared.error()};
    SpecializedLayout& layout = **shared;
    desc.layout = layout.pipeline_layout;
    // Modules are kept per sampler map and, within it, per entry point, so each pair is compiled
    // once however many pipelines use it.
    auto module = layout.fragments.find(fragment_entry);
    if (fragment_module) {
      // The caller's module replaces the fragment stage; nothing to compile.
    } else if (module == layout.fragments.end()) {
      auto spirv = ::gpu::compile_glsl(specialized_material_source(fragment_entry, key.sampler_map),
                                       ::gpu::ShaderStage::Fragment, "reactive-render-specialized-material-shader");
      if (!spirv) return base::Err{"reactive-render-specialized-material-shader: " + spirv.error().message};
      auto made = named(device.create_shader_module({"reactive-render-specialized-material-shader", *spirv}),
                        "reactive-render-specialized-material-shader");
      if (!made) return base::Err{made.error()};
      module = layout.fragments.emplace(fragment_entry, *made).first;
    }
    // `module` is valid here: without a caller's module it was either found or has just been
    // emplaced.
    if (!fragment_module) fragment = {module->second, "main", {}};
  }
  if (fragment_module) fragment = {fragment_module, "main", {}};
  desc.vertex = objects.shader.stage(vertex_entry);
  desc.vertex.constants = constants;
  const bool normals = key.lit || key.depth_map;
  const bool tangents = key.normal_map || key.clearcoat_normal_map || key.anisotropy || key.depth_map;
  // There are four buffer positions in each pipeline, and unused ones stay empty, so a given
  // stream keeps its index whatever the key. Buffer 0 packs three, two and four floats at offsets
  // 0, 12 and 20, which makes the stride 12 + 8 + 16 = 36.
  desc.vertex_buffers = {{36,
                          ::gpu::VertexStepMode::Vertex,
                          {{::gpu::VertexFormat::Float32x3, 0, 0},
                           {::gpu::VertexFormat::Float32x2, 12, 1},
                           {::gpu::VertexFormat::Float32x4, 20, 2}}},
                         {},
                         {},
                         {}};
  // Normals and tangents are added under the conditions by which entry_points picks a vertex stage
  // that reads them. An unlit parallax material gets both.
  if (normals) desc.vertex_buffers[1] = {12, ::gpu::VertexStepMode::Vertex, {{::gpu::VertexFormat::Float32x3, 0, 3}}};
  if (tangents) desc.vertex_buffers[2] = {16, ::gpu::VertexStepMode::Vertex, {{::gpu::VertexFormat::Float32x4, 0, 4}}};
  // The lightmap coordinates need `lit` too, since the unlit vertex stages are chosen without
  // regard to `lightmap`.
  if (key.lit && key.lightmap) {
    desc.vertex_buffers[3] = {8, ::gpu::VertexStepMode::Vertex, {{::gpu::VertexFormat::Float32x2, 0, 5}}};
  }
  // The key's number is cast straight to the enum, so both must use the same order. The minimum
  // turns anything above 4 into 4 and keeps the cast inside the enum's range.
  const auto topology = static_cast<::gpu::PrimitiveTopology>(std::min<uint32_t>(key.topology, 4));
  desc.primitive.topology = topology;
  // Strips must name their index format in the pipeline, because the value that restarts a strip
  // depends on it. Indexed strip draws therefore have to use 32-bit indices.
  if (topology == ::gpu::PrimitiveTopology::LineStrip || topology == ::gpu::PrimitiveTopology::TriangleStrip) {
    desc.primitive.strip_index_format = ::gpu::IndexFormat::Uint32;
  }
  desc.primitive.cull_mode = static_cast<::gpu::CullMode>(std::min<uint8_t>(key.cull_mode, 2));
  ::gpu::DepthStencilState depth;
  // Blended draws are tested against depth but do not write it, so they cannot hide what is drawn
  // behind them later.
  depth.depth_write_enabled = key.depth_test && !blended;
  // A hiding picture is drawn only where no draw writes depth and inside
  // the depth range: its test would always pass, so it reads no depth.
  const bool tested = key.depth_test && !key.unblended;
  // GreaterEqual means that larger depth values are nearer, so the depth buffer has to be cleared
  // to the far value, 0, and not to 1.
  depth.depth_compare = tested ? ::gpu::CompareFunction::GreaterEqual : ::gpu::CompareFunction::Always;
  depth.bias.constant = key.depth_bias;
  desc.depth_stencil = depth;
  // Alpha to coverage is used by mode 6 alone, and only with at least two samples, as it is not
  // allowed on a single-sampled target.
  desc.multisample = {key.sample_count, key.sample_count >= 2 && key.alpha_mode == 6};
  // The constants are set this late because choosing another module above replaces the whole
  // stage, constants included. Set earlier, they would be lost for shared samplers and for the
  // caller's module.
  fragment.constants = constants;
  if (key.planar_image != 0) {
    // Each flag becomes its own 0 or 1 constant. They are added for planar images only, since
    // other fragment entry points have no use for them.
    const auto bit = [&](uint8_t b) { return (key.planar_image & b) != 0 ? 1.0 : 0.0; };
    fragment.constants.insert(fragment.constants.end(), {{"planar_interleaved", bit(planar_image::INTERLEAVED)},
                                                         {"planar_bt709", bit(planar_image::BT709)},
                                                         {"planar_full_range", bit(planar_image::FULL_RANGE)}});
  }
  // `unblended` drops the blend state but leaves the depth write as the alpha mode set it, so such
  // a draw with mode 2 overwrites colour and still writes no depth.
  const std::optional<::gpu::BlendState> blend = key.unblended ? std::nullopt : alpha_mode_blend(key.alpha_mode);
  desc.fragment = ::gpu::FragmentState{fragment, {{key.format, blend, ::gpu::color_write::ALL}}};
  return named(device.create_render_pipeline(desc), label);
}

// Serves all three kinds of shadow map, the directional one included. It makes a square depth
// texture, one view over the array for sampling, and one view per layer to render into.
base::Result<ShadowMap, std::string> create_local_shadow_map(::gpu::Device& device, const std::string& label,
                                                             uint32_t size, uint32_t layers,
                                                             ::gpu::TextureViewDimension dimension) {
  ShadowMap out;
  out.size = size;
  out.layers = layers;
  ::gpu::TextureDesc desc;
  desc.label = label;
  desc.size = {size, size, layers};
  desc.format = ::gpu::TextureFormat::Depth32Float;
  desc.usage = ::gpu::texture_usage::TEXTURE_BINDING | ::gpu::texture_usage::RENDER_ATTACHMENT;
  auto texture = named(device.create_texture(desc), label);
  if (!texture) return base::Err{texture.error()};
  out.texture = *texture;
  // The label is more than a name here: this exact text selects the directional view labels. A
  // caller that changes it gets the generic ones.
  const bool directional = label == "reactive-directional-shadow-map";
  ::gpu::TextureViewDesc sampling;
  sampling.label = directional ? "reactive-directional-shadow-array-view" : label;
  sampling.dimension = dimension;
  auto view = named(device.create_texture_view(out.texture, sampling), label);
  if (!view) return base::Err{view.error()};
  out.sampling_view = *view;
  auto layer_views = directional ? create_directional_shadow_layer_views(device, out.texture, 0, layers)
                         : create_shadow_layer_views(device, out.texture, label, 0, layers);
  if (!layer_views) return base::Err{layer_views.error()};
  out.layer_views = std::move(*layer_views);
  return out;
}

// Covers layers `first` up to but not including `end`: 2 and 5 give views of layers 2, 3 and 4, in
// that order. An empty or reversed range gives an empty list and no error.
base::Result<std::vector<::gpu::TextureViewHandle>, std::string> create_shadow_layer_views(
    ::gpu::Device& device, ::gpu::TextureHandle texture, const std::string& label, uint32_t first, uint32_t end) {
  std::vector<::gpu::TextureViewHandle> out;
  if (end <= first) return out;
  out.reserve(end - first);
  for (uint32_t layer = first; layer < end; ++layer) {
    ::gpu::TextureViewDesc one;
    one.label = label;
    one.dimension = ::gpu::TextureViewDimension::D2;
    one.base_array_layer = layer;
    one.array_layer_count = 1;
    auto view = named(device.create_texture_view(texture, one), label);
    if (!view) {
      // The views made so far are known only to this function, so on failure they are destroyed
      // here; the caller gets either all of them or none.
      for (::gpu::TextureViewHandle made : out) device.destroy_texture_view(made);
      return base::Err{view.error()};
    }
    out.push_back(*view);
  }
  return out;
}

base::Result<std::vector<::gpu::TextureViewHandle>, std::string> create_directional_shadow_layer_views(
    ::gpu::Device& device, ::gpu::TextureHandle texture, uint32_t first, uint32_t end) {
  return create_shadow_layer_views(device, texture, "reactive-directional-shadow-layer-view", first, end);
}

// Creates the smallest maps that satisfy the shadow layout, so that materials can be bound before
// any light casts a shadow. They have to be replaced by larger maps before real shadows are
// rendered.
base::Result<ShadowResources, std::string> create_shadow_placeholders(::gpu::Device& device,
                                                                      const GpuImage& environment) {
  ShadowResources out;
  auto directional =
      create_local_shadow_map(device, "reactive-directional-shadow-map", 1, 1, ::gpu::TextureViewDimension::D2Array);
  if (!directional) return base::Err{directional.error()};
  out.directional = std::move(*directional);
  // A cube array view needs a multiple of six layers, so even the placeholder has six.
  auto point = create_local_shadow_map(device, "reactive-point-shadow-map", 1, 6, ::gpu::TextureViewDimension::CubeArray);
  if (!point) return base::Err{point.error()};
  out.point = std::move(*point);
  auto spot = create_local_shadow_map(device, "reactive-spot-shadow-map", 1, 1, ::gpu::TextureViewDimension::D2Array);
  if (!spot) return base::Err{spot.error()};
  out.spot = std::move(*spot);
  ::gpu::SamplerDesc comparison;
  comparison.label = "reactive-shadow-comparison-sampler";
  comparison.mag_filter = comparison.min_filter = ::gpu::FilterMode::Linear;
  // The comparison runs the same way as the materials' depth test, larger being nearer. Turning
  // the depth direction round means changing both.
  comparison.compare = ::gpu::CompareFunction::GreaterEqual;
  auto sampler = named(device.create_sampler(comparison), "reactive-shadow-comparison-sampler");
  if (!sampler) return base::Err{sampler.error()};
  out.comparison_sampler = *sampler;
  // These two handles are borrowed from `environment` and not created here, so that image has to
  // stay alive as long as they are in use.
  out.environment_view = environment.view;
  out.environment_sampler = environment.sampler;
  return out;
}

// Without environment cubes, the placeholder view fills both the diffuse and the specular binding.
// The group holds the views it is given, so it must be made again after a shadow map, a record
// buffer or the environment is replaced.
base::Result<::gpu::BindGroupHandle, std::string> create_directional_shadow_bind_group(
    ::gpu::Device& device, const MaterialObjects& objects, const ShadowResources& shadows,
    ::gpu::BufferHandle cascades, ::gpu::BufferHandle local_shadow_lights,
    const std::optional<EnvironmentCubes>& environment) {
  const EnvironmentCubes cubes =
      environment.value_or(EnvironmentCubes{shadows.environment_view, shadows.environment_view,
                                            shadows.environment_sampler});
  return named(device.create_bind_group({"reactive-directional-shadow-bind-group",
                                         objects.directional_shadow_layout,
                                         {{0, {}, {}, shadows.directional.sampling_view},
                                          {1, {cascades}, {}, {}},
                                          {2, {}, shadows.comparison_sampler, {}},
                                          {3, {local_shadow_lights}, {}, {}},
                                          {4, {}, {}, shadows.spot.sampling_view},
                                          {5, {}, {}, shadows.point.sampling_view},
                                          {6, {}, {}, cubes.diffuse},
                                          {7, {}, {}, cubes.specular},
                                          {8, {}, cubes.sampler, {}}}}),
               "reactive-directional-shadow-bind-group");
}

// The usual way to obtain a pipeline: one is built on the first request for a key, and the stored
// handle is returned after that. A failure is not stored, so the next request for the key tries
// again.
base::Result<::gpu::RenderPipelineHandle, std::string> get_material_pipeline(::gpu::Device& device,
                                                                             MaterialObjects& objects,
                                                                             const MaterialKey& key) {
  if (auto it = objects.pipelines.find(key); it != objects.pipelines.end()) return it->second;
  auto made = create_material_pipeline(device, objects, key);
  if (!made) return made;
  objects.pipelines.emplace(key, *made);
  return *made;
}

// Builds seven alpha modes times three cull modes, 21 keys, ahead of their first use. The result
// counts only pipelines that were not cached yet, so an immediate second call with the same format
// returns 0. Keys that differ in anything else, such as the sample count, are still built on
// demand.
base::Result<uint32_t, std::string> prewarm_material_pipelines(::gpu::Device& device, MaterialObjects& objects,
                                                               ::gpu::TextureFormat format) {
  uint32_t created = 0;
  for (uint8_t alpha_mode = 0; alpha_mode <= 6; ++alpha_mode) {
    for (uint8_t cull_mode = 0; cull_mode <= 2; ++cull_mode) {
      MaterialKey key;
      key.format = format;
      key.sample_count = 1;
      key.alpha_mode = alpha_mode;
      key.depth_test = true;
      key.cull_mode = cull_mode;
      key.topology = 3;
      key.taps = 8;
      key.depth_bias = 0;
      key.sampler_map = IDENTITY_SAMPLER_MAP;
      key.clip_regions = 0;
      key.view_fog = false;
      const size_t before = objects.pipelines.size();
      auto made = get_material_pipeline(device, objects, key);
      if (!made) return base::Err{std::move(made).error()};
      // The cache grows only when get_material_pipeline had to build something, so comparing its
      // size tells a new pipeline from a cached one.
      created += objects.pipelines.size() > before ? 1 : 0;
    }
  }
  return created;
}

}  // namespace reactive_render::gpu
