#pragma once
// Channel messages: create and update from the message form's text (the
// composer's document with the profile lookup), delete, the newest page of a
// channel and older pages on demand, and the message pushes.
//
//   create   refuses without account, server or channel ("server message
//            create with no identity/server/channel; ignored"); sends the
//            643-byte head (server, channel, 0, the form's reference value,
//            no entries) and the arena. An empty text still sends a document
//            with its paragraph.
//   update   refuses without account or message; server and channel go as
//            they stand, 0 included; no reference value.
//   delete   the same guard; the reply removes the stored message (byte 49)
//            and pushes the message notice on success only.
//   list     the newest 50 of the query form's channel; the history starts
//            over for that channel.
//   history  the 50 (or fewer) before the oldest loaded, silently, only for
//            the channel the dashboard shows and while nothing is pending.
//   replies  create, update and list push the server notice, failed or not;
//            the list reply moves the history only when it answers the
//            pending request of the paged channel.
//   pushes   created: the message id becomes a pending live message;
//            deleted: the stored message is removed; all three push the
//            message notice.
//
// The history is emptied when another account's session arrives.
//
// Thread: main thread, inside observers.

#include <array>
#include <cstdint>

#include "ecs/app/app.hpp"
#include "quon_engine/features/account/server/ops.hpp"

namespace quon_engine::features::account::server::channel::message {

namespace ev = ops::ev;
namespace forms = ops::forms;
namespace intent = ops::intent;
using op::NoticePolicy;
using op::OpSpec;
using op::SessionWords;

inline constexpr std::uint32_t MESSAGE_SUBJECT = 0x69e9d241;
// Messages asked for per page.
inline constexpr std::uint32_t PAGE = 50;

// A row of the shape of ops.hpp; only the delete uses the shared intent
// observer (and so has a builder and guard), the others bring their own.
#define QUON_MESSAGE_OP(NAME, MODULE, INTENT, FORM, REQUEST, REFUSAL, FAILURE, NOTICE, POLICY, ...)         \
  struct NAME {                                                                                          \
    using Intent = intent::INTENT;                                                                       \
    using Form = FORM;                                                                                   \
    using Request = REQUEST;                                                                             \
    static constexpr OpSpec ROW{"quon_engine::features::account::server::" MODULE, #INTENT, #FORM,      \
                                 REQUEST::TAG, op::Guard::SignIn, REFUSAL, FAILURE, NOTICE,              \
                                 NoticePolicy::POLICY};                                                  \
    __VA_ARGS__                                                                                          \
  };

QUON_MESSAGE_OP(Create, "channel::message::create", ServerChannelMessageCreateIntent,
               forms::server::message::ServerChannelMessageFormState,
               ev::messaging::create::ServerChannelMessageCreateRequest,
               "server message create with no identity/server/channel; ignored", "server message create failed: ",
               ops::SERVER_SUBJECT, Always)
QUON_MESSAGE_OP(Update, "channel::message::update", ServerChannelMessageUpdateIntent,
               forms::server::message::ServerChannelMessageFormState,
               ev::messaging::update::ServerChannelMessageUpdateRequest,
               "server message update with no identity/message; ignored", "server message update failed: ",
               ops::SERVER_SUBJECT, Always)
QUON_MESSAGE_OP(Delete, "channel::message::delete", ServerChannelMessageDeleteIntent,
               forms::server::message::ServerChannelMessageFormState,
               ev::messaging::delete_::ServerChannelMessageDeleteRequest,
               "server message delete with no identity/message; ignored", "server message delete failed: ",
               MESSAGE_SUBJECT, Never,
                static Request build(std::uint64_t id, SessionWords w, const Form& form, const Intent&);
                static std::array<std::uint64_t, 1> guard_ids(const Form& form, const Intent&);)
QUON_MESSAGE_OP(List, "channel::message::list", ServerChannelMessageListIntent,
               forms::server::query::ServerQueryFormState, ev::messaging::get::ServerChannelMessageListRequest,
               "server message list with no identity/server/channel; ignored", "server message list failed: ",
               ops::SERVER_SUBJECT, Always)

#undef QUON_MESSAGE_OP

}  // namespace quon_engine::features::account::server::channel::message

namespace quon_engine::features::account::server::channel::message::list {

// The paging state of the one channel being read. Positions count a
// channel's messages from 0, the oldest; `oldest` is 0 when nothing older
// remains or nothing is loaded.
struct ServerChannelMessageHistory {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  std::uint64_t pending_request = 0;
  std::uint64_t replies = 0;
  std::uint32_t oldest = 0;
  std::uint8_t pending = 0;
  std::uint8_t loaded = 0;

  bool operator==(const ServerChannelMessageHistory&) const = default;
};

}  // namespace quon_engine::features::account::server::channel::message::list

namespace quon_engine::features::account::server::channel::message {

// Initialises the history and adds the observers above, in the order create,
// update, delete, list, history, then the three pushes.
void add_observers(ecs::App& app);

}  // namespace quon_engine::features::account::server::channel::message
