#pragma once
// The stored protocol entity components under the names the engine core
// used first; they are the registry's stored kinds
// (quon_engine/resources/protocol/entity.hpp).

#include "quon_engine/resources/protocol/entity.hpp"

namespace quon_engine::features::common::stored {

using namespace ::quon_engine::resources::protocol::entity;

}  // namespace quon_engine::features::common::stored
