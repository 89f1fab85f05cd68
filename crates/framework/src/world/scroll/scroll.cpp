/*
 * Builds scroll areas around existing content and wires scrolling into the app.
 * CommandScroll::spawn links area and content in both directions, and the systems registered by
 * ScrollPlugin follow those links to measure the pair and move the content. Requests and wheel
 * input reach observers, which change the area's offset within the bounds set by clamp_offset; the
 * chained PostUpdate systems then carry the offset into transforms.
 */
#include "vorla_framework/world/scroll/scroll.hpp"

#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "vorla_framework/animation/easing.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/scroll/scroll_systems.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"

namespace vorla_framework::world::scroll {

namespace sp = ecs::std_plugins;
using C = node::SceneComponents;
using ui_layout::flow::FlowDisplay;
using ui_layout::flow::UiFlow;

float scroll_easing(ScrollEasing easing, float t) {
  // The cast needs both enums to give the same curve the same value; a curve added to or moved in
  // one has to be matched in the other.
  return animation::Easing::apply(static_cast<animation::Easing::Kind>(easing), t);
}

namespace {
bool x_enabled(ScrollAxis a) { return a != ScrollAxis::Vertical; }
bool y_enabled(ScrollAxis a) { return a != ScrollAxis::Horizontal; }
}  // namespace

// A disabled axis gives 0 whatever was asked for. With max_offset 300, a wanted 450 becomes 300
// and -20 becomes 0.
Vec2f clamp_offset(const ScrollArea& area, Vec2f wanted) {
  // fmax/fmin return the other operand for a NaN: a NaN asked for gives 0.
  const float x = x_enabled(area.axis) ? std::fmin(area.max_offset.x, std::fmax(0.0F, wanted.x)) : 0.0F;
  const float y = y_enabled(area.axis) ? std::fmin(area.max_offset.y, std::fmax(0.0F, wanted.y)) : 0.0F;
  return {x, y};
}

CommandScroll CommandScroll::new_area(ScrollAxis axis, flow::SourceLocation at) {
  CommandScroll b;
  b.axis = axis;
  b.created_at = at;
  return b;
}

// Uses up the builder, since `flow` is moved into the new area. `content` must already exist; it
// becomes the area's child.
ecs::Entity CommandScroll::spawn(ecs::Commands& commands) && {
  if (follow_threshold) {
    const float t = *follow_threshold;
    QUON_CHECK(std::isfinite(t) && t >= 0.0F, "scroll follow threshold must be finite and non-negative");
  }
  const ecs::Entity c = content;
  // Content that could shrink might be squeezed to the viewport's height, leaving no overflow and
  // so nothing to scroll. Content without a UiFlow is left alone.
  if (axis != ScrollAxis::Horizontal) {
    commands.queue(
        [c](ecs::World& world) {
          if (ecs::Mut<UiFlow> flow = world.get_mut<UiFlow>(c)) flow.get_mut().shrink = 0.0F;
        },
        "CommandScroll::content");
  }
  const ecs::Entity area =
      commands
          .spawn(C::name("vorla_world_scroll"), node::LayoutNode{}, std::move(flow), C::depth(depth),
                 ScrollArea{{}, {}, {}, axis}, ui_layout::clip::UiClipRect{}, sp::Pickable{true, true})
          .id();
  commands.entity(c).insert(ecs::ChildOf(area));
  commands.entity(area).insert(ScrollAreaParts{c});
  // The zero marks the area as not yet measured, which makes the first apply_scroll_metrics jump
  // to the end.
  if (follow_threshold) commands.entity(area).insert(FollowScrollEnd{*follow_threshold, 0});
  // The final zero says that no base is known yet, so the content's layout position is picked up
  // before scrolling shifts it.
  commands.entity(c).insert(ScrollContent{area, 1.0F, {}, {}, 0});
  return area;
}

void ScrollPlugin::build(ecs::App& app) {
  app.init_resource<PixelsPerWheelLine>();
  app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  app.add_observer<&scroll_pointer>();
  app.add_observer<&set_scroll_offset>();
  app.add_observer<&animate_scroll_to>();
  app.add_observer<&queue_scroll_reveal>();
  app.add_observer<&queue_standard_scroll_reveal>();
  // Measuring needs the sizes of this update's layout, and the shifted translations must be in
  // place before global transforms are derived from them.
  app.configure_sets(ecs::PostUpdate, ecs::Configs(ScrollSystems::Systems)
                                          .after(ui_layout::UiLayoutSystems::Compute)
                                          .before(sp::TransformSystems::Propagate));
  // The order matters. Measuring comes first because later clamps use the new max_offset, rebasing
  // has to read the layout's translation before projection overwrites it, and areas are projected
  // last so that an animated offset shows in the same update.
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&measure_changed_content>(), ecs::system<&measure_changed_viewports>(),
                             ecs::system<&rebase_changed_content>(), ecs::system<&project_changed_content>(),
                             ecs::system<&apply_scroll_reveals>(), ecs::system<&animate_scroll>(),
                             ecs::system<&project_changed_areas>())
                      .in_set(ScrollSystems::Systems));
}

// Checked here and not in build, so the required plugins may be added after this one.
void ScrollPlugin::finish(ecs::App& app) {
  if (!app.world().get_resource<sp::Time<>>()) {
    base::fatal("ScrollPlugin requires ecs::std_plugins::TimePlugin: add the default plugin group or TimePlugin");
  }
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("ScrollPlugin requires CorePlugin");
  if (!app.is_plugin_added<clip::ClipPlugin>()) base::fatal("ScrollPlugin requires ClipPlugin");
}

}  // namespace vorla_framework::world::scroll
