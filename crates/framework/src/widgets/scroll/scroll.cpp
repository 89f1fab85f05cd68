/*
 * Keeps scroll state entities and their linked UI nodes in agreement, reports node movement as
 * scroll events, and registers the scroll systems. Intents are written into the state first; the
 * node pass then advances the animation, applies stick to bottom, clamps, and writes the node's
 * position. The link's `synced` field holds the position last written or adopted, so a different
 * position means something else moved the node. Notifications compare positions between updates
 * and do not need to know what caused the motion. The sync runs before layout, so the sizes it
 * reads come from an earlier layout pass.
 */
#include "vorla_framework/widgets/scroll/scroll.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/lazy/lazy.hpp"
#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"
#include "widgets/scroll/pacing.hpp"

namespace vorla_framework::widgets::scroll {

using event_loop_bridge::config::WaitDuration;

namespace {

// Only a size of zero on both axes counts as not laid out; a node of 0 by 40 still passes.
bool laid_out(const sp::ComputedNode& c) { return !(c.size.x == 0.0F && c.size.y == 0.0F); }

// max(v, 0) with a NaN giving 0.
float non_negative(float v) { return v > 0.0F ? v : 0.0F; }

}  // namespace

sp::Vec2 scroll_range(const sp::Node& style, const sp::ComputedNode& computed) {
  if (!laid_out(computed)) return {};
  const float s = computed.inverse_scale_factor;
  auto axis = [&](sp::OverflowAxis o, float content, float size) {
    return o == sp::OverflowAxis::Scroll ? non_negative(content * s - size * s) : 0.0F;
  };
  return {axis(style.overflow.x, computed.content_size.x, computed.size.x),
          axis(style.overflow.y, computed.content_size.y, computed.size.y)};
}

// Only the node pass advances animations, so an owner that no node links to keeps its animation at
// the start.
void sync_scroll_states(
    ecs::Res<sp::Time<>> time, ecs::MessageReader<ScrollIntent> intents, ecs::Query<ecs::Mut<ScrollState>> states,
    ecs::Query<ecs::Mut<ScrollStateOwner>, const sp::Node&, ecs::Mut<sp::ScrollPosition>,
               ecs::Opt<const sp::ComputedNode&>, ecs::Opt<ecs::Mut<ScrollPhysics>>,
               ecs::Opt<const StickToBottom&>>
        nodes,
    ecs::ResMut<Pacer> pacer, ecs::Local<std::vector<ecs::Entity>> with_intent) {
  // The local list survives between runs; without this, owners of old intents would still count as
  // having one.
  with_intent->clear();
  intents.for_each([&](const ScrollIntent& intent) {
    // Intents apply in reading order. A jump followed by an animation starts that animation at the
    // jump's offset, and a later jump drops an animation set before it. Intents for an entity
    // without a state are dropped.
    auto state = states.get(intent.owner);
    if (!state) return;
    ScrollState& s = (*state).get_mut();
    if (intent.kind == ScrollIntent::Kind::Jump) {
      s.offset = intent.offset;
      s.animation.reset();
    } else {
      // fmax drops a NaN duration for the minimum.
      const float duration = std::fmax(intent.duration, MIN_ANIMATION_SECS);
      s.animation = OffsetAnimation{s.offset, intent.offset, 0.0F, duration, intent.easing};
    }
    if (std::find(with_intent->begin(), with_intent->end(), intent.owner) == with_intent->end()) {
      with_intent->push_back(intent.owner);
    }
  });

  const float dt = time->delta_secs();
  bool animating = false;
  nodes.for_each([&](ecs::Mut<ScrollStateOwner> link, const sp::Node& style, ecs::Mut<sp::ScrollPosition> position,
                     ecs::Maybe<const sp::ComputedNode&> computed, ecs::Maybe<ecs::Mut<ScrollPhysics>> physics,
                     ecs::Maybe<const StickToBottom&> stick) {
    auto state = states.get(link.get().owner);
    if (!state) return;
    // Work happens on copies of the state and link, so that nothing is marked changed until the
    // final values are known.
    ScrollState next = (*state).get();
    ScrollStateOwner next_link = link.get();
    const bool has_intent =
        std::find(with_intent->begin(), with_intent->end(), next_link.owner) != with_intent->end();
    // Before the first layout the range is zero but means unknown, so clamping below skips the
    // upper limit and an early offset is not lost.
    const bool sized = computed && laid_out(*computed);
    const sp::Vec2 range = sized ? scroll_range(style, *computed) : sp::Vec2{};
    const sp::Vec2 viewport =
        sized ? sp::Vec2{computed->size.x * computed->inverse_scale_factor, computed->size.y * computed->inverse_scale_factor}
              : sp::Vec2{};
    // Mutable access marks a component changed, so it is taken only when the values differ.
    auto store = [&] {
      if (!((*state).get() == next)) (*state).get_mut() = next;
      if (!(link.get() == next_link)) link.get_mut() = next_link;
    };
    auto clear_simulation = [&] {
      if (physics && (*physics).get().simulation) (*physics).get_mut().clear_simulation();
    };
    const sp::Vec2 at = position.get().offset;

    // An intent takes precedence over an outside move in the same update. This branch returns
    // before the simulation is cleared, so physics that moves the node keeps running.
    if (!(at == next_link.synced) && !has_intent) {
      // Someone else moved the node: follow it, unclamped.
      next.offset = at;
      next.animation.reset();
      next.max_offset = range;
      next.viewport = viewport;
      next_link.synced = at;
      store();
      return;
    }
    // A simulation left running would keep moving the node away from the intent's target.
    if (has_intent) clear_simulation();
    if (next.animation) {
      OffsetAnimation& a = *next.animation;
      // An animation begun in this update starts here: the update's delta
      // (perhaps a long idle gap) is time before it began.
      if (!has_intent) a.elapsed += dt;
      // At the minimum duration the animation finishes at once, without a division by a tiny
      // number. Otherwise, 0.1 s into 0.4 s gives t = 0.25, and a linear easing from 100 to 300
      // yields 150.
      const float t = a.duration <= MIN_ANIMATION_SECS ? 1.0F : std::clamp(a.elapsed / a.duration, 0.0F, 1.0F);
      const float e = a.easing.apply(t);
      next.offset = a.from * (1.0F - e) + a.to * e;
      // The negated test also ends an animation whose t is NaN.
      if (!(t < 1.0F)) next.animation.reset();
      clear_simulation();
    }
    if (stick) {
      // `max_offset` must still hold the previous range here; it is replaced further down. With an
      // old range of 500, a threshold of 20 and an offset of 485, growth to 560 moves the offset
      // to 560, while an offset of 470 stays.
      const float old = next.max_offset.y;
      if (range.y > old && next.offset.y >= old - stick->threshold) {
        next.offset.y = range.y;
        next.animation.reset();
      }
    }
    auto clamp_axis = [&](sp::OverflowAxis o, float v, float hi) {
      if (o != sp::OverflowAxis::Scroll) return 0.0F;
      v = non_negative(v);
      return sized ? std::min(v, hi) : v;
    };
    const sp::Vec2 clamped{clamp_axis(style.overflow.x, next.offset.x, range.x),
                           clamp_axis(style.overflow.y, next.offset.y, range.y)};
    if (!(at == clamped)) position->offset = clamped;
    // This must equal the position just written, or the next run would take this system's own
    // write for an outside move and cancel the animation.
    next_link.synced = clamped;
    next.offset = clamped;
    next.max_offset = range;
    next.viewport = viewport;
    store();
    if (next.animation) animating = true;
  });
  detail::hold_wake<ScrollState>(pacer, animating, WaitDuration::from_nanos(SCROLL_WAKE_NS));
}

// Phases come from comparing positions. For offsets 0, 12, 30, 30 without a hold or simulation,
// the events are Started, Moved with delta 18, then Ended. At a step of 0.016 s that move has
// velocity 1125. Started and Ended carry zero delta and velocity.
void emit_scroll_notifications(ecs::Res<sp::Time<>> time,
                               ecs::Query<ecs::Entity, ecs::Mut<ScrollNotify>, const ScrollPhysics&, const sp::Node&,
                                          const sp::ComputedNode&, const sp::ScrollPosition&>
                                   nodes,
                               ecs::Commands commands, ecs::ResMut<Pacer> pacer) {
  const float dt = time->delta_secs();
  bool undriven_motion = false;
  nodes.for_each([&](ecs::Entity node, ecs::Mut<ScrollNotify> notify, const ScrollPhysics& physics,
                     const sp::Node& style, const sp::ComputedNode& computed, const sp::ScrollPosition& position) {
    // A held node or a live simulation keeps the scroll open even while the position rests, so a
    // pause during a hold sends no Ended.
    const bool driven = physics.held || physics.simulation.has_value();
    const sp::Vec2 at = position.offset;
    const sp::Vec2 delta = at - notify.get().last_offset;
    const bool moved = !(delta == sp::Vec2{});
    const bool scrolling = notify.get().scrolling;
    std::optional<ScrollPhase> phase;
    sp::Vec2 velocity;
    sp::Vec2 sent_delta;
    if (driven || moved) {
      if (!scrolling) {
        phase = ScrollPhase::Started;
      } else {
        phase = ScrollPhase::Moved;
        if (dt > 0.0F) {
          velocity = delta * (1.0F / dt);
          sent_delta = delta;
        }
      }
      // Ended is found only by a later update that sees no movement. Without a wake that update
      // could come much later.
      if (!driven) undriven_motion = true;
    } else if (scrolling) {
      phase = ScrollPhase::Ended;
    }
    const bool next_scrolling = phase ? *phase != ScrollPhase::Ended : scrolling;
    if (!(notify.get().last_offset == at) || notify.get().scrolling != next_scrolling) {
      notify->last_offset = at;
      notify->scrolling = next_scrolling;
    }
    if (!phase) return;
    ScrollEvent ev;
    ev.target = node;
    ev.offset = at;
    ev.max_offset = scroll_range(style, computed);
    ev.viewport = laid_out(computed)
                      ? sp::Vec2{computed.size.x * computed.inverse_scale_factor,
                                 computed.size.y * computed.inverse_scale_factor}
                      : sp::Vec2{};
    ev.velocity = velocity;
    ev.delta = sent_delta;
    ev.phase = *phase;
    commands.trigger(ev);
  });
  detail::hold_wake<ScrollNotify>(pacer, undriven_motion, WaitDuration::from_nanos(SCROLL_WAKE_NS));
}

void scroll_barrier(ecs::On<sp::Scroll> event, ecs::Query<ecs::Has<ScrollBarrier>> barriers) {
  // The lookup can fail, and a found row still carries a flag that may be false, so both are
  // tested.
  const auto has = barriers.get(event.entity());
  if (has && *has) event.propagate(false);
}

// The insert is queued and runs later, when the focused entity may be gone, hence the check inside
// the command.
void scroll_focus_into_view(ecs::Res<sp::InputFocus> focus, ecs::Commands commands) {
  const auto target = focus->get();
  if (!target) return;
  const ecs::Entity e = *target;
  commands.queue(
      [e](ecs::World& world) {
        if (world.contains(e)) world.insert(e, RevealPending(FOCUS_REVEAL));
      },
      "scroll_focus_into_view");
}

void ScrollPlugin::build(ecs::App& app) {
  namespace ui_node = world::ui_layout::ui_node;
  using plugin::core::VorlaUiProjection;
  app.init_resource<Pacer>();
  app.add_message<ScrollIntent>();
  app.add_observer<&scroll_barrier>();
  // Running before layout lets the new scroll position take effect in the same update's layout.
  app.add_systems(ecs::PostUpdate, ecs::system<&sync_scroll_states>()
                                       .in_set(ScrollStateSync::Systems)
                                       .in_set(VorlaUiProjection::Systems)
                                       .before(ui_node::UiNodeLayoutSystems::Layout));
  // Placed after the state sync so that it sees this update's offsets and ranges.
  app.add_systems(ecs::PostUpdate, ecs::system<&lazy::sync_lazy_columns>()
                                       .after(ScrollStateSync::Systems)
                                       .in_set(VorlaUiProjection::Systems)
                                       .before(ui_node::UiNodeLayoutSystems::Layout));
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&lazy::sync_lazy_columns_probe>().after(ui_node::UiNodeLayoutSystems::Layout));
  app.add_systems(ecs::Update, ecs::system<&scroll_physics_tick>());
  // Following the physics tick, this reports the tick's movement in the same update. Positions
  // written by the state sync in PostUpdate are reported in the next update.
  app.add_systems(ecs::Update, ecs::system<&emit_scroll_notifications>().after<&scroll_physics_tick>());
  app.add_systems(ecs::Update,
                  ecs::system<&scroll_focus_into_view>().run_if<&ecs::resource_changed<sp::InputFocus>>());
  app.add_systems(ecs::Update, ecs::system<&scrollbar::sync_scrollbars>());
  // Last comes after PostUpdate, so pending reveals are handled once this update's layout is done.
  app.add_systems(ecs::Last,
                  ecs::system<&apply_pending_reveals>().run_if<&ecs::any_with_component<RevealPending>>());
}

// Dependencies are checked here and not in `build`, so they may be added after this plugin.
void ScrollPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<gesture::GesturePlugin>()) base::fatal("ScrollPlugin requires GesturePlugin");
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("ScrollPlugin requires CorePlugin");
  if (!app.is_plugin_added<sp::InputFocusPlugin>()) {
    base::fatal(
        "ScrollPlugin requires the engine's input-focus plugin: use the default plugin group or add "
        "ecs::std_plugins::InputFocusPlugin explicitly");
  }
}

}  // namespace vorla_framework::widgets::scroll
