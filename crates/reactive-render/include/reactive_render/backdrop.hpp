#pragma once
// Backdrop (glass) blur requests. A `ReactiveBackdropBlur` in the main world
// asks the renderer to blur `source` and show the result through `target`.
// `extract_backdrop_blurs` copies every request, ordered by entity, into
// `ExtractedBackdropBlurs` and marks that resource changed only when the
// list really differs from the stored one, so its change tick tells frames
// with changed glass from frames without.

#include <cstdint>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/image.hpp"

namespace reactive_render::backdrop {

using ImageHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;

struct ReactiveBackdropBlur {
  ImageHandle source;
  ImageHandle target;
  uint32_t radius_bits = 0;  // an f32's bit pattern, compared as an integer
  uint8_t srgb = 0;
  uint8_t level = 0;  // 0: half size

  // Handles are equal when they have the same form (strong or weak) and
  // name the same asset.
  friend bool operator==(const ReactiveBackdropBlur& a, const ReactiveBackdropBlur& b);
};

struct ExtractedBackdropBlurs {
  std::vector<ReactiveBackdropBlur> blurs;
};

// Extraction system (third of the chain).
void extract_backdrop_blurs(ecs::Extract<ecs::Query<ecs::Entity, const ReactiveBackdropBlur&>> blurs,
                            ecs::ResMut<ExtractedBackdropBlurs> out);

}  // namespace reactive_render::backdrop
