#pragma once
// Bloom and presentation. Every render target draws its scene in
// rgba16float into a resolved colour texture; the bloom chain extracts the
// bright parts into half-size textures, blurs them horizontally and then
// vertically, and the present pass composites scene and bloom, compresses
// the result into the displayable range and writes the target's final
// texture. The passes execute four bundles recorded once per chain.
// Render thread, under the GPU state's lock.

#include <cstdint>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/shaders.hpp"

namespace reactive_render::gpu {

// The shared objects every chain uses, made once at start-up.
struct BloomPipelines {
  ::gpu::BindGroupLayoutHandle source_layout;           // "reactive-render-bloom-source-layout"
  ::gpu::BindGroupLayoutHandle present_texture_layout;  // "reactive-render-present-texture-layout"
  ShaderModuleSet shader;
  ::gpu::PipelineLayoutHandle layout;
  ::gpu::RenderPipelineHandle extract, horizontal, vertical;
};

base::Result<BloomPipelines, std::string> create_bloom_pipelines(::gpu::Device& device);
void destroy_bloom_pipelines(::gpu::Device& device, BloomPipelines& pipelines);

// "reactive-render-present-pipeline" for one final format, with the module
// and layout it owns.
struct PresentPipeline {
  ShaderModuleSet shader;
  ::gpu::PipelineLayoutHandle layout;
  ::gpu::RenderPipelineHandle pipeline;
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Undefined;
};

base::Result<PresentPipeline, std::string> create_present_pipeline(::gpu::Device& device,
                                                                   ::gpu::BindGroupLayoutHandle present_texture_layout,
                                                                   ::gpu::TextureFormat format);
void destroy_present_pipeline(::gpu::Device& device, PresentPipeline& pipeline);

struct BloomTexture {
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle view;
};

// One target's chain: w × h resolved colour, two bloom textures of half
// the size rounded up (at least 1), and the four bundles.
struct BloomChain {
  uint32_t width = 0, height = 0;
  uint32_t bloom_width = 0, bloom_height = 0;
  BloomTexture resolved, bloom_a, bloom_b;
  ::gpu::SamplerHandle sampler;
  ::gpu::BindGroupHandle source_resolved, source_a, source_b, composite;
  ::gpu::RenderBundleHandle extract, horizontal, vertical, present;
  // Bloom A may hold a contribution (false once it was cleared for frames
  // without bloom).
  bool bloom_held = true;
};

// Half the size rounded up, at least 1.
inline uint32_t bloom_extent(uint32_t size) { return size - size / 2 == 0 ? 1 : size - size / 2; }

base::Result<BloomChain, std::string> create_bloom_resources(::gpu::Device& device, const BloomPipelines& pipelines,
                                                             const PresentPipeline& present, uint32_t width,
                                                             uint32_t height, ::gpu::TextureFormat present_format);
void destroy_bloom_resources(::gpu::Device& device, BloomChain& chain);

// The four passes: extract into bloom A, horizontal into bloom B, vertical
// into bloom A, present into `final_view`. Without `bloom` (nothing the
// extraction would keep) only the present pass runs, over a bloom A
// cleared once.
void encode_bloom_and_present_passes(::gpu::CommandEncoder& encoder, BloomChain& chain,
                                     ::gpu::TextureViewHandle final_view, bool bloom = true);

}  // namespace reactive_render::gpu
