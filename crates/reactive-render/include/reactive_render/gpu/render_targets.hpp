#pragma once
// The offscreen render target and its frame capture.
//
// The offscreen target is drawn every frame when the GPU state was made
// without window presentation. Its textures are created on first use and
// kept for the life of the state (the offscreen size never changes): the
// final colour texture "reactive-render-color-target" (rgba8unorm-srgb,
// copy-src), one depth texture per sample count and one multisample colour
// texture per sample count above 1, with the bloom chain whose resolved
// colour the scene is drawn into. Render thread, under the GPU state's lock.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/bloom.hpp"
#include "reactive_render/gpu/camera_tables.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct GpuRuntime;

struct RenderAttachment {
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle view;
};

struct OffscreenColorTarget {
  RenderAttachment color;
  PresentPipeline present;
  BloomChain bloom;
};

struct OffscreenTargets {
  std::optional<OffscreenColorTarget> color;
  std::map<uint32_t, RenderAttachment> depth;        // by sample count
  std::map<uint32_t, RenderAttachment> multisample;  // by sample count above 1
};

void destroy_offscreen_targets(::gpu::Device& device, OffscreenTargets& targets);

// The colour target record, created on the first call.
base::Result<OffscreenColorTarget*, std::string> offscreen_color_target(GpuRuntime& rt);

// The attachments a scene pass draws into.
struct SceneAttachments {
  ::gpu::TextureViewHandle color;
  ::gpu::TextureViewHandle resolve;  // null with one sample
  ::gpu::TextureViewHandle depth;
};

// Records the offscreen frame: scene, bloom and present passes. Returns
// false, recording nothing, when the cameras disagree on the sample count
// or ask for one the device lacks.
// Every camera of the plan draws into the offscreen target. With the render
// world the bloom passes are left out of frames that cannot bloom.
base::Result<bool, std::string> encode_offscreen_frame(GpuRuntime& rt, ::gpu::CommandEncoder& encoder,
                                                       const plan::RetainedFramePlan& plan,
                                                       const plan::GpuWritePlan& writes, const CameraTables& tables,
                                                       const plan::PreparedMaterialTextureSets* texture_sets = nullptr,
                                                       ecs::World* render = nullptr);

// Bytes per row of a capture copy: width × 4 rounded up to 256.
inline uint32_t padded_row_pitch(uint32_t width) { return ((width - 1) / 64 + 1) * 256; }

struct CapturedFrame {
  std::vector<uint8_t> pixels;  // rows top to bottom, RGBA as stored (sRGB), no padding
  uint32_t width = 0, height = 0;
};

// Reads the offscreen colour texture back, blocking until the GPU is done.
base::Result<CapturedFrame, std::string> capture_offscreen_frame(GpuRuntime& rt);

}  // namespace reactive_render::gpu
