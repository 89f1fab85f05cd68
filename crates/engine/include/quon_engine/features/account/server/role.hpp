#pragma once
// Roles and role members of a server: the rows of ops.hpp, the role update's
// saving flag and saved copies, the role prompt, the members list's cursor
// and the role pushes.
//
//   role update        refused like its row; otherwise the update form's
//                      saving flag (408) := 1 and the request leaves. Its
//                      reply clears the flag; a successful one copies the
//                      name, the mask and value A into the saved copies and
//                      clears the edited flag.
//   members list reply a successful one's next cursor (61) goes to the query
//                      form's member cursor (46)
//   role prompt        create opened: mode 1, text and role cleared; delete
//                      opened: mode 2 and the event's role; cancelled: reset;
//                      confirmed: in delete mode the delete form gets the role
//                      context's server and the prompt's role and the delete,
//                      then the role list, are triggered; in create mode with
//                      a name the create form gets the server, the name and an
//                      empty text and the create is triggered; the prompt is
//                      reset in every case
//   pushes             created and updated push the role notice (0x78d42835);
//                      deleted removes the role (14); member created pushes
//                      the member notice (0x555b55ce); member deleted removes
//                      the membership (server 6, account 14, role 22)
//
// Thread: main thread, inside observers.

#include "ecs/app/app.hpp"

namespace quon_engine::features::account::server::role {

// The role operations and the prompt, in their registration order.
void add_observers(ecs::App& app);
// The role and role-member pushes.
void add_push_observers(ecs::App& app);

}  // namespace quon_engine::features::account::server::role
