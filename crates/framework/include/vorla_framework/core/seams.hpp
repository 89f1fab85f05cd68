#pragma once
// What the framework needs of the event-loop bridge, as small interfaces.
//
// The bridge (crates/event-loop-bridge) owns the real implementations; until
// it is connected, the stand-ins here answer `SeamError::NotAvailable` for
// every call, never a silent success. Callers log that once and carry on
// without the wake-up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace vorla_framework::core {

enum class SeamError : uint8_t { NotAvailable };

// Plugin names that finish steps look up: only the bridge delivers external
// messages and wakes the event loop.
inline constexpr const char* EVENT_LOOP_BRIDGE_PLUGIN = "event_loop_bridge::EventLoopBridgePlugin";
inline constexpr const char* CORE_PLUGIN = "vorla_framework::plugin::core::CorePlugin";

// Keyed, timed wake-up requests (the bridge's update pacer): one entry per
// key, a new request replaces the older one; withdrawing an absent key is
// harmless. Main thread.
class UpdatePacer {
 public:
  virtual ~UpdatePacer() = default;
  virtual base::Result<void, SeamError> request(std::string_view key, std::chrono::nanoseconds after, bool flag) = 0;
  virtual base::Result<void, SeamError> withdraw(std::string_view key) = 0;
};

// Resource: the pacer the framework's systems use.
struct UpdatePacerHandle {
  std::shared_ptr<UpdatePacer> pacer;
};

// Answers NotAvailable to everything.
std::shared_ptr<UpdatePacer> unavailable_pacer();

}  // namespace vorla_framework::core
