/*
 * Draws a busy spinner as a ring of round dots whose brightness runs around the circle. The
 * builder spawns the dots first and then a root that holds them, with a Motion component recording
 * the dot entities, the phase and the style last applied. Two systems work on that record: one
 * resizes and recolours the dots when the style or theme changes, the other moves the phase on
 * with time and rewrites the dot fills. Both derive a dot's look from its index through the same
 * two pure functions, so neither undoes the other's work. While no spinner is visible, the frame
 * pacing request is withdrawn.
 */
#include "vorla_framework/widgets/spinner/spinner.hpp"

#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/name.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/paint/paint.hpp"

namespace vorla_framework::widgets::spinner {
namespace {

// The dots draw over the fill of the control that holds them (a loading
// button): at its depth the opaque fill, drawn after them, would hide them.
constexpr float DOT_DEPTH = 1.0F;

namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::FlowPosition;
using Components = world::node::SceneComponents;

void require_size(float size) {
  if (!(std::isfinite(size) && size > 0.0F)) base::fatal("spinner size must be finite and positive");
}

// Floor rounds down, so negative input also lands in 0 to 1: -0.25 gives 0.75. dot_alpha relies on
// this when it subtracts the phase.
float frac(float x) { return x - std::floor(x); }

UiFlow root_flow(float size) {
  UiFlow f;
  f.width = FlowLength::px(size);
  f.height = FlowLength::px(size);
  return f;
}

UiFlow dot_flow(float size, size_t i) {
  const DotBox b = dot_box(size, i);
  UiFlow f;
  f.position = FlowPosition::Absolute;
  f.width = FlowLength::px(b.size);
  f.height = FlowLength::px(b.size);
  f.left = FlowLength::px(b.left);
  f.top = FlowLength::px(b.top);
  return f;
}

// The alpha replaces the colour's own instead of scaling it, so a translucent theme colour still
// fades over the full range.
rs::paint::Solid dot_fill(const ThemeColor& color, float alpha) {
  ThemeColor c = color;
  c.a = alpha;
  const ThemeColor l = theme::to_linear_rgb(c);
  return rs::paint::Solid{rs::ReactiveColor{l.r, l.g, l.b, l.a}};
}

// A corner radius of half the side turns the square into a circle. Index 0 serves for every dot,
// as the size does not depend on the index.
ReactiveSurface disc(float size, const ThemeColor& color, float alpha) {
  const float r = dot_box(size, 0).size / 2.0F;
  ReactiveSurface s;
  s.fills = {dot_fill(color, alpha)};
  s.corners.top = {r, r, r, r};
  s.corners.bottom = {r, r, r, r};
  return s;
}

}  // namespace

// Dot 0 sits at the top and higher indexes go clockwise, an eighth of a turn apart. The centres
// lie on a circle of radius h - r, so the dots touch the box edge from inside. For s = 100 the dot
// is 16 wide: dot 0 lands at left 42, top 0, and dot 2 at left 84, top 42. Below s = 12.5 the 2 px
// minimum takes over from the 16 percent.
DotBox dot_box(float s, size_t i) {
  const float d = std::max(0.16F * s, 2.0F);
  const float r = d / 2.0F;
  const float h = s / 2.0F;
  const float a = static_cast<float>(i) * 6.2831855F * 0.125F;
  return DotBox{d, std::sin(a) * (h - r) + h - r, h - std::cos(a) * (h - r) - r};
}

// The dot at the head of the turn has m = 0 and alpha 1; alpha falls towards 0.15 as m nears 1. At
// phase 0, dot 0 gets 1.0, dot 1 about 0.89 and dot 7 about 0.26. As the phase grows the head
// moves to higher indexes, and one turn takes 1 / 0.9, about 1.11, units of phase.
float dot_alpha(float phase, size_t i) {
  const float f = frac(0.9F * phase);
  const float m = frac(static_cast<float>(i) * 0.125F - f);
  return (1.0F - m) * 0.85F + 0.15F;
}

ecs::Entity SpinnerBuilder::spawn(ecs::Commands& commands) && {
  require_size(style.size);
  Motion motion;
  motion.last_advance = started_at;
  // Recording the applied style and colour lets project_spinner_styles skip a new spinner that
  // already matches.
  motion.projected = style;
  motion.color = color;
  // The dots come before the root because Motion must hold their entities. They start at the
  // dimmest alpha, 0.15, until a system paints them for the current phase.
  for (size_t i = 0; i < DOT_COUNT; ++i) {
    motion.dots[i] = commands
                         .spawn(Components::name("vorla_spinner_dot"), dot_flow(style.size, i),
                                disc(style.size, color, 0.15F), Components::depth(DOT_DEPTH),
                                Components::picking_ignore())
                         .id();
  }
  ecs::EntityCommands root = commands.spawn(Components::name("vorla_spinner"), Spinner{}, style,
                                            world::node::LayoutNode{}, root_flow(style.size), Components::depth(0.0F),
                                            Components::picking_ignore());
  for (ecs::Entity dot : motion.dots) root.add_child(dot);
  root.insert(std::move(motion));
  return root.id();
}

// The With and Without filters on Spinner keep the two queries that write UiFlow from reaching the
// same entity.
void project_spinner_styles(
    ecs::Res<theme::Theme> theme,
    ecs::Query<ecs::Entity, ecs::Ref<SpinnerStyle>, ecs::Mut<Motion>, ecs::Mut<UiFlow>, ecs::With<Spinner>> spinners,
    ecs::Query<ecs::Mut<UiFlow>, ecs::Mut<ReactiveSurface>, ecs::Without<Spinner>> dots, RestyledSpinners restyled) {
  const bool theme_changed = theme.is_changed();
  if (!theme_changed && restyled.is_empty()) return;
  for (auto [e, style, motion, flow] : spinners) {
    (void)e;
    if (!theme_changed && !style.is_changed()) continue;
    const SpinnerStyle& s = *style;
    require_size(s.size);
    // A style without its own colour follows the theme accent, which is why a theme change has to
    // visit every spinner, restyled or not.
    const ThemeColor color = s.color.value_or(theme->accent);
    // A change flag does not mean a new value: a theme edit that leaves the accent alone ends
    // here, with nothing written.
    if (motion.get().projected == s && motion.get().color == color) continue;
    // Only the size: the rest of the root's flow is its holder's (a
    // button's one-cell grid places it over the content there).
    UiFlow sized = flow.get();
    sized.width = sized.height = FlowLength::px(s.size);
    flow.set_if_neq(sized);
    const float phase = motion.get().phase;
    for (size_t i = 0; i < DOT_COUNT; ++i) {
      auto dot = dots.get(motion.get().dots[i]);
      if (!dot) continue;
      auto& [dot_flow_value, surface] = *dot;
      dot_flow_value.set_if_neq(dot_flow(s.size, i));
      // The current phase is used, so a restyle in mid-turn keeps the brightness pattern where it
      // was.
      surface.set_if_neq(disc(s.size, color, dot_alpha(phase, i)));
    }
    motion->projected = s;
    motion->color = color;
  }
}

void advance_spinners(
    ecs::Res<sp::Time<>> time, ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
    ecs::Query<ecs::Mut<Motion>, ecs::Opt<const world::ui_layout::Dimension&>,
               ecs::Opt<const sp::InheritedVisibility&>, ecs::With<Spinner>>
        spinners,
    ecs::Query<ecs::Mut<ReactiveSurface>, ecs::Without<Spinner>> dots, StirredSpinners stirred,
    ecs::Local<bool> at_rest) {
  // With nothing turning, nothing stirred and no pacing left to withdraw, the pass ends before it
  // walks the spinners.
  if (*at_rest && stirred.is_empty() && !pacer.get().contains<SpinnerPacing>()) return;
  // A spinner counts as active once layout has given it a positive size and it is not hidden. A
  // missing size means inactive, but a missing visibility component means visible.
  auto active = [](const auto& size, const auto& visible) {
    return size && size->width > 0.0F && size->height > 0.0F && (!visible || visible->visible);
  };
  bool any = false;
  for (auto [motion, size, visible] : spinners) {
    (void)motion;
    if (active(size, visible)) {
      any = true;
      break;
    }
  }
  if (!any) {
    if (pacer.get().contains<SpinnerPacing>()) pacer->remove<SpinnerPacing>();
    // Inactive spinners forget their last advance so that they resume
    // without a jump.
    for (auto [motion, size, visible] : spinners) {
      (void)size;
      (void)visible;
      if (motion.get().last_advance) motion->last_advance.reset();
    }
    *at_rest = true;
    return;
  }
  *at_rest = false;
  // The pacing entry is shared by all spinners: set once when the first becomes active, removed
  // when the last stops.
  if (!pacer.get().contains<SpinnerPacing>()) {
    pacer->set<SpinnerPacing>(event_loop_bridge::config::WaitDuration::from_nanos(PACING_NS), false);
  }
  const double now = time->elapsed_secs_f64();
  for (auto [motion, size, visible] : spinners) {
    if (!active(size, visible)) {
      if (motion.get().last_advance) motion->last_advance.reset();
      continue;
    }
    const std::optional<double> last = motion.get().last_advance;
    // With no earlier time there is no span to add, so this pass just notes the start; the phase
    // moves from the next one.
    if (!last) {
      motion->last_advance = now;
      continue;
    }
    // A skipped pass leaves last_advance as it was, so the next accepted step covers the whole
    // span and no time is lost.
    if (now - *last < ADVANCE_GATE) continue;
    float phase = std::fmod(motion.get().phase + static_cast<float>(now - *last), PERIOD);
    // fmod keeps the sign of its first argument, so a negative remainder is lifted back into the
    // period.
    if (phase < 0.0F) phase += PERIOD;
    motion->phase = phase;
    motion->last_advance = now;
    const Motion& m = motion.get();
    for (size_t i = 0; i < DOT_COUNT; ++i) {
      auto dot = dots.get(m.dots[i]);
      if (!dot) continue;
      ecs::Mut<ReactiveSurface>& surface = *dot;
      const rs::ReactivePaint fill = dot_fill(m.color, dot_alpha(phase, i));
      const auto& fills = surface.get().fills;
      // A dot whose first fill already matches is left unwritten. Otherwise just the fills are
      // replaced; size and corners belong to project_spinner_styles.
      if (!fills.empty() && fills.front() == fill) continue;
      surface->fills.clear();
      surface->fills.push_back(fill);
    }
  }
}

void SpinnerPlugin::build(ecs::App& app) {
  app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  app.add_systems(ecs::Update, ecs::system<&project_spinner_styles>().in_set(SpinnerStyleProjection::Project));
  app.add_systems(ecs::Update, ecs::system<&advance_spinners>());
}

void SpinnerPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("SpinnerPlugin requires CorePlugin");
  if (!app.is_plugin_added<sp::TimePlugin>()) {
    base::fatal(
        "SpinnerPlugin requires the engine's time plugin: use the default plugin group or add "
        "ecs::std_plugins::TimePlugin explicitly");
  }
  if (!app.is_plugin_added<world::paint::PaintPlugin>()) base::fatal("SpinnerPlugin requires PaintPlugin");
  if (!app.is_plugin_added<theme::ThemePlugin>()) base::fatal("SpinnerPlugin requires ThemePlugin");
}

}  // namespace vorla_framework::widgets::spinner
