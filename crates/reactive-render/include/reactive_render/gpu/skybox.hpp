#pragma once
// The skybox: its shared layouts and shader, the uniform bind group over the
// view uniforms (all 208 bytes the skybox shader reads), one pipeline per
// colour format and sample count and one texture bind group per cube image,
// both made on first use and kept. Render thread, under the GPU state's
// lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/camera_tables.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

// Bytes of the view uniform the skybox shader declares.
inline constexpr uint64_t SKYBOX_VIEW_UNIFORM_BYTES = 208;

struct SkyboxObjects {
  ::gpu::BindGroupLayoutHandle uniform_layout;  // "reactive-render-skybox-uniform-layout"
  ::gpu::BindGroupLayoutHandle texture_layout;  // "reactive-render-skybox-texture-layout"
  ::gpu::PipelineLayoutHandle pipeline_layout;  // "reactive-render-skybox-pipeline-layout"
  ShaderModuleSet shader;                       // "reactive-render-skybox-shader"
  ::gpu::BindGroupHandle uniform_bind_group;    // "reactive-render-skybox-uniform-bind-group"
  std::map<std::pair<::gpu::TextureFormat, uint32_t>, ::gpu::RenderPipelineHandle> pipelines;
  std::map<plan::AssetKey, ::gpu::BindGroupHandle> bind_groups;  // "reactive-render-skybox-bind-group"
};

// The layouts, the shader and the uniform bind group over `view_uniforms`.
base::Result<SkyboxObjects, std::string> create_skybox_objects(::gpu::Device& device,
                                                               ::gpu::BufferHandle view_uniforms);

// Rebinds the uniform bind group after the view uniform buffer was replaced.
base::Result<void, std::string> rebind_skybox_uniforms(::gpu::Device& device, SkyboxObjects& objects,
                                                       ::gpu::BufferHandle view_uniforms);

// Drops the texture bind group of an image that was replaced or removed.
void forget_skybox_image(::gpu::Device& device, SkyboxObjects& objects, plan::AssetKey image);

// "reactive-render-skybox-pipeline" for the format and sample count.
base::Result<::gpu::RenderPipelineHandle, std::string> get_skybox_pipeline(::gpu::Device& device,
                                                                           SkyboxObjects& objects,
                                                                           ::gpu::TextureFormat format,
                                                                           uint32_t samples);

// The pass between the opaque pass and the transmissive ones when the plan
// has skyboxes: it loads and stores colour and depth and draws the skybox
// of each entry whose view renders to `target`, whose image is resident
// and whose view has a uniform slot; the others are skipped. A plan whose
// skyboxes all belong to other targets still gets the (empty) pass.
struct SkyboxPassTarget {
  const CameraTables* tables = nullptr;  // null: every camera draws here
  std::optional<plan::ViewTarget> target;
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Rgba16Float;
  uint32_t samples = 1;
  SceneAttachments attachments;
};
void encode_skybox_pass(::gpu::Device& device, SkyboxObjects& objects, const ImageTable& images,
                        ::gpu::CommandEncoder& encoder, const plan::RetainedFramePlan& plan,
                        const plan::GpuWritePlan& writes, const SkyboxPassTarget& target);

}  // namespace reactive_render::gpu
