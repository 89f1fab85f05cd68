#include "base/check.hpp"
#include "ecs/small_vec.hpp"
#include "vorla_framework/core/seams.hpp"
#include "vorla_framework/direction/direction.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

namespace vorla_framework::direction {

namespace {

sp::InlineDirection inline_direction(LayoutDirection d) {
  return d == LayoutDirection::RightToLeft ? sp::InlineDirection::RightToLeft : sp::InlineDirection::LeftToRight;
}

world::ui_layout::flow::FlowDirection flow_direction(LayoutDirection d) {
  return d == LayoutDirection::RightToLeft ? world::ui_layout::flow::FlowDirection::RightToLeft
                                           : world::ui_layout::flow::FlowDirection::LeftToRight;
}

}  // namespace

void seed_resolved_direction(
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<sp::Node>, ecs::Added<UiFlow>>, ecs::Without<ResolvedDirection>> fresh,
    ecs::Commands commands) {
  for (ecs::Entity e : fresh) commands.entity(e).try_insert(ResolvedDirection{});
}

void propagate_direction(ecs::Option<ecs::Res<Directionality>> directionality, ecs::ResMut<DirectionState> state,
                         ecs::ParamSet<DirectionTriggerQuery, DirectionNodeQuery> tree,
                         ecs::Query<ecs::Entity, ecs::Changed<DirectionOverride>> overrides,
                         ecs::RemovedComponents<DirectionOverride> removed, DirectionRootQuery roots) {
  const LayoutDirection app = directionality ? (*directionality)->value : LayoutDirection::LeftToRight;
  // Removal notices are consumed on every run, whatever else triggers it.
  const bool override_removed = !removed.is_empty();
  if (override_removed) removed.read();
  const bool recompute = app != state.get().last_applied || override_removed || !tree.p<0>().is_empty() ||
                         !overrides.is_empty();
  if (!recompute) return;

  DirectionState& st = *state;
  const DirectionNodeQuery nodes = tree.p<1>();
  st.last_applied = app;
  ecs::SmallVec<ecs::Entity, 8> root_list;
  for (ecs::Entity r : roots) root_list.push_back(r);
  st.stack.clear();
  for (ecs::Entity r : root_list) st.stack.emplace_back(r, app);

  while (!st.stack.empty()) {
    const auto [e, inherited] = st.stack.back();
    st.stack.pop_back();
    auto item = nodes.get(e);
    if (!item) continue;
    auto& [override_dir, children, resolved, node, flow, physical] = *item;
    const LayoutDirection d = override_dir ? override_dir->direction() : inherited;
    if (resolved) {
      if (!physical) {
        if (node && node->get().direction != inline_direction(d)) (*node)->direction = inline_direction(d);
        if (flow && flow->get().layout_direction != flow_direction(d)) (*flow)->layout_direction = flow_direction(d);
      }
      if (resolved->get().value != d) (*resolved)->value = d;
    }
    if (!children) continue;
    // Pushed in reverse, so children are visited in child order.
    const std::vector<ecs::Entity>& kids = children->collection();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) st.stack.emplace_back(*it, d);
  }
}

void DirectionPlugin::build(ecs::App& app) {
  app.init_resource<Directionality>().init_resource<DirectionState>();
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&seed_resolved_direction>(), ecs::system<&propagate_direction>(),
                             ecs::group(ecs::system<&resolve_inline_offsets>(),
                                        ecs::system<&resolve_directional_layout>()))
                      .after(plugin::core::VorlaUiProjection::Systems)
                      .before(world::ui_layout::ui_node::UiLayoutSystems::Layout));
}

void DirectionPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("DirectionPlugin requires CorePlugin");
}

}  // namespace vorla_framework::direction
