/*
 * Shows and hides entities by writing their flow display and their Visibility together. A bound
 * target follows the DisplayValue of its source through project_display_values, while
 * SetCommandDisplay switches one entity directly. Both ways save the display and visibility found
 * beforehand, so showing puts those back rather than a default. A binding is stored on both ends,
 * DisplayBinding on the target and DisplayTargets on the source, and the on_replace hook keeps the
 * two in step.
 */
#include "vorla_framework/world/display/display.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

namespace vorla_framework::world::display {

namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowDisplay;
using ui_layout::flow::UiFlow;

// Takes the target off its source's list when the binding goes. If the source or its list is
// already gone there is nothing to undo; a list that becomes empty stays on the source.
void DisplayBinding::on_replace(ecs::DeferredWorld w, ecs::HookContext ctx) {
  const DisplayBinding* binding = w.get<DisplayBinding>(ctx.entity);
  if (!binding) return;
  ecs::Mut<DisplayTargets> list = w.get_mut<DisplayTargets>(binding->source);
  if (!list) return;
  auto& v = list.get_mut().targets;
  v.erase(std::remove(v.begin(), v.end(), ctx.entity), v.end());
}

namespace {

// Writes the display and visibility a target shows; only differences.
void show(ecs::Mut<UiFlow>& flow, ecs::Mut<sp::Visibility>* visibility, bool hidden, FlowDisplay display,
          sp::VisibilityKind kind) {
  // The target is hidden when the source's `shown` equals `hidden_value`. With `hidden_value`
  // false it disappears while `shown` is false; with true the sense is reversed.
  const FlowDisplay want_display = hidden ? FlowDisplay::None : display;
  if (flow.get().display != want_display) flow.get_mut().display = want_display;
  const sp::VisibilityKind want = hidden ? sp::VisibilityKind::Hidden : kind;
  if (visibility && visibility->get().kind != want) visibility->get_mut().kind = want;
}

}  // namespace

void BindCommandDisplay::apply(ecs::World& world) const {
  // An entity that vanished before the command ran is ignored, but a missing component on a live
  // one is a caller's mistake and fails the checks below.
  if (!world.contains(target) || !world.contains(source)) return;
  const DisplayValue* value = world.get<DisplayValue>(source);
  QUON_CHECK(value != nullptr, "a native display source must carry DisplayValue");
  const UiFlow* flow = world.get<UiFlow>(target);
  QUON_CHECK(flow != nullptr, "a native display target must carry UiFlow");
  // A second binding could be made while the first has the target hidden, and would then save None
  // as the display to go back to.
  QUON_CHECK(world.get<DisplayBinding>(target) == nullptr, "a native display target may have only one source");
  const sp::Visibility* visibility = world.get<sp::Visibility>(target);
  // Must be captured before show() runs, which may overwrite both values.
  const DisplayBinding binding{source, flow->display,
                               visibility ? visibility->kind : sp::VisibilityKind::Inherited, hidden_value};
  const bool hidden = value->shown == hidden_value;
  world.insert(target, binding);
  if (ecs::Mut<DisplayTargets> list = world.get_mut<DisplayTargets>(source)) {
    list.get_mut().targets.push_back(target);
  } else {
    world.insert(source, DisplayTargets{{target}});
  }
  ecs::Mut<UiFlow> flow_mut = world.get_mut<UiFlow>(target);
  ecs::Mut<sp::Visibility> vis = world.get_mut<sp::Visibility>(target);
  // Applied right away, because project_display_values reacts to changes of the source's value and
  // not to new bindings.
  show(flow_mut, vis ? &vis : nullptr, hidden, binding.display, binding.visibility);
}

void BindCommandDisplay::queue(ecs::Commands& commands) const {
  commands.queue([cmd = *this](ecs::World& world) { cmd.apply(world); }, "BindCommandDisplay");
}

void SetCommandDisplay::apply(ecs::World& world, ecs::Entity entity) const {
  if (!world.contains(entity)) return;
  const UiFlow* flow = world.get<UiFlow>(entity);
  if (!flow) return;
  RetainedDisplay retained;
  // The state is saved on the first call and reused afterwards. Hiding twice and then showing
  // therefore restores the original display, not the None written by the first hide.
  if (const RetainedDisplay* kept = world.get<RetainedDisplay>(entity)) {
    retained = *kept;
  } else {
    // If None were saved here, a later call with `visible` set would restore None and the entity
    // would never appear.
    QUON_CHECK(flow->display != FlowDisplay::None,
               "display updates must observe an entity's authored display before hiding it");
    const sp::Visibility* visibility = world.get<sp::Visibility>(entity);
    retained = RetainedDisplay{visibility ? visibility->kind : sp::VisibilityKind::Inherited, flow->display};
    world.insert(entity, retained);
  }
  // Fetched anew after the insert above, rather than writing through the pointer read earlier.
  ecs::Mut<UiFlow> flow_mut = world.get_mut<UiFlow>(entity);
  const FlowDisplay want = visible ? retained.display : FlowDisplay::None;
  if (flow_mut.get().display != want) flow_mut.get_mut().display = want;
  const sp::VisibilityKind kind = visible ? retained.visibility : sp::VisibilityKind::Hidden;
  if (ecs::Mut<sp::Visibility> vis = world.get_mut<sp::Visibility>(entity)) {
    if (vis.get().kind != kind) vis.get_mut().kind = kind;
  } else {
    // An entity without Visibility is given one here, whereas a bound target without it just has
    // its display changed.
    world.insert(entity, sp::Visibility{kind});
  }
}

void SetCommandDisplay::queue(ecs::Commands& commands, ecs::Entity entity) const {
  commands.entity(entity).queue([cmd = *this](ecs::World& world, ecs::Entity e) { cmd.apply(world, e); });
}

void project_display_values(
    ecs::Query<const DisplayValue&, const DisplayTargets&, ecs::Changed<DisplayValue>> sources,
    ecs::Query<const DisplayBinding&, ecs::Mut<UiFlow>, ecs::Opt<ecs::Mut<sp::Visibility>>> targets) {
  sources.for_each([&](const DisplayValue& value, const DisplayTargets& list) {
    for (const ecs::Entity target : list.targets) {
      auto item = targets.get(target);
      // A listed target that is gone or has lost its binding or flow is passed over.
      if (!item) continue;
      auto& [binding, flow, visibility] = *item;
      ecs::Mut<sp::Visibility>* vis = visibility ? &*visibility : nullptr;
      show(flow, vis, value.shown == binding.hidden_value, binding.display, binding.visibility);
    }
  });
}

void DisplayPlugin::build(ecs::App& app) {
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&project_display_values>().in_set(plugin::core::VorlaUiProjection::Systems));
}

void DisplayPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("DisplayPlugin requires CorePlugin");
}

}  // namespace vorla_framework::world::display
