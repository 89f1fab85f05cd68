/*
 * Logs to the "world" target that a flow tree nests past `MAX_FLOW_TREE_DEPTH`, with no throttling
 * of its own.
 */
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

#include "base/log.hpp"

namespace vorla_framework::world::ui_layout::flow::detail {
namespace {
QUON_LOG_TARGET("world")
}  // namespace

void warn_flow_tree_too_deep() {
  log().warn("flow tree deeper than {} levels; the nodes below are not laid out",
             MAX_FLOW_TREE_DEPTH);
}

}  // namespace vorla_framework::world::ui_layout::flow::detail
