#pragma once
// The account entity's marker: the one entity that carries the signed-in
// session record (AccountSessionState).

namespace quon_engine::features::common::account {

struct Account {};

}  // namespace quon_engine::features::common::account
