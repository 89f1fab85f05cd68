#include "reactive_render/gpu/material_pipeline.hpp"

#include "detail.hpp"

namespace reactive_render::gpu {

using detail::hash_mix;
using detail::named;

size_t MaterialKeyHash::operator()(const MaterialKey& k) const noexcept {
  size_t seed = 0;
  for (uint64_t v : {uint64_t(k.format), uint64_t(k.sample_count), uint64_t(k.alpha_mode), uint64_t(k.depth_test),
                     uint64_t(k.cull_mode), uint64_t(k.topology), uint64_t(k.lit), uint64_t(k.taps),
                     uint64_t(uint32_t(k.depth_bias))}) {
    hash_mix(seed, v);
  }
  return seed;
}

base::Result<MaterialObjects, std::string> create_material_objects(::gpu::Device& device,
                                                                   ::gpu::TextureViewHandle transmission_default) {
  using ::gpu::BindingType;
  constexpr uint32_t both = ::gpu::shader_stage::VERTEX | ::gpu::shader_stage::FRAGMENT;
  constexpr uint32_t fragment = ::gpu::shader_stage::FRAGMENT;
  MaterialObjects out;
  auto uniform = named(device.create_bind_group_layout(
                           {"reactive-render-uniform-layout",
                            {{0, both, BindingType::UniformBuffer, true, 112},
                             {1, both, BindingType::ReadOnlyStorageBuffer, false, 176},
                             {2, fragment, BindingType::ReadOnlyStorageBuffer, false, 96},
                             {3, fragment, BindingType::UniformBuffer, true, 256},
                             {4, fragment, BindingType::ReadOnlyStorageBuffer, false, 64},
                             {5, fragment, BindingType::ReadOnlyStorageBuffer, false, 64},
                             {6, fragment, BindingType::ReadOnlyStorageBuffer, false, 32},
                             {7, fragment, BindingType::ReadOnlyStorageBuffer, false, 96}}}),
                       "reactive-render-uniform-layout");
  if (!uniform) return base::Err{uniform.error()};
  out.uniform_layout = *uniform;
  auto unlit = named(device.create_bind_group_layout({"reactive-render-unlit-texture-layout",
                                                      {{0, fragment, BindingType::SampledTexture},
                                                       {1, fragment, BindingType::FilteringSampler}}}),
                     "reactive-render-unlit-texture-layout");
  if (!unlit) return base::Err{unlit.error()};
  out.unlit_texture_layout = *unlit;
  auto transmission = named(device.create_bind_group_layout({"reactive-render-view-transmission-layout",
                                                             {{0, fragment, BindingType::SampledTexture}}}),
                            "reactive-render-view-transmission-layout");
  if (!transmission) return base::Err{transmission.error()};
  out.view_transmission_layout = *transmission;
  auto layout = named(device.create_pipeline_layout({"reactive-render-unlit-pipeline-layout",
                                                     {out.uniform_layout, out.unlit_texture_layout,
                                                      out.view_transmission_layout}}),
                      "reactive-render-unlit-pipeline-layout");
  if (!layout) return base::Err{layout.error()};
  out.unlit_pipeline_layout = *layout;
  auto shader = create_shader_module_set(device, MATERIAL_SHADER);
  if (!shader) return base::Err{shader.error()};
  out.shader = std::move(*shader);
  auto group = named(device.create_bind_group({"reactive-render-view-transmission",
                                               out.view_transmission_layout,
                                               {{0, {}, {}, transmission_default}}}),
                     "reactive-render-view-transmission");
  if (!group) return base::Err{group.error()};
  out.view_transmission = *group;
  return out;
}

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

base::Result<::gpu::RenderPipelineHandle, std::string> create_material_pipeline(::gpu::Device& device,
                                                                                const MaterialObjects& objects,
                                                                                const MaterialKey& key) {
  const bool blended = key.alpha_mode >= 2 && key.alpha_mode <= 5;
  std::vector<::gpu::ConstantEntry> constants = {{"multisampled", key.sample_count >= 2 ? 1.0 : 0.0},
                                                 {"screen_space_specular_transmission", 0.0},
                                                 {"transmission_blur_taps", double(key.taps)}};
  ::gpu::RenderPipelineDesc desc;
  desc.label = "reactive-render-unlit";
  desc.layout = objects.unlit_pipeline_layout;
  desc.vertex = objects.shader.stage("vertex_unlit");
  desc.vertex.constants = constants;
  desc.vertex_buffers = {{36,
                          ::gpu::VertexStepMode::Vertex,
                          {{::gpu::VertexFormat::Float32x3, 0, 0},
                           {::gpu::VertexFormat::Float32x2, 12, 1},
                           {::gpu::VertexFormat::Float32x4, 20, 2}}},
                         {},
                         {},
                         {}};
  const auto topology = static_cast<::gpu::PrimitiveTopology>(std::min<uint32_t>(key.topology, 4));
  desc.primitive.topology = topology;
  if (topology == ::gpu::PrimitiveTopology::LineStrip || topology == ::gpu::PrimitiveTopology::TriangleStrip) {
    desc.primitive.strip_index_format = ::gpu::IndexFormat::Uint32;
  }
  desc.primitive.cull_mode = static_cast<::gpu::CullMode>(std::min<uint8_t>(key.cull_mode, 2));
  ::gpu::DepthStencilState depth;
  depth.depth_write_enabled = key.depth_test && !blended;
  depth.depth_compare = key.depth_test ? ::gpu::CompareFunction::GreaterEqual : ::gpu::CompareFunction::Always;
  depth.bias.constant = key.depth_bias;
  desc.depth_stencil = depth;
  desc.multisample = {key.sample_count, key.sample_count >= 2 && key.alpha_mode == 6};
  ::gpu::ProgrammableStage fragment = objects.shader.stage("fragment_unlit");
  fragment.constants = constants;
  desc.fragment = ::gpu::FragmentState{fragment, {{key.format, alpha_mode_blend(key.alpha_mode), ::gpu::color_write::ALL}}};
  return named(device.create_render_pipeline(desc), "reactive-render-unlit");
}

base::Result<::gpu::RenderPipelineHandle, std::string> get_material_pipeline(::gpu::Device& device,
                                                                             MaterialObjects& objects,
                                                                             const MaterialKey& key) {
  if (auto it = objects.pipelines.find(key); it != objects.pipelines.end()) return it->second;
  auto made = create_material_pipeline(device, objects, key);
  if (!made) return made;
  objects.pipelines.emplace(key, *made);
  return *made;
}

}  // namespace reactive_render::gpu
