#pragma once
// The start-up loader: on LoaderIntent it makes sure the client is
// connected, reads the stored account list, the last selection and the
// older device-wide biometric flag, brings the selected account's biometric
// enrolment marker up to date, asks the service which stored accounts still
// exist, prunes the others and checks that the selected account's sealed
// keyset is on this device. It ends on Unlock, AccountList or NewUser, or
// with LoaderState.status Failed and no screen chosen.
//
// It never reads a sealed keyset or the gated PIN (it only tests that the
// keyset exists and only deletes the PIN), so start-up never asks for user
// verification.
//
// Each waiting step keeps one marker on the app-shell entity holding the
// request identifier it waits for and acts only on that completion; a new
// LoaderIntent is refused (it only logs) while PendingConnect or
// PendingLoader is present.
//
// The profile request carries at most 32 identifiers: identifiers past the
// first 32 of the stored list are kept unchecked, and a prune writes only
// stored identifiers, in stored order.
//
// Thread: main thread, inside observers.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "client_transport/request_id.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace quon_engine::features::auth::loader {

namespace st = ::fenk_protocol::entity::state;
using ProfileBatch = ::fenk_protocol::entity::events::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest;

// LoaderState's status byte.
enum class LoaderStatus : std::uint8_t { Idle = 0, Connecting = 1, AccountsFound = 2, NoAccounts = 3, Failed = 4 };
constexpr std::string_view name(LoaderStatus status) noexcept {
  switch (status) {
    case LoaderStatus::Idle: return "Idle";
    case LoaderStatus::Connecting: return "Connecting";
    case LoaderStatus::AccountsFound: return "AccountsFound";
    case LoaderStatus::NoAccounts: return "NoAccounts";
    case LoaderStatus::Failed: return "Failed";
  }
  return "Unknown";
}

inline constexpr std::string_view BIOMETRIC_FLAG_KEY = "qv.biometric_enabled";

struct PendingConnect {};

struct PendingLoader {
  std::array<std::uint64_t, 32> account_ids{};
  std::vector<std::uint64_t> unchecked;  // stored identifiers past the first 32
  std::uint64_t account_ids_request = 0;
  std::uint64_t selected_request = 0;
  std::uint64_t biometric_request = 0;
  std::uint64_t pending_request = 0;
  std::uint64_t selected_account_id = 0;
  std::uint32_t id_count = 0;
  std::uint8_t reads_left = 3;
  // 0 first reads; 1 marker read; 2 marker written; 3 flag cleared after
  // moving it over; 4 flag cleared; 5 gated PIN deleted; 6 marker deleted.
  std::uint8_t phase = 0;
  std::uint8_t legacy_biometric = 0;
};

struct PendingProfileCheck {
  std::uint64_t selected_account_id = 0;
  std::uint64_t request_id = 0;
  std::array<std::uint64_t, 32> sent{};
  std::uint32_t sent_count = 0;
  std::vector<std::uint64_t> unchecked;
};

struct PendingExistenceWrite {
  std::uint64_t request_id = 0;
  std::uint64_t selected_account_id = 0;
  std::uint8_t selection_cleared = 0;
  std::uint8_t found = 0;
};

struct PendingSessionCheck {
  std::uint64_t request_id = 0;
  std::uint8_t existence_only = 1;
};

using Shell = ecs::With<common::shell::AppShell>;
using Storage = ecs::ResMut<resources::storage::StorageService>;
using Ids = ecs::ResMut<client_transport::RequestId>;
using Queue = ecs::ResMut<resources::queue::EventQueue>;

namespace connect {
void start(ecs::On<common::event::LoaderIntent>,
           ecs::Single<ecs::Entity, ecs::Mut<st::app::loader::LoaderState>, const st::app::connection::ConnectionState&,
                       ecs::Has<PendingConnect>, ecs::Has<PendingLoader>, Shell>
               shell,
           Storage storage, Ids ids, ecs::Commands commands);
void read(ecs::On<common::event::ConnectionEstablished>, ecs::Single<ecs::Entity, ecs::Has<PendingConnect>, Shell> shell,
          Storage storage, Ids ids, ecs::Commands commands);
void fail(ecs::On<common::event::ConnectionFailed>,
          ecs::Single<ecs::Entity, ecs::Has<PendingConnect>, ecs::Mut<st::app::loader::LoaderState>, Shell> shell,
          ecs::Commands commands);
}  // namespace connect

namespace read {
void resolve(ecs::On<pump::StorageCompleted> done,
             ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingLoader>>, ecs::Mut<st::app::loader::LoaderState>,
                         ecs::Mut<st::app::nav::NavState>, Shell>
                 shell,
             Storage storage, ecs::Res<vorla_framework::transport::TransportService> transport, Ids ids, Queue queue,
             ecs::Commands commands);
}  // namespace read

namespace existence {
void resolve(ecs::On<ProfileBatch> answer,
             ecs::Single<ecs::Entity, ecs::Opt<const PendingProfileCheck&>, ecs::Mut<st::app::loader::LoaderState>, Shell>
                 shell,
             Storage storage, Ids ids, ecs::Commands commands);
void resolve_write(ecs::On<pump::StorageCompleted> done,
                   ecs::Single<ecs::Entity, ecs::Opt<const PendingExistenceWrite&>,
                               ecs::Mut<st::app::loader::LoaderState>, ecs::Mut<st::app::nav::NavState>, Shell>
                       shell,
                   Storage storage, Ids ids, Queue queue, ecs::Commands commands);
}  // namespace existence

namespace session {
void resolve(ecs::On<pump::StorageCompleted> done,
             ecs::Single<ecs::Entity, ecs::Opt<const PendingSessionCheck&>, ecs::Mut<st::app::loader::LoaderState>,
                         ecs::Mut<st::view::auth::unlock::UnlockView>, ecs::Mut<st::app::nav::NavState>, Shell>
                 shell,
             Queue queue, ecs::Commands commands);
}  // namespace session

class LoaderPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::auth::loader::LoaderPlugin"; }
};

}  // namespace quon_engine::features::auth::loader
