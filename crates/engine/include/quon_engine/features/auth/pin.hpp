#pragma once
// PIN set-up: the view's recompute (shared by the form observer and the PIN
// feature) and the event raised when the PIN screen is entered.

#include "ecs/event.hpp"
#include "fenk_protocol/entity/state.hpp"

namespace quon_engine::features::auth::pin {

// Raised by route entry at SetupPin; the PIN feature resets its records.
struct SetupPinEntered : ecs::Event {};

// Empty entry: mismatch 0, ready 0. Different entries (bytes or length):
// mismatch 1, ready 0. Equal: mismatch 0, ready = length is 6.
void recompute_setup_pin_view(fenk_protocol::entity::state::view::auth::pin::SetupPinView& view);

}  // namespace quon_engine::features::auth::pin
