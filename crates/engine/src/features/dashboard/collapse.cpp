/*
 * Keeps a list of category ids on the shell's view and flips one id per toggle event, adding it
 * when absent and removing it when present.
 */
#include "quon_engine/features/dashboard/collapse.hpp"

#include <algorithm>
#include <vector>

#include "ecs/app/app.hpp"

namespace quon_engine::features::dashboard::collapse {

void handle_category_collapse_toggled(
    ecs::On<common::event::CategoryCollapseToggled> toggled,
    ecs::Single<ecs::Mut<fenk_protocol::entity::state::app::collapse::DashboardCollapseView>,
                ecs::With<common::shell::AppShell>>
        view) {
  using fenk_protocol::entity::state::app::collapse::IdRecord;
  const std::uint64_t category = toggled->category_id;
  auto& held = *view.get();
  std::vector<IdRecord> list = held.entries();
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const IdRecord& r) { return r.id() == category; });
  if (found != list.end()) {
    // Removing one match is enough, because an id is appended only when absent. From [4, 7],
    // toggling 4 gives [7], and toggling it again gives [7, 4].
    list.erase(found);
  } else {
    list.push_back(IdRecord::new_(category));
  }
  held.set_entries(list);
}

}  // namespace quon_engine::features::dashboard::collapse
