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

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/message.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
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

// Per-entity flags of one run, indexed by entity index. A slot holds flags
// only when it carries the current run's number, so a run starts by
// advancing that number instead of clearing, and costs what it visits.
enum : uint8_t { EXCLUDED = 1, HIDDEN = 2, MERGE_ROOT = 4 };

struct ComposeScratch {
  struct Slot {
    uint32_t run = 0;
    uint8_t flags = 0;
  };
  std::vector<Slot> slots;
  uint32_t run = 0;
  std::vector<ecs::Entity> stack;
  std::string label;

  void begin_run() {
    if (++run != 0) return;
    // The run number wrapped: old stamps could pass for current ones.
    std::fill(slots.begin(), slots.end(), Slot{});
    run = 1;
  }
  uint8_t get(ecs::Entity e) const {
    return e.index < slots.size() && slots[e.index].run == run ? slots[e.index].flags : 0;
  }
  // Sets `bit`; returns whether it was clear.
  bool set(ecs::Entity e, uint8_t bit) {
    if (e.index >= slots.size()) slots.resize(size_t{e.index} + 1);
    Slot& slot = slots[e.index];
    if (slot.run != run) slot = Slot{run, 0};
    if ((slot.flags & bit) != 0) return false;
    slot.flags = static_cast<uint8_t>(slot.flags | bit);
    return true;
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
