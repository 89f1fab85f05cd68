#pragma once
// The subtree walk of clip propagation.
//
// `collect_subtree(root, children, out)` appends `root` and then every
// descendant in depth-first pre-order: each entity before its children,
// siblings in the order of their parent's child list. The root is appended
// unconditionally, even when it has no child list or no longer exists; a
// stale id in a child list is appended and adds nothing further.
//
// The walk only appends: it never clears, reorders or de-duplicates `out`
// (an entity reached from two roots is listed twice; the caller sorts and
// drops repeats). It keeps an explicit stack instead of recursing, so a
// chain of any depth is safe; the stack lives in the caller's scratch (the
// overload without one allocates a temporary). It assumes a tree: an entity
// that is its own ancestor would make the walk endless.
//
// Runs on the calling system's thread; reads child lists in place.

#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/relationship.hpp"

namespace reactive_render::clip {

using ChildLists = ecs::Query<const ecs::Children&>;

void collect_subtree(ecs::Entity root, const ChildLists& children, std::vector<ecs::Entity>& out,
                     std::vector<ecs::Entity>& stack);
void collect_subtree(ecs::Entity root, const ChildLists& children, std::vector<ecs::Entity>& out);

}  // namespace reactive_render::clip
