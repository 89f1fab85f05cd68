/*
 * Works out the layout direction of each entity below the layout roots and writes it to the
 * components that use it. New nodes are seeded with a ResolvedDirection first, then one walk
 * carries the app-wide direction down the tree, replaced wherever an override sits. Results go
 * into a scratch table indexed by entity and from there to the components, changing only what
 * differs. The resolvers that follow in the chain react to those changes, so the order of the
 * systems matters.
 */
#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/small_vec.hpp"
#include "vorla_framework/core/plugin_names.hpp"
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
                         ecs::ParamSet<DirectionTriggerQuery, DirectionWriteQuery> tree,
                         ecs::Query<ecs::Entity, ecs::Changed<DirectionOverride>> changed_overrides,
                         ecs::RemovedComponents<DirectionOverride> removed, DirectionRootQuery roots,
                         ecs::Query<ecs::Entity, const ecs::Children&> children,
                         ecs::Query<ecs::Entity, const DirectionOverride&> overrides) {
  const LayoutDirection app = directionality ? (*directionality)->value : LayoutDirection::LeftToRight;
  // Removal notices are consumed on every run, whatever else triggers it.
  const bool override_removed = !removed.is_empty();
  if (override_removed) removed.read();
  // Any one trigger recomputes the whole tree, since a single override or a moved entity can
  // affect all of its descendants.
  const bool recompute = app != state.get().last_applied || override_removed || !tree.p<0>().is_empty() ||
                         !changed_overrides.is_empty();
  if (!recompute) return;

  DirectionState& st = *state;
  st.last_applied = app;
  DirectionState::Scratch& s = st.scratch;

  // Gathered in table order (a scan is much cheaper than a lookup per
  // entity), then walked by entity index.
  auto fit = [](auto& v, uint32_t index, auto fill) {
    if (v.size() <= index) v.resize(index + 1, fill);
  };
  // Clears the values but keeps the room. The child pointers in particular refer to the previous
  // run's components and must not be followed. In the tables, -1 means no override and 0 means not
  // reached.
  std::fill(s.children.begin(), s.children.end(), nullptr);
  std::fill(s.overrides.begin(), s.overrides.end(), int8_t{-1});
  std::fill(s.resolved.begin(), s.resolved.end(), uint8_t{0});
  children.for_each([&](ecs::Entity e, const ecs::Children& c) {
    fit(s.children, e.index, nullptr);
    s.children[e.index] = &c.collection();
  });
  overrides.for_each([&](ecs::Entity e, const DirectionOverride& o) {
    fit(s.overrides, e.index, int8_t{-1});
    s.overrides[e.index] = static_cast<int8_t>(o.direction());
  });

  ecs::SmallVec<ecs::Entity, 8> root_list;
  for (ecs::Entity r : roots) root_list.push_back(r);
  st.stack.clear();
  for (ecs::Entity r : root_list) st.stack.emplace_back(r, app);
  // An explicit stack instead of recursion, so a deep tree can't exhaust the call stack. The entry
  // is copied out before it is popped, because the pushes below may reuse or move its storage.
  while (!st.stack.empty()) {
    const auto [e, inherited] = st.stack.back();
    st.stack.pop_back();
    const uint32_t i = e.index;
    // An override applies to its entity and is what the children inherit: under a left-to-right
    // app, a right-to-left panel turns its whole subtree until a descendant overrides it again.
    const LayoutDirection d =
        i < s.overrides.size() && s.overrides[i] >= 0 ? static_cast<LayoutDirection>(s.overrides[i]) : inherited;
    fit(s.resolved, i, uint8_t{0});
    // Shifted by one to keep 0 free for "not reached"; the write pass subtracts it again.
    s.resolved[i] = static_cast<uint8_t>(1 + static_cast<uint8_t>(d));
    if (i >= s.children.size() || !s.children[i]) continue;
    // Pushed in reverse, so children are visited in child order.
    const std::vector<ecs::Entity>& kids = *s.children[i];
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) st.stack.emplace_back(*it, d);
  }

  // Compare-then-set: only real changes are marked.
  tree.p<1>().for_each([&](ecs::Entity e, auto&& resolved, auto&& node, auto&& flow, bool physical) {
    if (e.index >= s.resolved.size() || s.resolved[e.index] == 0) return;  // not below a layout root
    const LayoutDirection d = static_cast<LayoutDirection>(s.resolved[e.index] - 1);
    // A physical entity keeps the direction its node and flow already have, yet its resolved value
    // is still updated below.
    if (!physical) {
      if (node && node->get().direction != inline_direction(d)) (*node)->direction = inline_direction(d);
      if (flow && flow->get().layout_direction != flow_direction(d)) (*flow)->layout_direction = flow_direction(d);
    }
    // This mark is what the offset and directional layout systems filter on, so writing an equal
    // value would make them redo the entity.
    if (resolved.get().value != d) resolved->value = d;
  });
}

void DirectionPlugin::build(ecs::App& app) {
  app.init_resource<Directionality>().init_resource<DirectionState>();
  // Runs after the projection systems and before layout, so that layout works with the direction
  // and mirrored sides of the same update.
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&seed_resolved_direction>(), ecs::system<&propagate_direction>(),
                             ecs::group(ecs::system<&resolve_inline_offsets>(),
                                        ecs::system<&resolve_directional_layout>()))
                      .after(plugin::core::VorlaUiProjection::Systems)
                      .before(world::ui_layout::ui_node::UiNodeLayoutSystems::Layout));
}

void DirectionPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("DirectionPlugin requires CorePlugin");
}

}  // namespace vorla_framework::direction
