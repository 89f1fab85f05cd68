#include "vorla_framework/widgets/semantics/semantics.hpp"

#include <span>
#include <string>
#include <vector>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

namespace vorla_framework::widgets::semantics {

namespace {

const std::string* node_text(const sp::AccessibilityNode& n) {
  if (n.label && !n.label->empty()) return &*n.label;
  if (n.value && !n.value->empty()) return &*n.value;
  return nullptr;
}

template <class T>
void set_if_differs(ecs::Mut<sp::AccessibilityNode>& node, std::optional<T> sp::AccessibilityNode::*field,
                    const std::optional<T>& want) {
  if (!want || node.get().*field == want) return;
  (*node).*field = want;
}

bool is_inert(ecs::Entity e, const ecs::Query<ecs::Opt<const ecs::ChildOf&>, ecs::Has<sp::InputInert>>& inert) {
  // Bounded by the depth of the hierarchy.
  for (std::optional<ecs::Entity> at = e; at;) {
    auto row = inert.get(*at);
    if (!row) return false;
    auto [parent, marked] = *row;
    if (marked) return true;
    at = parent ? std::optional<ecs::Entity>(parent->parent) : std::nullopt;
  }
  return false;
}

// Joins texts with single spaces, comparing them in place with `held` (the
// label as it stands) and copying only from the first difference, so a
// stable merge label is read but never rebuilt.
class LabelJoin {
 public:
  LabelJoin(const std::string* held, std::string& out) : held_(held), out_(out) {}
  void add(const std::string& text) {
    if (any_) append(" ", 1);
    append(text.data(), text.size());
    any_ = true;
  }
  bool any() const { return any_; }
  // Whether the joined texts equal the held label.
  bool same() const { return !copying_ && held_ != nullptr && matched_ == held_->size(); }
  // The joined texts (consumes them).
  std::string take() {
    if (!copying_) out_.assign(held_ != nullptr ? held_->data() : "", matched_);
    return std::move(out_);
  }

 private:
  void append(const char* p, size_t n) {
    if (!copying_ && held_ != nullptr && held_->size() - matched_ >= n) {
      const char* h = held_->data() + matched_;
      size_t i = 0;
      // Short texts: a loop beats a library call per piece.
      while (i < n && h[i] == p[i]) ++i;
      if (i == n) {
        matched_ += n;
        return;
      }
    }
    if (!copying_) {
      out_.assign(held_ != nullptr ? held_->data() : "", matched_);
      copying_ = true;
    }
    out_.append(p, n);
  }

  const std::string* held_;
  std::string& out_;
  size_t matched_ = 0;
  bool copying_ = false;
  bool any_ = false;
};

}  // namespace


namespace {

using detail::ComposeScratch;
// A child list, or null for an entity without children.
using Kids = const std::vector<ecs::Entity>*;

void push_reversed(std::vector<ecs::Entity>& stack, std::span<const ecs::Entity> list) {
  stack.insert(stack.end(), list.rbegin(), list.rend());
}

// Walks the entities of `first` and their subtrees in pre-order, children
// in list order, with an explicit stack so deep trees stay off the call
// stack. `visit(e)` returns the child list to descend into, or null to skip
// e's subtree.
template <class F>
void walk(std::span<const ecs::Entity> first, std::vector<ecs::Entity>& stack, F&& visit) {
  stack.clear();
  push_reversed(stack, first);
  while (!stack.empty()) {
    const ecs::Entity e = stack.back();
    stack.pop_back();
    if (Kids kids = visit(e)) push_reversed(stack, *kids);
  }
}

}  // namespace

void compose_semantics(ecs::Commands commands, Nodes nodes,
                       ecs::Query<ecs::Entity, ecs::With<MergeSemantics>> merges,
                       ecs::Query<ecs::Entity, ecs::With<ExcludeSemantics>> excluded,
                       ecs::Query<ecs::Entity, ecs::With<SemanticsHidden>> marked,
                       ecs::Query<ecs::Entity, const ecs::ChildOf&, ecs::With<BlockSemantics>> blockers,
                       ecs::Query<ecs::Entity, const SemanticsOverride&> overrides,
                       ecs::Query<ecs::Entity, const SemanticActions&> actions, ChildLists children,
                       ecs::Local<ComposeScratch> scratch) {
  ComposeScratch& s = *scratch;
  s.begin_run();
  auto kids_of = [&](ecs::Entity e) -> Kids {
    auto list = children.get(e);
    return list ? &(*list).collection() : nullptr;
  };
  // Hiding is applied as each entity enters the hidden set: the node's flag
  // and the bookkeeping marker. Texts read labels and values only, so the
  // order against the merge step does not change any result.
  // `row` is e's node row.
  auto hide_row = [&](ecs::Entity e, auto& row) {
    if (!s.set(e, detail::HIDDEN) || !row) return;
    ecs::Mut<sp::AccessibilityNode>& node = std::get<0>(*row);
    const bool has_marker = std::get<1>(*row);
    // The marker says this system hid the node in its last run, and a node
    // nothing wrote since still has that flag: its field, far from the
    // texts, is then not read (one cache line less per node of a stable
    // tree).
    if (has_marker && !node.is_changed()) return;
    if (!node.get().hidden) node->hidden = true;
    if (!has_marker) commands.entity(e).insert(SemanticsHidden{});
  };
  // Hides `d` and returns its children: the visit of a walk that hides a
  // whole subtree.
  auto hide_subtree = [&](ecs::Entity d) -> Kids {
    auto row = nodes.get(d);
    hide_row(d, row);
    return kids_of(d);
  };
  // 1. Excluded subtrees (an entity already excluded is not walked again).
  for (ecs::Entity e : excluded) {
    walk({&e, 1}, s.stack, [&](ecs::Entity d) -> Kids {
      if (!s.set(d, detail::EXCLUDED)) return nullptr;
      return hide_subtree(d);
    });
  }
  // 2. Blocked earlier siblings with their subtrees; override-hidden entities.
  for (auto [blocker, parent] : blockers) {
    auto list = children.get(parent.parent);
    if (!list) continue;
    for (const ecs::Entity& sibling : (*list).collection()) {
      if (sibling == blocker) break;
      walk({&sibling, 1}, s.stack, hide_subtree);
    }
  }
  for (auto [e, o] : overrides) {
    if (!o.hidden || (s.get(e) & detail::HIDDEN) != 0) continue;
    auto row = nodes.get(e);
    hide_row(e, row);
  }
  // 3. Merge roots: hide every descendant; label the root with their texts.
  for (ecs::Entity root : merges) s.set(root, detail::MERGE_ROOT);
  for (ecs::Entity root : merges) {
    const Kids top = kids_of(root);
    if (top == nullptr) continue;
    const std::string* held = nullptr;
    if (auto row = nodes.get(root); row && std::get<0>(*row).get().label) held = &*std::get<0>(*row).get().label;
    LabelJoin label(held, s.label);
    walk(*top, s.stack, [&](ecs::Entity d) -> Kids {
      const uint8_t f = s.get(d);
      auto row = nodes.get(d);
      hide_row(d, row);
      const std::string* text =
          row && (f & (detail::EXCLUDED | detail::MERGE_ROOT)) == 0 ? node_text(std::get<0>(*row).get()) : nullptr;
      if (text != nullptr) label.add(*text);
      return kids_of(d);
    });
    if (!label.any() || label.same()) continue;
    if (auto row = nodes.get(root)) std::get<0>(*row)->label = label.take();
    s.label.clear();
  }
  // 4. Show again what this module hid and no longer hides.
  marked.for_each([&](ecs::Entity e) {
    if ((s.get(e) & detail::HIDDEN) != 0) return;
    if (auto row = nodes.get(e); row && std::get<0>(*row).get().hidden) std::get<0>(*row)->hidden = false;
    commands.entity(e).remove<SemanticsHidden>();
  });
  // 5. Actions: added, never removed; the custom-action list replaced when
  // it differs.
  for (auto [e, declared] : actions) {
    auto row = nodes.get(e);
    if (!row) continue;
    ecs::Mut<sp::AccessibilityNode>& n = std::get<0>(*row);
    const bool custom = !declared.custom_actions.empty();
    bool missing = custom && !n.get().supports(sp::Action::CustomAction);
    for (sp::Action a : declared.actions) missing = missing || !n.get().supports(a);
    if (missing) {
      sp::AccessibilityNode& w = *n;
      for (sp::Action a : declared.actions) {
        if (!w.supports(a)) w.actions.push_back(a);
      }
      if (custom && !w.supports(sp::Action::CustomAction)) w.actions.push_back(sp::Action::CustomAction);
    }
    const std::optional<std::vector<sp::CustomAction>>& held = n.get().custom_actions;
    bool same = held ? held->size() == declared.custom_actions.size() : declared.custom_actions.empty();
    for (size_t i = 0; same && held && i < held->size(); ++i) {
      same = (*held)[i].id == declared.custom_actions[i].id &&
             (*held)[i].description == declared.custom_actions[i].label;
    }
    if (same) continue;
    std::vector<sp::CustomAction> list;
    list.reserve(declared.custom_actions.size());
    for (const SemanticCustomAction& c : declared.custom_actions) list.push_back(sp::CustomAction{c.id, c.label});
    n->custom_actions = std::move(list);
  }
  // 6. Overrides, after the hidden handling: they cannot show an entity.
  for (auto [e, o] : overrides) {
    auto row = nodes.get(e);
    if (!row) continue;
    ecs::Mut<sp::AccessibilityNode>& n = std::get<0>(*row);
    if (o.role && n.get().role != *o.role) n->role = *o.role;
    set_if_differs(n, &sp::AccessibilityNode::label, o.label);
    set_if_differs(n, &sp::AccessibilityNode::description, o.description);
    set_if_differs(n, &sp::AccessibilityNode::value, o.value);
    set_if_differs(n, &sp::AccessibilityNode::expanded, o.expanded);
    set_if_differs(n, &sp::AccessibilityNode::selected, o.selected);
  }
}

void dispatch_semantic_actions(ecs::MessageReader<sp::ActionRequest> requests,
                               ecs::Query<const SemanticActions&> targets,
                               ecs::Query<ecs::Opt<const ecs::ChildOf&>, ecs::Has<sp::InputInert>> inert,
                               ecs::Commands commands) {
  for (const sp::ActionRequest* request : requests.read()) {
    const sp::ActionRequest& r = *request;
    auto declared = targets.get(r.target);
    if (!declared || is_inert(r.target, inert)) continue;
    const SemanticActions& a = *declared;
    SemanticActionInvoked event;
    event.target = r.target;
    event.entity = r.target;
    event.action = r.action;
    if (r.action == sp::Action::CustomAction) {
      if (!r.custom_action) continue;
      bool known = false;
      for (const SemanticCustomAction& c : a.custom_actions) known = known || c.id == *r.custom_action;
      if (!known) continue;
      event.data = CustomActionData{*r.custom_action};
    } else {
      bool declared_action = false;
      for (sp::Action d : a.actions) declared_action = declared_action || d == r.action;
      if (!declared_action) continue;
      if (r.text_value) {
        event.data = *r.text_value;
      } else if (r.numeric_value) {
        event.data = *r.numeric_value;
      }
    }
    commands.trigger(std::move(event));
  }
}

void SemanticsPlugin::build(ecs::App& app) {
  app.add_message<sp::ActionRequest>();
  app.add_systems(ecs::PostUpdate, ecs::system<&compose_semantics>()
                                       .after(world::ui_layout::ui_node::UiNodeLayoutSystems::Layout)
                                       .before(sp::AccessibilitySystems::Update));
  app.add_systems(ecs::Update, ecs::system<&dispatch_semantic_actions>());
}

void SemanticsPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("SemanticsPlugin requires CorePlugin");
}

}  // namespace vorla_framework::widgets::semantics
