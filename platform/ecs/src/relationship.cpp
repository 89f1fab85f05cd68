/*
 * Edits parent and child links between entities and reports edits that name a missing one. The
 * ChildOf component on the child is what gets inserted or removed, and the parent's Children list
 * is then rearranged directly where order matters. Missing entities go to an error handler as
 * warnings, and the edit is dropped.
 */
#include "ecs/relationship.hpp"

#include "base/log.hpp"

namespace ecs {
namespace {
QUON_LOG_TARGET("ecs")
}

namespace detail {

void warn_relationship(std::string_view relationship, Entity e, std::string_view what) {
  log().warn("{} on entity {}v{}: {}", relationship, e.index, e.generation, what);
}

void report_missing_entity(World& w, Entity e, std::string_view command, ErrorHandler handler) {
  const Error err(fmt::format("entity {}v{} does not exist", e.index, e.generation), Severity::Warning);
  const ErrorContext ctx{ErrorContext::Kind::Command, command, 0, {}, false};
  (handler ? handler : w.error_handler())(err, ctx);
}

void add_child(World& w, Entity parent, Entity child) {
  if (!w.contains(child)) return report_missing_entity(w, child, "add_child", nullptr);
  w.insert(child, ChildOf(parent));
}

void insert_child(World& w, Entity parent, size_t index, Entity child) {
  if (!w.contains(parent)) return report_missing_entity(w, parent, "insert_child", nullptr);
  if (!w.contains(child)) return report_missing_entity(w, child, "insert_child", nullptr);
  const ChildOf* link = w.get<ChildOf>(child);
  // The insert appends the child (or refuses it); then it moves to `index`.
  if (!link || link->parent != parent) w.insert(child, ChildOf(parent));
  Mut<Children> list = w.get_mut<Children>(parent);
  if (!list) return;
  // Edited without marking a change; set_changed comes only after the move is complete, so the
  // early return below signals nothing.
  auto& v = list.bypass_change_detection().entities_;
  const auto at = std::find(v.begin(), v.end(), child);
  if (at == v.end()) return;
  v.erase(at);
  // `index` counts positions after the child was taken out, and is capped at the end: moving A to
  // 1 in {A, B, C} gives {B, A, C}, and moving it to 9 gives {B, C, A}.
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(std::min(index, v.size())), child);
  list.set_changed();
}

void replace_children(World& w, Entity parent, std::vector<Entity> children) {
  if (!w.contains(parent)) return report_missing_entity(w, parent, "replace_children", nullptr);
  if (const Children* current = w.get<Children>(parent)) {
    // A copy, because removing ChildOf may change or drop the parent's list during the loop.
    const std::vector<Entity> old = current->collection();
    for (Entity c : old) {
      if (std::find(children.begin(), children.end(), c) == children.end()) w.remove<ChildOf>(c);
    }
  }
  for (Entity c : children) {
    const ChildOf* link = w.get<ChildOf>(c);
    if (w.contains(c) && (!link || link->parent != parent)) w.insert(c, ChildOf(parent));
  }
  // Put the list in the given order.
  if (Mut<Children> list = w.get_mut<Children>(parent)) {
    std::vector<Entity> ordered;
    for (Entity c : children) {
      const ChildOf* link = w.get<ChildOf>(c);
      // Keeps only children whose link really names this parent, so a missing child or a refused
      // insert does not enter the list.
      if (link && link->parent == parent) ordered.push_back(c);
    }
    list->entities_ = std::move(ordered);
  }
}

}  // namespace detail
}  // namespace ecs
