#pragma once
// The account entity's marker: the entity that carries the signed-in
// session record (AccountSessionState). The call tree hangs its call
// entities below it.

namespace quon_engine::features::common::account {

struct Account {};

}  // namespace quon_engine::features::common::account
