/*
 * Creates and caches the render pipelines that draw casters into shadow maps. The layout and
 * shader modules are made once; pipelines are then added on demand, one for each combination of
 * cull mode, topology and masking. get_shadow_pipeline may create one, while find_shadow_pipeline
 * only looks, so a pass can use it while it is being encoded. Both build their key the same way,
 * which lets a lookup find what an earlier creation stored.
 */
#include "reactive_render/gpu/shadow_pipeline.hpp"

#include <algorithm>

#include "reactive_render/plan/components.hpp"

#include "detail.hpp"

namespace reactive_render::gpu {

using detail::named;

base::Result<ShadowPipelines, std::string> create_shadow_pipelines(::gpu::Device& device,
                                                                   const MaterialObjects& materials) {
  ShadowPipelines out;
  // The order sets the group numbers: uniforms are group 0 and the texture is group 1, as
  // encode_pass binds them.
  auto layout = named(device.create_pipeline_layout({"reactive-render-directional-shadow-pipeline-layout",
                                                     {materials.uniform_layout, materials.unlit_texture_layout}}),
                      "reactive-render-directional-shadow-pipeline-layout");
  if (!layout) return base::Err{layout.error()};
  out.layout = *layout;
  auto shader = create_shader_module_set(device, SHADOW_SHADER);
  if (!shader) return base::Err{shader.error()};
  out.shader = std::move(*shader);
  // Unclipped depth may only be requested when the device has the feature. It keeps casters
  // outside the depth range by clamping their depth instead of cutting them away.
  out.unclipped_depth = device.features().depth_clip_control;
  return out;
}

// Masked casters need a fragment stage that can discard parts of them.
bool shadow_caster_masked(uint8_t alpha_mode, bool clipped) {
  return clipped || alpha_mode == static_cast<uint8_t>(plan::ReactiveAlphaMode::Mask) ||
         alpha_mode == static_cast<uint8_t>(plan::ReactiveAlphaMode::AlphaToCoverage);
}

namespace {

// Out-of-range values share the last key: cull mode 7 becomes 2 and topology 9 becomes 4. The
// clamped values are also the ones cast to enums when the pipeline is made.
std::tuple<uint8_t, uint8_t, bool> pipeline_key(uint8_t cull_mode, uint8_t topology, bool masked) {
  return std::make_tuple(std::min<uint8_t>(cull_mode, 2), std::min<uint8_t>(topology, 4), masked);
}

}  // namespace

std::optional<::gpu::RenderPipelineHandle> find_shadow_pipeline(const ShadowPipelines& objects, uint8_t cull_mode,
                                                                uint8_t topology, bool masked) {
  if (auto it = objects.pipelines.find(pipeline_key(cull_mode, topology, masked)); it != objects.pipelines.end()) {
    return it->second;
  }
  return std::nullopt;
}

base::Result<::gpu::RenderPipelineHandle, std::string> get_shadow_pipeline(::gpu::Device& device,
                                                                           ShadowPipelines& objects,
                                                                           uint8_t cull_mode, uint8_t topology,
                                                                           bool masked) {
  const auto key = pipeline_key(cull_mode, topology, masked);
  if (auto it = objects.pipelines.find(key); it != objects.pipelines.end()) return it->second;
  ::gpu::RenderPipelineDesc desc;
  desc.label = "reactive-directional-shadow-pipeline";
  desc.layout = objects.layout;
  desc.vertex = objects.shader.stage("vertex_shadow");
  // Three floats take bytes 0 to 11, two take 12 to 19 and four take 20 to 35, which gives the
  // stride of 36. Both the offsets and the stride must follow the shared vertex buffer's layout.
  desc.vertex_buffers = {{36,
                          ::gpu::VertexStepMode::Vertex,
                          {{::gpu::VertexFormat::Float32x3, 0, 0},
                           {::gpu::VertexFormat::Float32x2, 12, 1},
                           {::gpu::VertexFormat::Float32x4, 20, 2}}}};
  const auto primitive = static_cast<::gpu::PrimitiveTopology>(std::get<1>(key));
  desc.primitive.topology = primitive;
  // Indexed strips must name their index format, and it has to match the Uint32 indices bound in
  // the pass.
  if (primitive == ::gpu::PrimitiveTopology::LineStrip || primitive == ::gpu::PrimitiveTopology::TriangleStrip) {
    desc.primitive.strip_index_format = ::gpu::IndexFormat::Uint32;
  }
  desc.primitive.cull_mode = static_cast<::gpu::CullMode>(std::get<0>(key));
  desc.primitive.unclipped_depth = objects.unclipped_depth;
  ::gpu::DepthStencilState depth;
  depth.format = ::gpu::TextureFormat::Depth32Float;
  depth.depth_write_enabled = true;
  // Larger depth is nearer: after 0.3, a fragment at 0.7 replaces it, and one at 0.2 is rejected.
  depth.depth_compare = ::gpu::CompareFunction::GreaterEqual;
  desc.depth_stencil = depth;
  desc.multisample = {1, false};
  // Opaque casters need no fragment stage, since only depth is written. The masked stage has no
  // colour targets for the same reason.
  if (masked) desc.fragment = ::gpu::FragmentState{objects.shader.stage("fragment_shadow_mask"), {}};
  auto made = named(device.create_render_pipeline(desc), "reactive-directional-shadow-pipeline");
  // Failures are not cached, so the next request for this key tries again.
  if (made) objects.pipelines.emplace(key, *made);
  return made;
}

}  // namespace reactive_render::gpu
