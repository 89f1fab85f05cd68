#pragma once
// The request-response shape every service operation of the account features
// is built from: one row per operation (an `OpSpec` with the operation's
// words, plus the types it binds and the builder of its request) and two
// observers written once for all rows.
//
//   struct UsernameUpdate {
//     static constexpr OpSpec ROW{...};
//     using Intent = event::AccountUsernameUpdateIntent;
//     using Form = AccountUsernameFormState;      // or NoForm
//     using Request = AccountUsernameUpdateRequest;
//     static Request build(std::uint64_t id, SessionWords w, const Form&, const Intent&);
//   };
//   app.add_observer<&op::handle_intent<UsernameUpdate>>();
//   app.add_observer<&op::handle_response<UsernameUpdate>>();
//
// handle_intent<Row>:
// - does not run while the row's form state (on the app-shell entity) or the
//   single signed-in session is missing or not alone;
// - with Guard::SignIn refuses, with ROW.refusal at warning level and
//   nothing sent, while the session's signed-in word is 0; a row with
//   `guard_ids(form, intent)` then refuses in the same way while any of those
//   identifiers is 0 (such a row's refusal names them all: "<words> with no
//   identity/<names>; ignored", for the sign-in as well);
// - otherwise sends `Row::build` through Outbound. The request identifier is
//   not kept; nothing is marked pending and the form is not touched.
// handle_response<Row>:
// - logs ROW.failure followed by the code's ServiceErrorCode name (a code
//   the enumeration does not define is `None`) at warning level when the
//   reply's error code is not 0;
// - pushes the change notice ROW.notice as ROW.policy says (Always: failed
//   or not; OnSuccess: only for code 0; Never: none);
// - then calls `Row::after(reply, commands)` when the row has one (the hook
//   for what an operation does beyond the shape).
// Every line's target is ROW.module, the operation's module path.
//
// The session words are SessionWords::of: byte 14 of the session record
// goes to byte 17 of every request, byte 6 to byte 25.
//
// Thread: main thread, inside observers.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "client_transport/outbound.hpp"
#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/queue.hpp"

namespace quon_engine::features::account::op {

using client_transport::catalogue::SessionWords;
using fenk_protocol::entity::account::session::AccountSessionState;

enum class Guard : std::uint8_t {
  SignIn,  // refuse while nobody is signed in
  None,    // the session words are sent as they stand, 0 included
};
enum class NoticePolicy : std::uint8_t { Always, Never, OnSuccess };

struct OpSpec {
  std::string_view module;   // log target
  std::string_view intent;   // the intent's type name
  std::string_view form;     // the form state's type name; empty: none
  std::uint32_t request_tag = 0;
  Guard guard = Guard::SignIn;
  std::string_view refusal;  // the whole refusal text
  std::string_view failure;  // followed by the error code's name
  std::uint32_t notice = 0;  // change notice subject
  NoticePolicy policy = NoticePolicy::Always;
  // Further identifiers the intent needs besides the sign-in (guard order).
  std::span<const std::string_view> guard_names = {};
};

// The form of a row that reads none.
struct NoForm {};

namespace detail {
template <class Row>
using FormParam = std::conditional_t<std::is_same_v<typename Row::Form, NoForm>, ecs::Local<NoForm>,
                                     ecs::Single<ecs::Ref<typename Row::Form>, ecs::With<common::shell::AppShell>>>;
using SessionParam = ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>>;

template <class Row>
const typename Row::Form& form_of(FormParam<Row>& p) {
  if constexpr (std::is_same_v<typename Row::Form, NoForm>) {
    return p.get();
  } else {
    return *p.get();
  }
}

template <class Row>
base::log::Logger& log_of() {
  static base::log::Logger& l = base::log::get(Row::ROW.module);
  return l;
}
}  // namespace detail

// The error code's name as the failure lines print it (undefined: None).
inline std::string_view error_name(std::uint16_t raw) {
  return fenk_protocol::ServiceErrorCode::from_u16(raw).name();
}

// The failure line of `spec` for a reply's code; true when the code is 0.
template <class Row, class Reply>
bool log_failure(const Reply& reply) {
  const std::uint16_t code = reply.view().raw_error_code();
  if (code == 0) return true;
  detail::log_of<Row>().warn("{}{}", Row::ROW.failure, error_name(code));
  return false;
}

template <class Row>
void handle_intent(ecs::On<typename Row::Intent> intent, detail::FormParam<Row> form, detail::SessionParam session,
                   client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  const auto& held = detail::form_of<Row>(form);
  if constexpr (Row::ROW.guard == Guard::SignIn) {
    if (!words.signed_in()) {
      detail::log_of<Row>().warn("{}", Row::ROW.refusal);
      return;
    }
    if constexpr (requires { Row::guard_ids(held, intent.event()); }) {
      for (std::uint64_t id : Row::guard_ids(held, intent.event())) {
        if (id == 0) {
          detail::log_of<Row>().warn("{}", Row::ROW.refusal);
          return;
        }
      }
    }
  }
  out.send([&](std::uint64_t id) { return Row::build(id, words, held, intent.event()); });
}

template <class Row>
void handle_response(ecs::On<typename Row::Request> reply, ecs::ResMut<resources::queue::EventQueue> queue,
                     ecs::Commands commands) {
  const bool ok = log_failure<Row>(reply.event());
  constexpr NoticePolicy policy = Row::ROW.policy;
  if (policy == NoticePolicy::Always || (policy == NoticePolicy::OnSuccess && ok)) {
    queue->push_state_updated(Row::ROW.notice);
  }
  if constexpr (requires { Row::after(reply.event(), commands); }) Row::after(reply.event(), commands);
}

}  // namespace quon_engine::features::account::op
