#pragma once
// The dashboard's prompts (DashboardPromptView on the app shell): opening one
// writes its kind and identifiers, a confirmation fills the server feature's
// forms and triggers its intents.
//
// Kinds: 0 none (a reaction prompt keeps 0 and names its message), 1 create a
// server, 3 + channel flag create a channel, 5 create a category, 6 rename a
// channel, 7 rename a category, 8 add a server, 9 join a server, 10 a server
// was created and its code is awaited.
//
// Openings reset the view first (every field zero), except the server create
// prompt, which empties only the name and the reaction message. A rename
// prompt takes the stored channel's or category's name (empty when not
// stored).
//
// Confirmations:
//   server create  the trimmed name; empty: nothing. "@" and a server code
//                  (13 base-32 characters or a decimal, not 0) joins that
//                  server and closes; an unreadable code keeps the prompt.
//                  Otherwise creates the server with the channel "general"
//                  and the role "member" ("Default member role") and waits
//                  at kind 10.
//   server join    the trimmed code; "@": a server code (unreadable: "join
//                  confirmed with no parseable server code; nothing sent").
//                  Else an invite, perhaps pasted as a link: the text before
//                  "?" or "&", its last non-empty piece between slashes, read
//                  as an invite code, a base-32 identifier or a decimal
//                  (unreadable: "join confirmed with no parseable invite
//                  code; nothing sent"). The prompt closes once something is
//                  sent.
//   channel / category create, rename, reaction picked: sent only with a
//                  name (a reaction: a server, channel and message) and a
//                  selected server; the prompt closes in every case. A
//                  channel rename keeps the channel's stored text; a picked
//                  reaction adds it, then asks for the message's reactions.
//   cancelled      closes.
// While kind 10 lasts, a successful create reply writes "@" and the new
// server's base-32 identifier into the code text and asks for a seven-day
// invite; a successful invite reply writes the invite's base-32 identifier
// only when the code text holds no server code.
//
// DashboardPlugin registers them. Thread: main thread, inside observers.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ecs/app/app.hpp"

namespace quon_engine::features::dashboard::prompt {

// "@" and a server identifier (base-32 or decimal), trimmed; 0 is none.
std::optional<std::uint64_t> read_server_code(std::string_view text);
// The invite identifier of a pasted invite text or link; none when nothing
// readable remains.
std::optional<std::uint64_t> read_invite(std::string_view text);

void add_observers(ecs::App& app);

}  // namespace quon_engine::features::dashboard::prompt
