#include "reactive_render/clip/collect_subtree.hpp"

#include "ecs/query.hpp"

namespace reactive_render::clip {

void collect_subtree(ecs::Entity root, const ChildLists& children, std::vector<ecs::Entity>& out,
                     std::vector<ecs::Entity>& stack) {
  // Pending entities, the next one on top; children are pushed in reverse
  // so the first child is popped first, which keeps the pre-order.
  stack.clear();
  stack.push_back(root);
  while (!stack.empty()) {
    const ecs::Entity e = stack.back();
    stack.pop_back();
    out.push_back(e);
    const auto list = children.get(e);
    if (!list) continue;
    const auto& kids = list->collection();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

void collect_subtree(ecs::Entity root, const ChildLists& children, std::vector<ecs::Entity>& out) {
  std::vector<ecs::Entity> stack;
  collect_subtree(root, children, out, stack);
}

}  // namespace reactive_render::clip
