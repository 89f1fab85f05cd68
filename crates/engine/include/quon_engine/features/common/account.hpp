#pragma once
// The marker of an account entity (no data). The call tree hangs its call
// entities below one.

namespace quon_engine::features::common::account {

struct Account {};

}  // namespace quon_engine::features::common::account
