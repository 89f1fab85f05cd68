#pragma once
// Biometric unlock: right after PIN set-up, EnableBiometric offers to keep
// the PIN behind the user's verification in the gated part of the secure
// store; later, entering Unlock for an enrolled account asks the store for
// that PIN and, when it comes back, fills it in and runs the PIN unlock.
//
// Enrolment writes the marker 1 (begun), the gated PIN, then the marker 2
// (enrolled), so that one cut short is recognised and cleaned up (the gated
// PIN and the marker deleted) before anything else. The PIN is never stored
// ungated in place of the gated entry: where the store offers no user
// verification, the gated write fails, the clean-up runs and the set-up ends
// Failed; skipping still reaches Dashboard.
//
// Leaving EnableBiometric for Dashboard resets SetupPinView and wipes the
// sign-up key material.
//
// Thread: main thread, inside observers.

#include <cstdint>

#include "client_transport/request_id.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/markers.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/storage/storage.hpp"

namespace quon_engine::features::auth::biometric {

namespace st = ::fenk_protocol::entity::state;

enum class EnableStage : std::uint8_t {
  WritingBegunMarker = 0,
  WritingGatedPin = 1,
  WritingEnrolledMarker = 2,
  DeletingGatedPin = 3,
  DeletingMarker = 4,
};
enum class AfterCleanup : std::uint8_t { FailEnrollment = 0, Enroll = 1, FinishWithout = 2 };

struct PendingBiometricEnable {
  std::uint64_t request_id = 0;
  std::uint64_t account_id = 0;
  EnableStage stage = EnableStage::WritingBegunMarker;
  AfterCleanup after_cleanup = AfterCleanup::Enroll;
};
// The account whose gated PIN and marker must go before anything else.
struct BiometricCleanupRequired {
  std::uint64_t account_id = 0;
};

using Shell = ecs::With<common::shell::AppShell>;
using Storage = ecs::ResMut<resources::storage::StorageService>;
using Ids = ecs::ResMut<client_transport::RequestId>;
using Queue = ecs::ResMut<resources::queue::EventQueue>;
// The records the enrolment steps and the finish change.
using EnableShell =
    ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingBiometricEnable>>, ecs::Opt<const BiometricCleanupRequired&>,
                ecs::Mut<st::app::pin::SetupPinState>, ecs::Mut<st::view::auth::pin::SetupPinView>,
                ecs::Mut<st::app::signup::SignupState>, ecs::Mut<signup::SignupSecrets>,
                ecs::Mut<st::app::loader::LoaderState>, ecs::Mut<st::app::nav::NavState>, Shell>;

void handle_biometric_enable(ecs::On<common::event::BiometricEnableIntent>, EnableShell shell, Storage storage, Ids ids,
                             ecs::Commands commands);
namespace enable {
void resolve(ecs::On<pump::StorageCompleted> done, EnableShell shell, Storage storage, Ids ids, Queue queue,
             ecs::Commands commands);
}  // namespace enable
void handle_biometric_skip(ecs::On<common::event::BiometricSkipIntent>, EnableShell shell, Storage storage, Ids ids,
                           Queue queue, ecs::Commands commands);
void handle_biometric_unlock(ecs::On<common::event::BiometricUnlockIntent>,
                             ecs::Single<ecs::Entity, const st::app::nav::NavState&,
                                         const st::view::auth::unlock::UnlockView&, const st::app::loader::LoaderState&,
                                         ecs::Has<PendingBiometricUnlock>, Shell>
                                 shell,
                             Storage storage, Ids ids, ecs::Commands commands);
void resolve_biometric_unlock(ecs::On<pump::StorageCompleted> done,
                              ecs::Single<ecs::Entity, ecs::Opt<const PendingBiometricUnlock&>,
                                          const st::app::nav::NavState&, ecs::Mut<st::view::auth::unlock::UnlockView>,
                                          Shell>
                                  shell,
                              ecs::Commands commands);

class BiometricPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::auth::biometric::BiometricPlugin"; }
};

}  // namespace quon_engine::features::auth::biometric
