/*
 * Moves scroll containers on each tick: a running simulation sets the offset, an offset left
 * outside its range is brought back, and any remaining overscroll is shown by shifting the
 * children. These steps run in that order, each reading the offset the one before it left. Springs
 * and tweens share the ScrollSimulation interface, so the tick runs both alike. One wake key in
 * the pacer is held while a container is active and withdrawn once none is.
 */
#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "vorla_framework/physics/bounce.hpp"
#include "vorla_framework/widgets/scroll/scroll.hpp"
#include "widgets/scroll/pacing.hpp"

namespace vorla_framework::widgets::scroll {

using event_loop_bridge::config::WaitDuration;

namespace {

base::log::Logger& scroll_log() {
  static base::log::Logger& log = base::log::get("vorla_framework::widgets::scroll");
  return log;
}

constexpr physics::SpringDescription SPRING_BACK{0.5F, 100.0F, 15.55635F};
constexpr float SPRING_BACK_DISTANCE_TOLERANCE = 1.0F;
constexpr float SPRING_BACK_VELOCITY_TOLERANCE = 20.0F;

// Holds the bounce simulation by value, so the tick can own and run it like any other
// ScrollSimulation.
class BounceAxis final : public ScrollSimulation {
 public:
  explicit BounceAxis(physics::BounceSimulation sim) : sim_(sim) {}
  float position(float t) const override { return sim_.position(t); }
  float velocity(float t) const override { return sim_.velocity(t); }
  bool is_done(float t) const override { return sim_.is_done(t); }

 private:
  physics::BounceSimulation sim_;
};

// The upper bound is raised to at least 0 because std::clamp is undefined when its bounds are
// reversed. A range of -20 therefore gives 0.
float clamp_to(float v, float hi) { return std::clamp(v, 0.0F, std::max(hi, 0.0F)); }

}  // namespace

const char* edge_mode_name(ScrollEdgeMode mode) {
  switch (mode) {
    case ScrollEdgeMode::Clamp:
      return "Clamp";
    case ScrollEdgeMode::Bounce:
      return "Bounce";
  }
  return "Unknown";
}

// Takes only a position and a range, so no speed from an earlier movement carries into the spring.
std::unique_ptr<ScrollSimulation> spring_back(float position, float range) {
  return std::make_unique<BounceAxis>(physics::BounceSimulation::create(
      position, 0.0F, 0.0F, range, SPRING_BACK, SPRING_BACK_DISTANCE_TOLERANCE, SPRING_BACK_VELOCITY_TOLERANCE));
}

// Sets the key without comparing, for callers that install a simulation outside the tick; the tick
// itself goes through hold_wake.
void request_physics_wake(Pacer& pacer) { pacer.set<ScrollPhysics>(WaitDuration::from_nanos(SCROLL_WAKE_NS)); }

// From 100 to 300 over 0.5 s, t = 0.25 gives q = 0.5, which is 200 if the easing is linear there.
// A duration of zero or less goes straight to q = 1 and avoids the division.
float ScrollTween::position(float t) const {
  const float q = duration_ > 0.0F ? std::clamp(t / duration_, 0.0F, 1.0F) : 1.0F;
  return from_ + (to_ - from_) * easing_.apply(q);
}

// Estimates the speed from two samples 2 ms apart. Well past the end both samples are equal, so
// the result is 0.
float ScrollTween::velocity(float t) const {
  return (position(t + 0.001F) - position(t - 0.001F)) / 0.002F;
}

void scroll_physics_tick(
    ecs::Res<sp::Time<>> time,
    ecs::Query<ecs::Mut<ScrollPhysics>, const sp::Node&, const sp::ComputedNode&, ecs::Mut<sp::ScrollPosition>,
               ecs::Opt<const ecs::Children&>>
        nodes,
    ecs::Query<ecs::Mut<sp::UiTransform>, ecs::Has<scrollbar::ScrollbarState>> children, ecs::ResMut<Pacer> pacer) {
  const float dt = time->delta_secs();
  bool any_active = false;
  nodes.for_each([&](ecs::Mut<ScrollPhysics> physics, const sp::Node& style, const sp::ComputedNode& computed,
                     ecs::Mut<sp::ScrollPosition> position, ecs::Maybe<const ecs::Children&> kids) {
    // A node without a size has no known range yet. Its offset is neither clamped nor sprung back,
    // which would otherwise pull it to 0.
    const bool sized = !(computed.size.x == 0.0F && computed.size.y == 0.0F);
    const sp::Vec2 range = sized ? scroll_range(style, computed) : sp::Vec2{};
    const ScrollEdgeMode mode = physics.get().edge_mode;
    bool active = false;

    if (physics.get().simulation) {
      ScrollSimulationSlot& slot = *physics->simulation;
      // The clock moves before sampling, because a clamped axis sampled at exactly 0 ends at once.
      slot.elapsed += dt;
      const bool clamping = mode == ScrollEdgeMode::Clamp && sized;
      // Starting from the current offset leaves an axis without a simulation where it is.
      sp::Vec2 p = position.get().offset;
      auto step = [&](std::unique_ptr<ScrollSimulation>& sim, float& out, float hi) {
        if (!sim) return;
        float v = sim->position(slot.elapsed);
        const bool done = sim->is_done(slot.elapsed);
        bool ended = done;
        // With a range of 400, a sample of 430 is written as 400 and ends that axis, while the
        // other axis runs on.
        if (clamping) {
          if (v <= 0.0F) {
            v = 0.0F;
            ended = true;
          } else if (v >= hi) {
            v = hi;
            ended = true;
          }
        }
        out = v;
        if (ended) sim.reset();
      };
      step(slot.x, p.x, range.x);
      step(slot.y, p.y, range.y);
      if (!(p == position.get().offset)) {
        position->offset = p;
        active = true;
      }
      if (slot.x || slot.y) {
        active = true;
      } else {
        // `slot` refers into the simulation, so its time is logged before the clear.
        scroll_log().debug("scroll fling settled: pos=({}, {}) after {:.3f}s (mode={})", p.x, p.y, slot.elapsed,
                           edge_mode_name(mode));
        physics->clear_simulation();
      }
    }

    const sp::Vec2 at = position.get().offset;
    const sp::Vec2 inside{clamp_to(at.x, range.x), clamp_to(at.y, range.y)};
    // Content that is held may stay outside its range until released. Otherwise, at 430 with a
    // range of 400, Bounce installs a spring and Clamp writes 400 directly, with no further tick
    // needed.
    if (!physics.get().simulation && !physics.get().held && sized && !(at == inside)) {
      if (mode == ScrollEdgeMode::Bounce) {
        auto out_of_range = [](float v, float hi) { return v < 0.0F || v > hi; };
        std::unique_ptr<ScrollSimulation> x, y;
        // An axis inside its range keeps a null simulation, which `step` skips.
        if (out_of_range(at.x, range.x)) x = spring_back(at.x, range.x);
        if (out_of_range(at.y, range.y)) y = spring_back(at.y, range.y);
        physics->install(std::move(x), std::move(y));
        active = true;
      } else {
        position->offset = inside;
      }
    }

    // The overscroll shift shows the content pulled past its edge.
    const sp::Vec2 now = position.get().offset;
    sp::Vec2 shift;
    // An offset of 430 in a range of 400 gives a shift of 30 and moves the children by -30 px; an
    // offset of -20 moves them by +20 px.
    if (mode == ScrollEdgeMode::Bounce && sized) shift = now - sp::Vec2{clamp_to(now.x, range.x), clamp_to(now.y, range.y)};
    const sp::Vec2 previous = physics.get().overscroll;
    // The previous shift counts too, so children get one last write back to 0 when the overscroll
    // ends. After that their translations are left alone.
    if (!(shift == sp::Vec2{} && previous == sp::Vec2{})) {
      const bool changed = !(shift == previous);
      if (changed) physics->overscroll = shift;
      bool wrote = false;
      if (kids) {
        const sp::Val tx = sp::Val::px(-shift.x);
        const sp::Val ty = sp::Val::px(-shift.y);
        for (ecs::Entity child : kids->collection()) {
          auto item = children.get(child);
          if (!item) continue;
          auto& [transform, is_bar] = *item;
          // Scrollbars do not move with the pulled content.
          if (is_bar) continue;
          // Each child is compared by itself, so one added while the shift holds still is moved
          // too.
          if (transform.get().translation_x == tx && transform.get().translation_y == ty) continue;
          transform->translation_x = tx;
          transform->translation_y = ty;
          wrote = true;
        }
      }
      // A shift that holds still (content held past its edge) needs no
      // further updates; only a moving one does.
      if (changed || wrote) active = true;
    }
    if (physics.get().simulation) active = true;
    if (active) any_active = true;
  });
  detail::hold_wake<ScrollPhysics>(pacer, any_active, WaitDuration::from_nanos(SCROLL_WAKE_NS));
}

}  // namespace vorla_framework::widgets::scroll
