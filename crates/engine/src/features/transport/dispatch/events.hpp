#pragma once
// The plain arm's triggers: for each tag of an event row of the routing
// table, the trigger of the record's own type and the length of its fixed
// image (a shorter record is not read). Generated from the protocol's record
// rows, so a routed type cannot be missing.

#include <cstdint>

#include "ecs/commands.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"

namespace quon_engine::features::transport::dispatch::events {

struct EventEntry {
  std::uint32_t tag;
  std::uint32_t size;  // fixed image length
  void (*trigger)(ecs::Commands&, fenk_protocol::entity::primitives::RecordView);
};

// The entry of an event-arm tag, or nullptr.
const EventEntry* find(std::uint32_t tag) noexcept;

}  // namespace quon_engine::features::transport::dispatch::events
