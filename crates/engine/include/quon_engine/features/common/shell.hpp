#pragma once
// The app-shell entity's marker. The engine spawns exactly one entity with
// it (EnginePlugin); systems and observers reach the application, view and
// form records on that entity through single-entity queries filtered by
// `AppShell`, which skip silently while no entity or several match.

namespace quon_engine::features::common::shell {

struct AppShell {};

}  // namespace quon_engine::features::common::shell
