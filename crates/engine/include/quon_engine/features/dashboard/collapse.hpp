#pragma once
// The collapsed categories (DashboardCollapseView, at most 32, in the order
// collapsed): toggling a category removes its first occurrence or appends
// it; a 33rd is not kept. The view is marked changed in every case.
//
// DashboardPlugin registers it.

#include "ecs/fwd.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_engine::features::dashboard::collapse {

void handle_category_collapse_toggled(
    ecs::On<common::event::CategoryCollapseToggled> toggled,
    ecs::Single<ecs::Mut<fenk_protocol::entity::state::app::collapse::DashboardCollapseView>,
                ecs::With<common::shell::AppShell>>
        view);

}  // namespace quon_engine::features::dashboard::collapse
