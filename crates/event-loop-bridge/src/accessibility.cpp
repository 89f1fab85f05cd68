#include "event_loop_bridge/accessibility.hpp"

#include <unordered_map>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"

namespace event_loop_bridge::accessibility {

namespace sp = ecs::std_plugins;

BridgeAccessibilityAdapters::Borrow::Borrow(BridgeAccessibilityAdapters& table) : table_(&table) {
  QUON_CHECK(!table.borrowed_, "BridgeAccessibilityAdapters already borrowed");
  table.borrowed_ = true;
}

BridgeAccessibilityAdapters::Borrow::~Borrow() { table_->borrowed_ = false; }

windowing::AccessNode to_access_node(const sp::AccessibilityNode& node) {
  windowing::AccessNode out;
  out.role = node.role;
  out.label = node.label;
  out.numeric_value = node.numeric_value;
  out.min_numeric_value = node.min_numeric_value;
  out.max_numeric_value = node.max_numeric_value;
  out.numeric_value_step = node.numeric_value_step;
  out.value = node.value;
  out.toggled = node.toggled;
  out.disabled = node.disabled;
  out.read_only = node.read_only;
  out.description = node.description;
  out.expanded = node.expanded;
  out.selected = node.selected;
  for (sp::Action a : node.actions) {
    if (a != sp::Action::Click && a != sp::Action::CustomAction) out.actions.push_back(a);
  }
  if (node.custom_actions) out.custom_actions = *node.custom_actions;
  return out;
}

namespace {

sp::ActionRequest to_engine_request(const windowing::AccessActionRequest& r) {
  return sp::ActionRequest{r.action, ecs::Entity::from_bits(r.target), r.text_value, r.numeric_value,
                           r.custom_action};
}

}  // namespace

void prepare_window_accessibility(windowing::ActiveEventLoop& loop, windowing::Window& window, ecs::Entity entity,
                                  std::string name, const sp::AccessibilityRequested& requested,
                                  BridgeAccessibilityAdapters& adapters, BridgeActionRequestHandlers& handlers,
                                  std::function<void()> wake) {
  auto state = std::make_shared<AccessibilityWindowState>();
  state->name = std::move(name);
  state->entity = entity;
  state->requested = requested;
  auto queue = std::make_shared<ActionRequestQueue>();

  windowing::AccessibilityHandlers callbacks;
  callbacks.activation = [state, wake] {
    std::lock_guard lock(state->mutex);
    windowing::AccessNode root;
    root.role = sp::Role::Window;
    root.label = state->name;
    windowing::AccessTreeUpdate update;
    const uint64_t id = state->entity.bits();
    update.nodes.emplace_back(id, std::move(root));
    update.tree = windowing::AccessTreeDescription{id, TOOLKIT_NAME, TOOLKIT_VERSION};
    update.focus = id;
    state->requested.set(true);
    // The full tree follows from the next update; ask for one.
    if (wake) wake();
    return update;
  };
  callbacks.action = [queue, wake = std::move(wake)](windowing::AccessActionRequest request) {
    queue->push(to_engine_request(request));
    if (wake) wake();
  };
  callbacks.deactivation = [] {};

  adapters.insert(entity, loop.create_accessibility_adapter(window, std::move(callbacks)));
  handlers.queues[entity] = std::move(queue);
}

windowing::AccessTreeUpdate build_tree_update(ecs::Entity window, const std::string& title, bool focused,
                                              const std::vector<NodeEntry>& nodes,
                                              const std::function<bool(ecs::Entity)>& has_node,
                                              std::optional<ecs::Entity> focus) {
  windowing::AccessTreeUpdate update;
  std::vector<uint64_t> window_children;
  update.nodes.reserve(nodes.size() + 1);
  update.nodes.emplace_back(window.bits(), windowing::AccessNode{});
  // Hidden nodes are left out; their shown descendants take their place in
  // the nearest shown ancestor's child list (explicit stack: deep trees
  // stay off the call stack).
  std::unordered_map<uint64_t, const NodeEntry*> by_entity;
  for (const NodeEntry& n : nodes) by_entity.emplace(n.entity.bits(), &n);
  std::vector<ecs::Entity> stack;
  auto shown_children = [&](const NodeEntry& n, std::vector<uint64_t>& out) {
    if (!n.children) return;
    stack.assign(n.children->rbegin(), n.children->rend());
    while (!stack.empty()) {
      const ecs::Entity child = stack.back();
      stack.pop_back();
      if (!has_node(child)) continue;
      auto it = by_entity.find(child.bits());
      if (it != by_entity.end() && it->second->node->hidden) {
        if (it->second->children) stack.insert(stack.end(), it->second->children->rbegin(), it->second->children->rend());
        continue;
      }
      out.push_back(child.bits());
    }
  };
  for (const NodeEntry& n : nodes) {
    if (n.node->hidden) {
      if (!n.parent_has_node) shown_children(n, window_children);
      continue;
    }
    windowing::AccessNode node = to_access_node(*n.node);
    if (n.bounds) node.bounds = windowing::AccessRect{n.bounds->x, n.bounds->y, n.bounds->width, n.bounds->height};
    if (!n.parent_has_node) window_children.push_back(n.entity.bits());
    shown_children(n, node.children);
    update.nodes.emplace_back(n.entity.bits(), std::move(node));
  }
  windowing::AccessNode& root = update.nodes.front().second;
  root.role = sp::Role::Window;
  if (focused) root.label = title;
  root.children = std::move(window_children);
  // Focus on a node the update leaves out would name an object the bus
  // knows nothing of (a nameless, roleless entry): the window stands in.
  bool focus_published = false;
  if (focus) {
    auto it = by_entity.find(focus->bits());
    focus_published = has_node(*focus) && it != by_entity.end() && !it->second->node->hidden;
  }
  update.focus = focus_published ? focus->bits() : window.bits();
  return update;
}

bool should_update_accessibility_nodes(ecs::Res<sp::AccessibilityRequested> requested,
                                       ecs::Res<sp::ManageAccessibilityUpdates> manage) {
  return requested->get() && manage->value;
}

namespace {

using NodeQuery = ecs::Query<ecs::Entity, const sp::AccessibilityNode&, ecs::Opt<const ecs::Children&>,
                             ecs::Opt<const ecs::ChildOf&>, ecs::Opt<const AccessibilityBounds&>>;

// The key of the one full update that follows the update in which action
// requests were delivered.
struct DeliveredActionRequests {};

// Moves every queued action request into the messages, window by window,
// in PreUpdate: the readers of Update and PostUpdate take them in the update
// the request's wake-up runs. A reader earlier in PreUpdate sees them in the
// next update: ask for one, or a request arriving with nothing else to do
// would wait there for an unrelated wake-up. A reader late in PostUpdate
// (the headless button's click runs after the accessibility update) acts
// through commands and observers after the layout, visibility and
// projection systems of that update have run: what it changes (a menu it
// closes, a theme it installs) would only show in an update some later
// input brings. So the delivering update asks the pacer for one more full
// update, and that update drops the request again.
void poll_receivers(ecs::Res<BridgeActionRequestHandlers> handlers, ecs::MessageWriter<sp::ActionRequest> out,
                    ecs::MessageWriter<sp::RequestRedraw> redraw,
                    ecs::Option<ecs::ResMut<config::ReactiveUpdatePacer>> pacer) {
  bool moved = false;
  for (const auto& [window, queue] : handlers->queues)
    for (sp::ActionRequest& r : queue->take()) {
      out.write(std::move(r));
      moved = true;
    }
  if (moved) redraw.write(sp::RequestRedraw{});
  if (!pacer) return;
  if (moved) {
    (*pacer)->set<DeliveredActionRequests>(config::WaitDuration::from_nanos(1));
  } else if ((*pacer).get().contains<DeliveredActionRequests>()) {
    (*pacer)->remove<DeliveredActionRequests>();
  }
}

// A closed window's adapter and queue go; requests still queued are lost.
void window_closed(ecs::MessageReader<sp::WindowClosed> closed, ecs::ResMut<BridgeActionRequestHandlers> handlers,
                   ecs::NonSendMut<BridgeAccessibilityAdapters> adapters) {
  const auto messages = closed.read();
  if (messages.empty()) return;
  BridgeAccessibilityAdapters::Borrow table(*adapters);
  for (const sp::WindowClosed* m : messages) {
    table->remove(m->window);
    handlers->queues.erase(m->window);
  }
}

// The entries whose parent has no node (the window's own children, or
// what stands in for a hidden one) first, in the entity tree's pre-order:
// a reader's order, not the order the query visits its tables in, which
// changes whenever a widget gains or loses a component. The rest follow
// as they came; their order is their parent's child list.
std::vector<NodeEntry> in_tree_order(const std::vector<NodeEntry>& entries, ecs::Query<const ecs::ChildOf&>& parents,
                                     ecs::Query<const ecs::Children&>& children) {
  std::vector<std::pair<ecs::Entity, int32_t>> tops;
  std::unordered_map<uint64_t, const NodeEntry*> top_entry;
  for (const NodeEntry& n : entries) {
    if (n.parent_has_node) continue;
    tops.emplace_back(n.entity, 0);
    top_entry.emplace(n.entity.bits(), &n);
  }
  const std::vector<ecs::Entity> order = sp::tab_order(
      tops,
      [&](ecs::Entity e) {
        auto p = parents.get(e);
        return p ? p->parent : ecs::Entity::PLACEHOLDER;
      },
      [&](ecs::Entity e) -> const std::vector<ecs::Entity>* {
        auto c = children.get(e);
        return c ? &c->collection() : nullptr;
      });
  std::vector<NodeEntry> out;
  out.reserve(entries.size());
  for (ecs::Entity e : order) out.push_back(*top_entry.at(e.bits()));
  for (const NodeEntry& n : entries) {
    if (n.parent_has_node) out.push_back(n);
  }
  return out;
}

void update_accessibility_nodes(ecs::NonSendMut<BridgeAccessibilityAdapters> adapters,
                                ecs::Option<ecs::Res<sp::InputFocus>> focus,
                                ecs::Query<ecs::Entity, const sp::Window&, ecs::With<sp::PrimaryWindow>> primary,
                                NodeQuery nodes, ecs::Query<ecs::Entity> alive,
                                ecs::Query<const ecs::ChildOf&> parents, ecs::Query<const ecs::Children&> child_lists,
                                ecs::Query<const sp::Visibility&> visibility) {
  BridgeAccessibilityAdapters::Borrow table(*adapters);
  std::optional<ecs::Entity> window;
  const sp::Window* component = nullptr;
  size_t primaries = 0;
  for (auto [e, w] : primary) {
    window = e;
    component = &w;
    ++primaries;
  }
  if (primaries != 1) return;
  windowing::AccessibilityAdapter* adapter = table->find(*window);
  if (!adapter || !focus) return;
  if (!(*focus).is_changed() && nodes.is_empty()) return;
  // A focused entity without a node holds the update back until its node
  // exists or the focus moves. One that is gone (its screen was replaced)
  // holds nothing back: the tree follows the screen, focused on the window.
  std::optional<ecs::Entity> focused = (**focus).get();
  if (focused && !alive.get(*focused)) focused.reset();
  if (focused && !nodes.get(*focused)) return;

  adapter->update_if_active([&] {
    // What a hidden subtree holds (a closed menu's rows, the other tab's
    // page) is not on screen and is left out, as Tab passes over it. The
    // whole tree is built from the current visibility on every run, so a
    // subtree comes back in the update that shows any of its ancestors.
    std::unordered_map<uint64_t, bool> shown;
    const auto has_node = [&](ecs::Entity c) {
      if (!nodes.get(c)) return false;
      auto [it, fresh] = shown.try_emplace(c.bits(), false);
      if (fresh) it->second = !sp::hidden_in_tree(c, parents, visibility);
      return it->second;
    };
    std::vector<NodeEntry> entries;
    for (auto [e, node, children, parent, bounds] : nodes) {
      if (!has_node(e)) continue;
      NodeEntry n;
      n.entity = e;
      n.node = &node;
      n.children = children ? &children->collection() : nullptr;
      n.parent_has_node = parent && has_node(parent->parent);
      n.bounds = bounds ? &*bounds : nullptr;
      entries.push_back(n);
    }
    windowing::AccessTreeUpdate update = build_tree_update(
        *window, component->title, component->focused, in_tree_order(entries, parents, child_lists), has_node, focused);
    update.nodes.front().second.bounds = windowing::AccessRect{0, 0, double(component->resolution.physical_width),
                                                               double(component->resolution.physical_height)};
    return update;
  });
}

}  // namespace

void BridgeAccessibilityPlugin::build(ecs::App& app) {
  app.init_resource<BridgeActionRequestHandlers>();
  app.world().init_non_send<BridgeAccessibilityAdapters>();
  app.init_resource<sp::AccessibilityRequested>();
  app.init_resource<sp::ManageAccessibilityUpdates>();
  app.add_message<sp::ActionRequest>();  // kept when already registered
  // A closed window's queue goes before the poll, so its late requests are
  // dropped; both run before the update's readers.
  app.add_systems(ecs::PreUpdate, ecs::system<&window_closed>().before<&poll_receivers>());
  app.add_systems(ecs::PreUpdate, ecs::system<&poll_receivers>());
  app.add_systems(ecs::PostUpdate, ecs::system<&update_accessibility_nodes>()
                                       .in_set(sp::AccessibilitySystems::Update)
                                       .after(sp::InputFocusSystems::Announce)
                                       .run_if<&should_update_accessibility_nodes>());
}

}  // namespace event_loop_bridge::accessibility
