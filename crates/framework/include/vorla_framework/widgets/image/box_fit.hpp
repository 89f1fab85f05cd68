#pragma once
// Box fit: sizes an image node of the engine's UI tree so that its picture
// fits the parent in one of seven ways, keeping the picture's aspect ratio.
//
// `apply_box_fit` runs every update and converges: with sx = parent width /
// image width and sy = parent height / image height (logical px), the node
// gets image size × s, each length written only when it differs. It skips
// an entity while its image is not loaded or has a zero side, and while the
// parent's computed size is not positive on both axes.

#include <cstdint>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/ui.hpp"

namespace vorla_framework::widgets::image {

namespace sp = ecs::std_plugins;

enum class BoxFit : uint8_t {
  None = 0,       // natural size
  Contain = 1,    // min(sx, sy)
  Cover = 2,      // max(sx, sy)
  FitWidth = 3,   // sx
  FitHeight = 4,  // sy
  Natural = 5,    // natural size
  ScaleDown = 6,  // min(min(sx, sy), 1)
};

// On an entity with the engine's `ImageNode`, `Node` and a parent.
struct BoxFitImage {
  BoxFit mode = BoxFit::Contain;
  friend constexpr bool operator==(BoxFitImage, BoxFitImage) = default;
};

// The scale factor of a mode; a NaN min or max falls back to sx.
float box_fit_scale(BoxFit mode, float sx, float sy);

void apply_box_fit(ecs::Query<const BoxFitImage&, const sp::ImageNode&, const ecs::ChildOf&, ecs::Mut<sp::Node>> images,
                   ecs::Query<const sp::ComputedNode&> parents, ecs::Option<ecs::Res<sp::Assets<sp::Image>>> assets);

// Adds `apply_box_fit` to Update. Finish: "ImagePlugin requires CorePlugin".
struct ImagePlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::image
