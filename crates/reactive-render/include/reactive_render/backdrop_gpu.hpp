#pragma once
// The shared glass blur: one source colour texture turned into a chain of
// 1 to 5 progressively half-sized, blurred levels. Each level is two
// full-screen passes of a separable Gaussian (horizontal into one shared
// intermediate texture, then vertical into the level's texture); the
// horizontal pass of level k reads level k-1 at full size, so it also
// downsamples.
//
// Guarantees:
// - every texture, buffer and pipeline is created by `build_blur_chain`;
//   recording creates only bind groups, all of them on the first recording
//   and afterwards only level 1's horizontal one, when the input view
//   differs from the one last recorded;
// - the tap table never holds more than `MAX_BLUR_TAPS` entries: a radius
//   whose kernel would need more (above 4 for the horizontal pass) is
//   blurred with the widest kernel that fits, and a pair of weights that
//   underflows to zero is a harmless tap (offset 0, weight 0);
// - a level count above `MAX_BLUR_LEVELS` builds `MAX_BLUR_LEVELS` levels
//   with one warning for that chain; scene data never stops the program.
//
// Not promised: a source of zero width or height is a caller's fault (the
// caller sizes chains from the GPU image, which is at least 1 × 1) and
// stops the program with "source must have nonzero dimensions".
//
// Render thread, under the GPU state's lock. The chain owns its objects;
// `destroy_blur_chain` frees them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "gpu/commands.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/shaders.hpp"

namespace reactive_render::backdrop_gpu {

inline constexpr uint32_t MAX_BLUR_LEVELS = 5;
inline constexpr uint32_t MAX_BLUR_TAPS = 13;
// The widest σ (in texels) whose n = ceil(3σ) = 24 still fits 13 taps.
inline constexpr float MAX_BLUR_SIGMA = 8.0f;
inline constexpr size_t SAMPLING_BYTES = 240;

struct Extent {
  uint32_t width = 0, height = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// Level k (1-based) is the source halved k times, rounding up.
std::array<Extent, MAX_BLUR_LEVELS> blur_level_sizes(Extent source);

struct Tap {
  float offset = 0;  // in steps
  float weight = 0;
  friend bool operator==(const Tap&, const Tap&) = default;
};

struct TapTable {
  std::array<Tap, MAX_BLUR_TAPS> taps{};
  uint32_t count = 0;
};

// The kernel for a radius (the f32 of the blur setting) at a scale (2 for
// the horizontal pass, 1 for the vertical one). A radius of zero, either
// sign, is the folded five-tap binomial kernel; a negative or NaN radius is
// one tap (0, 1).
TapTable blur_taps(float radius, float scale);

// The 240-byte sampling uniform: extent (read size, physical size),
// options (sRGB flag, tap count, radius non-zero, 0) and 13 taps.
std::array<std::byte, SAMPLING_BYTES> sampling_uniform(const std::array<float, 4>& extent, bool srgb, float radius,
                                                       const TapTable& taps);

inline constexpr std::string_view GLASS_BLUR_SHADER = "shared-glass-blur";

struct BlurLevel {
  Extent size;
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle view;
  ::gpu::BufferHandle horizontal_sampling, vertical_sampling;
  ::gpu::BindGroupHandle horizontal_group, vertical_group;  // built on first recording
};

struct BlurChain {
  Extent source;
  bool srgb = false;
  uint32_t setting = 0;  // the radius' bit pattern
  ::gpu::BindGroupLayoutHandle layout;
  reactive_render::gpu::ShaderModuleSet shader;
  ::gpu::PipelineLayoutHandle pipeline_layout;
  ::gpu::SamplerHandle sampler;
  ::gpu::RenderPipelineHandle horizontal, vertical;
  ::gpu::TextureHandle intermediate;
  ::gpu::TextureViewHandle intermediate_view;
  std::vector<BlurLevel> levels;
  ::gpu::TextureViewHandle input;  // the view level 1's horizontal group reads
  uint64_t bind_groups_built = 0;  // since creation; a recording test reads it
};

// Builds a chain of `level_count` levels (clamped to 1 .. 5) for a source
// of `source` size. Errors are GPU object creation failures; whatever was
// made before the failure is freed.
base::Result<BlurChain, std::string> build_blur_chain(::gpu::Device& device, Extent source, uint32_t level_count,
                                                      bool srgb, uint32_t setting);

// Records two passes per level into `encoder`, reading `input` (a view of a
// texture of the chain's source size). Errors are bind group creation
// failures; nothing is recorded then.
base::Result<void, std::string> record_blur_chain(BlurChain& chain, ::gpu::Device& device,
                                                  ::gpu::CommandEncoder& encoder, ::gpu::TextureViewHandle input);

void destroy_blur_chain(::gpu::Device& device, BlurChain& chain);

}  // namespace reactive_render::backdrop_gpu
