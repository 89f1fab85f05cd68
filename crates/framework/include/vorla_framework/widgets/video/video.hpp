#pragma once
// The video view: one image of the image store (a live video frame the
// bridge keeps replacing under a stable handle) inside a clipped rectangle,
// optionally mirrored and fitted.
//
//   const ecs::Entity view = VideoView(handle).set_fit(VideoFit::Cover).set_mirrored(true).spawn(commands);
//
// Two entities: the root "vorla_video_view" (the builder's flow, a clip of
// its subtree to its rectangle, pickable) and its child, the picture
// "vorla_video_picture", placed absolutely at the root's top-left corner at
// 100% of its size, fitted by the layout when `fit` is not `None`, and
// carrying `VideoSurface`. A view is never reconfigured: its owner spawns a
// new one for another image or mode. The image's pixels may change under
// the same handle without any work of the view.

#include <cstdint>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "reactive_render/plan/components.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::video {

using ImageHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;

// None keeps the view's size (stretched), Cover fills and crops, Contain
// shows the whole picture. Values above 2 behave as Contain.
enum class VideoFit : std::uint8_t { None = 0, Cover = 1, Contain = 2 };

// On the picture: which image it presents (without keeping it alive).
struct VideoSurface {
  ecs::std_plugins::AssetId<ecs::std_plugins::Image> image;
};

// The texture-coordinate transform of a horizontally mirrored picture:
// (u, v) -> (1 - u, v).
reactive_render::plan::ReactiveUvTransform mirror_transform();

struct VideoView {
  world::ui_layout::flow::UiFlow flow;
  ImageHandle image;
  bool mirrored = false;
  VideoFit fit = VideoFit::None;

  explicit VideoView(ImageHandle handle) : image(std::move(handle)) {}
  [[nodiscard]] VideoView set_flow(world::ui_layout::flow::UiFlow f) &&;
  [[nodiscard]] VideoView set_mirrored(bool on) &&;
  [[nodiscard]] VideoView set_fit(VideoFit f) &&;

  // Queues the root and the picture; returns the root.
  ecs::Entity spawn(ecs::Commands& commands) &&;
};

// Finish: "VideoPlugin requires CorePlugin", then "VideoPlugin requires
// PicturePlugin", then "VideoPlugin requires ClipPlugin".
struct VideoPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::video
