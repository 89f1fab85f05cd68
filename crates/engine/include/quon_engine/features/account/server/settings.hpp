#pragma once
// The server settings view (ServerSettingsView on the app shell): the open
// section, the profile save's status and error, the selected theme and the
// theme apply's status and error.
//
//   section selected   section := the event's
//   theme selected     selected theme := the event's; a failed apply's status
//                      and error go back to 0
//   theme applied      with a server in the query form and no apply under way:
//                      the theme form gets the server and the selected theme,
//                      status applying, and the active-theme select is
//                      triggered (its send is noted as the apply's request)
//   profile update     status saving, error 0; a save the profile row sends
//                      is noted as the save's request
//   replies            only the reply of the noted save (apply) settles its
//                      status: 0 on success, else 2 with the error code as
//                      ServiceErrorCode reads it; other replies of the type
//                      leave the view
// An apply whose select is refused for want of a sign-in sends nothing: its
// status goes back to idle at once, so later applies are not dropped.
// The observers log nothing and push no notice.
//
// Thread: main thread, inside observers.

#include <cstdint>

#include "ecs/app/app.hpp"

namespace quon_engine::features::account::server::settings {

// The request identifiers of the save and the apply under way (0: none).
struct SettingsRequests {
  std::uint64_t save = 0;
  std::uint64_t apply = 0;
  bool apply_queued = false;  // an apply has triggered the select, not yet sent
};

// Registers the settings observers (after the profile and theme rows, whose
// sends they note).
void add_observers(ecs::App& app);

}  // namespace quon_engine::features::account::server::settings
