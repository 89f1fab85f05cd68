#pragma once
// An app with AccountPlugin over a recording transport: the app shell with
// the account forms, the dashboard view and the invite state, and a signed-in
// Account entity (signed-in word 14 at byte 14, 6 at byte 6).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "../../log_capture.hpp"
#include "../../record_builder.hpp"
#include "../../recording_transport.hpp"
#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/account/account.hpp"
#include "quon_engine/resources/friend.hpp"

namespace quon_engine::features::account::testing {

namespace fp = ::fenk_protocol::entity;
namespace tr = ::vorla_framework::transport;
namespace forms = fp::state::view::account;
using Bytes = std::vector<std::uint8_t>;

// A fixed text field's value (the text must fit).
template <std::size_t N>
fp::primitives::string::FixedString<N> text(std::string_view s) {
  return *fp::primitives::string::FixedString<N>::try_from_str(s);
}
// A fixed text field's bytes: the text in N bytes, then its u64 length.
template <std::size_t N>
Bytes image(std::string_view s) {
  Bytes b(N + 8, 0);
  text<N>(s).write_to(b.data());
  return b;
}
// The parts one after another.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
using fp::account::session::AccountSessionState;
using fp::primitives::le::load;
using fp::state::app::dashboard::DashboardView;

inline constexpr std::uint64_t WORD_AT_6 = 6;
inline constexpr std::uint64_t WORD_AT_14 = 14;

class AccountTest : public ::testing::Test {
 public:
  AccountTest() : transport_(std::make_shared<quon_engine::testing::RecordingTransport>()) {
    app_.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<resources::protocol::ProtocolRegistry>();
    app_.init_resource<resources::queue::EventQueue>();
    shell_ = app_.world().spawn(common::shell::AppShell{}, forms::AccountProfileFormState::default_(),
                                forms::AccountPresenceFormState::default_(), forms::AccountStatusFormState::default_(),
                                forms::AccountUsernameFormState::default_(),
                                forms::AccountThemeDeleteFormState::default_(),
                                forms::AccountThemeListFormState::default_(),
                                forms::AccountProfileFetchFormState::default_(), DashboardView::default_(),
                                platform_invite::UserPlatformInviteState{});
    account_ = app_.world().spawn(common::account::Account{}, AccountSessionState::new_(WORD_AT_6, WORD_AT_14));
    app_.add_plugins(AccountPlugin{});
  }

  template <class E>
  void run(E&& event) {
    app_.world().trigger(std::forward<E>(event));
    app_.world().flush();
  }
  std::vector<Bytes> take() { return std::exchange(transport_->sent, {}); }
  std::vector<Bytes> notices() {
    std::vector<Bytes> out;
    for (const auto& r : app_.world().resource<resources::queue::EventQueue>().records) {
      out.emplace_back(r.bytes().begin(), r.bytes().end());
    }
    app_.world().resource<resources::queue::EventQueue>().records.clear();
    return out;
  }
  template <class T>
  T& form() {
    return *app_.world().get_mut<T>(shell_);
  }
  void sign_out() { app_.world().get_mut<AccountSessionState>(account_)->set_session_id(0); }
  resources::protocol::ProtocolRegistry& registry() {
    return app_.world().resource<resources::protocol::ProtocolRegistry>();
  }
  template <class F>
  void with_commands(F&& f) {
    ecs::Commands c = app_.world().commands();
    f(c);
    app_.world().flush();
  }
  // Stores an account profile record (username field at 14, presence 536).
  void store_profile(std::uint64_t account, std::string_view username = {}, std::uint8_t presence = 0) {
    Bytes b = quon_engine::testing::record_bytes(0x06854828, 1741, {{6, account}, {42, username.size()}},
                                                 {{536, presence}});
    if (!username.empty()) std::memcpy(b.data() + 14, username.data(), username.size());
    with_commands([&](ecs::Commands& c) {
      registry().store<resources::protocol::entity::StoredAccountProfile>(
          c, fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(b)));
    });
  }
  // A reply image of `R` with error `code`.
  template <class R>
  static R reply(std::uint16_t code, R r = R::zeroed(1)) {
    r.set_error_code(code);
    return r;
  }

  ecs::App app_;
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport_;
  ecs::Entity shell_, account_;
};

inline Bytes notice_of(std::uint32_t subject) {
  return quon_engine::testing::record_bytes(0x780ee5fd, 10, {}, {{6, static_cast<std::uint8_t>(subject)},
                                                                  {7, static_cast<std::uint8_t>(subject >> 8)},
                                                                  {8, static_cast<std::uint8_t>(subject >> 16)},
                                                                  {9, static_cast<std::uint8_t>(subject >> 24)}});
}

}  // namespace quon_engine::features::account::testing
