/*
 * Sizes images to fit their parent: on each update a system reads the parent's computed size and
 * the image's pixel size, turns the two ratios into one scale and writes the resulting width and
 * height to the node.
 */
#include "vorla_framework/widgets/image/box_fit.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"

namespace vorla_framework::widgets::image {

// The arguments are the parent's width and height divided by the image's. For a 200x100 image in a
// 100x100 parent they are 0.5 and 1, so Contain gives 100x50 and Cover 200x100.
float box_fit_scale(BoxFit mode, float sx, float sy) {
  auto or_sx = [sx](float v) { return std::isnan(v) ? sx : v; };
  // std::min/max would keep a NaN or drop it depending on the argument
  // order; the rule is the same for both: a NaN result means sx.
  const float lo = (std::isnan(sx) || std::isnan(sy)) ? sx : std::min(sx, sy);
  const float hi = (std::isnan(sx) || std::isnan(sy)) ? sx : std::max(sx, sy);
  switch (mode) {
    case BoxFit::Contain:
      return or_sx(lo);
    case BoxFit::Cover:
      return or_sx(hi);
    case BoxFit::FitWidth:
      return sx;
    case BoxFit::FitHeight:
      return sy;
    case BoxFit::ScaleDown:
      // Works as Contain but never enlarges the image.
      return std::min(or_sx(lo), 1.0F);
    case BoxFit::None:
    case BoxFit::Natural:
    default:
      return 1.0F;
  }
}

void apply_box_fit(ecs::Query<const BoxFitImage&, const sp::ImageNode&, const ecs::ChildOf&, ecs::Mut<sp::Node>> images,
                   ecs::Query<const sp::ComputedNode&> parents, ecs::Option<ecs::Res<sp::Assets<sp::Image>>> assets) {
  if (!assets) return;
  for (auto [fit, image_node, parent, node] : images) {
    const sp::Image* image = (*assets)->get(image_node.image.id());
    // An image that is not available yet is skipped and looked up again on the next update, since
    // the query has no change filter.
    if (image == nullptr || image->width() == 0 || image->height() == 0) continue;
    auto computed = parents.get(parent.parent);
    if (!computed) continue;
    const sp::ComputedNode& pc = *computed;
    // The inverse scale factor converts the computed size to the units of Val::px: 800 at a factor
    // of 0.5 gives 400.
    const float w = pc.size.x * pc.inverse_scale_factor;
    const float h = pc.size.y * pc.inverse_scale_factor;
    // Also rejects NaN, so the ratios below are positive.
    if (!(w > 0.0F && h > 0.0F)) continue;
    const float iw = static_cast<float>(image->width());
    const float ih = static_cast<float>(image->height());
    const float s = box_fit_scale(fit.mode, w / iw, h / ih);
    const sp::Val width = sp::Val::px(iw * s);
    const sp::Val height = sp::Val::px(ih * s);
    // Comparing through get() first means a settled size causes no write to the node.
    if (node.get().width != width) node->width = width;
    if (node.get().height != height) node->height = height;
  }
}

void ImagePlugin::build(ecs::App& app) { app.add_systems(ecs::Update, ecs::system<&apply_box_fit>()); }

void ImagePlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("ImagePlugin requires CorePlugin");
}

}  // namespace vorla_framework::widgets::image
