#pragma once
// Plugin names that finish steps look up in the application's set of added
// plugin names.

#include <string_view>

#include "event_loop_bridge/external.hpp"

namespace vorla_framework::core {

// Only the event-loop bridge delivers external messages and wakes the loop.
inline constexpr const char* EVENT_LOOP_BRIDGE_PLUGIN = "event_loop_bridge::BridgePlugin";
static_assert(std::string_view(EVENT_LOOP_BRIDGE_PLUGIN) == event_loop_bridge::external::BRIDGE_PLUGIN_NAME);

inline constexpr const char* CORE_PLUGIN = "vorla_framework::plugin::core::CorePlugin";

}  // namespace vorla_framework::core
