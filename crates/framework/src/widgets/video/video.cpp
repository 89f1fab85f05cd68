/*
 * Spawns a video view as two entities: a clipped, pickable root that takes the caller's layout,
 * and a picture child that fills it. The setters consume the view and return it, so they chain on
 * a temporary that ends in `spawn`. Properties that depend on components of the finished picture
 * are applied by queued closures. The plugin adds no systems and only checks that the plugins
 * behind those components are there.
 */
#include "vorla_framework/widgets/video/video.hpp"

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/node/scene_components.hpp"

namespace vorla_framework::widgets::video {

namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::FlowPosition;
using world::ui_layout::flow::UiFlow;

reactive_render::plan::ReactiveUvTransform mirror_transform() {
  // Maps u to 1 - u and leaves v alone: a sample at u = 0.25 is read from 0.75. Without the
  // translation u would run from 0 to -1, outside the image.
  reactive_render::plan::ReactiveUvTransform t;
  t.matrix = {-1, 0, 0, 1};
  t.translation = {1, 0};
  return t;
}

VideoView VideoView::set_flow(UiFlow f) && {
  flow = std::move(f);
  return std::move(*this);
}
VideoView VideoView::set_mirrored(bool on) && {
  mirrored = on;
  return std::move(*this);
}
VideoView VideoView::set_fit(VideoFit f) && {
  fit = f;
  return std::move(*this);
}

ecs::Entity VideoView::spawn(ecs::Commands& commands) && {
  const ecs::Entity root = commands
                               .spawn(sp::Name{"vorla_video_view"}, world::node::LayoutNode{}, std::move(flow),
                                      world::clip::ClipRect{}, sp::Pickable{true, true})
                               .id();
  UiFlow picture_flow;
  picture_flow.width = FlowLength::percent(1.0F);
  picture_flow.height = FlowLength::percent(1.0F);
  // Zero minimums let the picture shrink with the root instead of holding it to a size of its own.
  picture_flow.min_width = FlowLength::px(0.0F);
  picture_flow.min_height = FlowLength::px(0.0F);
  // Read before the handle is moved into the picture below.
  const sp::AssetId<sp::Image> id = image.id();
  const ecs::Entity picture = world::image::NativePicture(std::move(image))
                                  .set_flow(picture_flow)
                                  .set_tint(sp::Color::white())
                                  .set_depth(0.0F)
                                  .spawn(commands);
  ecs::EntityCommands placed = commands.entity(picture);
  placed.insert(sp::Name{"vorla_video_picture"}, VideoSurface{id});
  commands.entity(root).add_child(picture);
  // Queued so that it edits the flow the picture has by then. Absolute at the top left corner, the
  // picture takes no space from other children of the root.
  placed.queue([](ecs::World& w, ecs::Entity e) {
    if (w.get<UiFlow>(e) != nullptr) {
      UiFlow& value = w.get_mut<UiFlow>(e).get_mut();
      value.position = FlowPosition::Absolute;
      value.left = FlowLength::px(0.0F);
      value.top = FlowLength::px(0.0F);
    }
  });
  // `None` adds no fit component at all; of the other modes, whatever is not `Cover` is treated as
  // `Contain`.
  if (fit != VideoFit::None) {
    using world::ui_layout::flow::FlowFitMode;
    placed.insert(world::ui_layout::flow::UiFlowFit{fit == VideoFit::Cover ? FlowFitMode::Cover : FlowFitMode::Contain});
  }
  if (mirrored) {
    placed.queue([](ecs::World& w, ecs::Entity e) {
      // Mirroring works through the material, so it is skipped when the picture has none at this
      // point.
      if (w.get<reactive_render::plan::ReactiveMaterial>(e) == nullptr) return;
      w.get_mut<reactive_render::plan::ReactiveMaterial>(e).get_mut().uv_transform = mirror_transform();
    });
  }
  return root;
}

void VideoPlugin::build(ecs::App&) {}

void VideoPlugin::finish(ecs::App& app) {
  // Each view carries a picture and a clip rectangle, so a missing plugin stops the app here with
  // its name.
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("VideoPlugin requires CorePlugin");
  if (!app.is_plugin_added<world::image::PicturePlugin>()) base::fatal("VideoPlugin requires PicturePlugin");
  if (!app.is_plugin_added<world::clip::ClipPlugin>()) base::fatal("VideoPlugin requires ClipPlugin");
}

}  // namespace vorla_framework::widgets::video
