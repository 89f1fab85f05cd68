#pragma once
// Accessibility semantics: markers and overrides that refine the engine's
// accessibility tree, and the route of assistive-technology actions back to
// the widgets.
//
// `compose_semantics` (PostUpdate, after the UI node layout and before the
// engine's accessibility update) recomputes everything from the markers in
// every update and writes a node only where a value differs, so a stable
// tree changes nothing and is not resent:
//  - `ExcludeSemantics` hides the entity and its subtree;
//  - `BlockSemantics` hides the earlier siblings and their subtrees;
//  - `MergeSemantics` hides the subtree and labels the root with the
//    descendants' labels (else values) in pre-order, joined by spaces;
//    excluded descendants and nested merge roots contribute nothing;
//  - `SemanticsHidden` marks what this module hid, so that it shows the
//    entity again when the reason goes away (a hidden flag set by anything
//    else is left alone);
//  - `SemanticActions` adds its actions (never removes) and sets the
//    custom-action list;
//  - `SemanticsOverride` applies last, so it cannot show a hidden entity.
// `dispatch_semantic_actions` (Update) triggers `SemanticActionInvoked` on
// the target of each action request that the target declared; requests on
// an input-inert subtree are dropped. Main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/message.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/picking.hpp"

namespace vorla_framework::widgets::semantics {

namespace sp = ecs::std_plugins;

struct ExcludeSemantics {};
struct BlockSemantics {};
struct MergeSemantics {};
// Bookkeeping of `compose_semantics`; widgets do not set it.
struct SemanticsHidden {};

struct SemanticsOverride {
  std::optional<sp::Role> role;
  std::optional<std::string> label, description, value;
  std::optional<bool> expanded, selected;
  bool hidden = false;  // the entity alone
};

struct SemanticCustomAction {
  std::string label;
  int32_t id = 0;
};

struct SemanticActions {
  std::vector<sp::Action> actions;
  std::vector<SemanticCustomAction> custom_actions;
};

struct CustomActionData {
  int32_t id = 0;
  friend constexpr bool operator==(CustomActionData, CustomActionData) = default;
};
using SemanticActionData = std::variant<std::monostate, CustomActionData, std::string, double>;

struct SemanticActionInvoked : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  sp::Action action = sp::Action::Click;
  SemanticActionData data;
};

using Nodes = ecs::Query<ecs::Mut<sp::AccessibilityNode>, ecs::Has<SemanticsHidden>>;
namespace detail {

// Per-entity flags of one run, indexed by entity index; only the entries
// touched are cleared afterwards, so a run costs what it visits.
enum : uint8_t { EXCLUDED = 1, HIDDEN = 2, MERGE_ROOT = 4 };

struct ComposeScratch {
  std::vector<uint8_t> flags;
  std::vector<uint32_t> touched;
  std::vector<ecs::Entity> stack;
  std::string label;

  uint8_t get(ecs::Entity e) const { return e.index < flags.size() ? flags[e.index] : 0; }
  // Sets `bit`; returns whether it was clear.
  bool set(ecs::Entity e, uint8_t bit) {
    if (e.index >= flags.size()) flags.resize(size_t{e.index} + 1, 0);
    uint8_t& f = flags[e.index];
    if (f == 0) touched.push_back(e.index);
    if ((f & bit) != 0) return false;
    f = static_cast<uint8_t>(f | bit);
    return true;
  }
  void clear() {
    for (uint32_t i : touched) flags[i] = 0;
    touched.clear();
  }
};

}  // namespace detail

using ChildLists = ecs::Query<const ecs::Children&>;

void compose_semantics(ecs::Commands commands, Nodes nodes,
                       ecs::Query<ecs::Entity, ecs::With<MergeSemantics>> merges,
                       ecs::Query<ecs::Entity, ecs::With<ExcludeSemantics>> excluded,
                       ecs::Query<ecs::Entity, ecs::With<SemanticsHidden>> marked,
                       ecs::Query<ecs::Entity, const ecs::ChildOf&, ecs::With<BlockSemantics>> blockers,
                       ecs::Query<ecs::Entity, const SemanticsOverride&> overrides,
                       ecs::Query<ecs::Entity, const SemanticActions&> actions, ChildLists children,
                       ecs::Local<detail::ComposeScratch> scratch);

void dispatch_semantic_actions(ecs::MessageReader<sp::ActionRequest> requests,
                               ecs::Query<const SemanticActions&> targets,
                               ecs::Query<ecs::Opt<const ecs::ChildOf&>, ecs::Has<sp::InputInert>> inert,
                               ecs::Commands commands);

// Finish: "SemanticsPlugin requires CorePlugin".
struct SemanticsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::semantics
