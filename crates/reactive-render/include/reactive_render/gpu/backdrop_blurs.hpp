#pragma once
// The frame's backdrop-blur phase: glass blur chains kept per (source,
// sRGB flag, setting) and the target images that show one of their levels.
//
// Guarantees:
// - a blur counts only when its target is no blur's source, its source no
//   blur's target and no other blur names its target; others draw nothing
//   and their targets are unregistered;
// - a chain is rebuilt only when its source's size or the deepest level
//   asked of it changed, and recorded at most once per frame, only when it
//   is new or its source changed; a frame that records nothing creates no
//   "reactive-backdrop-blur" encoder and submits nothing;
// - the encoder is submitted before the frame's own, so every pass of the
//   frame samples complete levels;
// - a target is registered again only when its blur, its chain or its own
//   image changed, so its bind groups survive steady frames; every target
//   whose content changed is appended to the frame's changed external
//   images, so that whatever samples it is drawn again;
// - a level beyond the chain's five is shown as the deepest level (the
//   chain logs one warning when it is built); a source that is not a single
//   2D layer and mip of a filterable float format unregisters its target.
//
// Render thread, under the GPU state's lock.

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/backdrop.hpp"
#include "reactive_render/backdrop_gpu.hpp"
#include "reactive_render/gpu/image_textures.hpp"

namespace reactive_render::gpu {

struct BlurChainKey {
  plan::AssetKey source;
  uint8_t srgb = 0;
  uint32_t setting = 0;
  friend auto operator<=>(const BlurChainKey&, const BlurChainKey&) = default;
};

struct BackdropBlurs {
  std::map<BlurChainKey, backdrop_gpu::BlurChain> chains;
  // What each registered target shows: the blur that registered it.
  std::map<plan::AssetKey, backdrop::ReactiveBackdropBlur> targets;
  // Shared by every registered target: clamped, linear, no mip filtering.
  ::gpu::SamplerHandle target_sampler;
};

struct BackdropBlurReport {
  uint32_t chains_built = 0;
  uint32_t chains_recorded = 0;
  bool submitted = false;  // the "reactive-backdrop-blur" encoder
};

// Whether a source image can be blurred: one 2D layer, one mip level, one
// sample, a filterable float format.
bool blurrable_source(const GpuImage& image);

// The phase over this frame's blur list. Reads `changes.changed_images`
// and appends the targets whose content changed to
// `changes.changed_external`; registrations and removals go through
// `images` (and its invalidations). Errors are GPU object failures.
base::Result<BackdropBlurReport, std::string> update_backdrop_blurs(
    ::gpu::Device& device, BackdropBlurs& blurs, ImageTable& images,
    const std::vector<backdrop::ReactiveBackdropBlur>& list, ImageFrameChanges& changes);

}  // namespace reactive_render::gpu
