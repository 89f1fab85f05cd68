#pragma once
// Material pipelines: the shared layouts of the material shader, the
// uniform and view-transmission bind groups, the unlit texture bind groups
// per base colour image, and the pipelines keyed by material key.
//
// Alpha mode codes: 0 opaque, 1 mask, 2 blend, 3 premultiplied, 4 add,
// 5 multiply, 6 alpha-to-coverage. Codes 2 to 5 blend and never write
// depth; 6 covers by alpha with two or more samples.
//
// Lit materials are drawn with the unlit stages (base colour) until the lit
// shading lands. Render thread, under the GPU state's lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/plan/extracted_assets.hpp"

namespace reactive_render::gpu {

inline constexpr std::string_view MATERIAL_SHADER = "reactive-render-unlit-shader";

struct MaterialKey {
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Rgba16Float;
  uint32_t sample_count = 1;
  uint8_t alpha_mode = 0;
  bool depth_test = true;
  uint8_t cull_mode = 0;  // 0 none, 1 front, 2 back
  uint32_t topology = 3;
  bool lit = false;
  uint32_t taps = 8;
  int32_t depth_bias = 0;
  friend bool operator==(const MaterialKey&, const MaterialKey&) = default;
};

struct MaterialKeyHash {
  size_t operator()(const MaterialKey& key) const noexcept;
};

struct MaterialObjects {
  ::gpu::BindGroupLayoutHandle uniform_layout;            // "reactive-render-uniform-layout"
  ::gpu::BindGroupLayoutHandle unlit_texture_layout;      // "reactive-render-unlit-texture-layout"
  ::gpu::BindGroupLayoutHandle view_transmission_layout;  // "reactive-render-view-transmission-layout"
  ::gpu::PipelineLayoutHandle unlit_pipeline_layout;      // "reactive-render-unlit-pipeline-layout"
  ShaderModuleSet shader;
  ::gpu::BindGroupHandle uniform_bind_group;              // "reactive-render-uniform-bind-group"
  ::gpu::BindGroupHandle view_transmission;               // default "reactive-render-view-transmission"
  std::unordered_map<MaterialKey, ::gpu::RenderPipelineHandle, MaterialKeyHash> pipelines;
  // "reactive-render-unlit-material-texture" per base colour image.
  std::map<std::optional<plan::AssetKey>, ::gpu::BindGroupHandle> unlit_texture_bind_groups;
};

// The layouts, the shader module and the default view-transmission bind
// group over `transmission_default` (default texture 1).
base::Result<MaterialObjects, std::string> create_material_objects(::gpu::Device& device,
                                                                   ::gpu::TextureViewHandle transmission_default);

struct MaterialBuffers {
  ::gpu::BufferHandle view_uniforms, instances, lit_instances, view_lighting, local_lights, surface_instances,
      transmission_instances, clip_regions;
};

// "reactive-render-uniform-bind-group" over the current buffers.
base::Result<::gpu::BindGroupHandle, std::string> create_uniform_bind_group(::gpu::Device& device,
                                                                            const MaterialObjects& objects,
                                                                            const MaterialBuffers& buffers);

// The blend state of an alpha code (none for 0, 1 and 6).
std::optional<::gpu::BlendState> alpha_mode_blend(uint8_t alpha_mode);

// "reactive-render-unlit" for the key.
base::Result<::gpu::RenderPipelineHandle, std::string> create_material_pipeline(::gpu::Device& device,
                                                                                const MaterialObjects& objects,
                                                                                const MaterialKey& key);
base::Result<::gpu::RenderPipelineHandle, std::string> get_material_pipeline(::gpu::Device& device,
                                                                             MaterialObjects& objects,
                                                                             const MaterialKey& key);

}  // namespace reactive_render::gpu
