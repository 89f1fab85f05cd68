#pragma once
// AppInbound: one inbound control record (the record's shared bytes and the
// u32 type tag read at bytes 2..5), the first message the engine registers.

#include <cstdint>

#include "fenk_protocol/entity/primitives/bytes.hpp"

namespace quon_engine::features::common::inbound {

struct AppInbound {
  fenk_protocol::entity::primitives::SharedBytes bytes;
  std::uint32_t tag = 0;
};

}  // namespace quon_engine::features::common::inbound
