#pragma once
// The sign-up view's recompute: `email_ready` from a non-empty e-mail, and
// the one-time-code fields from the typed code (FixedString<8> at 82):
// complete (u8 at 98) when it is six bytes long, value (u32 at 78) as an
// unsigned decimal with an optional "+", 0 when empty or not a number.

#include "fenk_protocol/entity/state.hpp"

namespace quon_engine::features::signup::otp {

void recompute_signup_view(fenk_protocol::entity::state::view::signup::SignupView& view);

}  // namespace quon_engine::features::signup::otp
