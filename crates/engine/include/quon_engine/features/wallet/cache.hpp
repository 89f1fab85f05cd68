#pragma once
// WalletProjectionCache: what the client knows of the signed-in wallet and
// which source of the balance counts. Balance snapshots pushed by the
// service win once one has been accepted for the identity; until then the
// balance comes from queries. The inbound dispatch calls set_identity,
// apply_snapshot and apply_coherence_change synchronously, before it
// triggers the record's event, so observers always see the cache updated.
//
// Every change of identity forgets everything (including `poisoned`, which
// nothing else clears). Within one identity, 16 projection replacements are
// accepted; the next one poisons the cache: every later snapshot is
// rejected and the balance stays unknown until the identity changes.
//
// Thread: the world's thread, as an ECS resource.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"

namespace quon_engine::features::wallet::cache {

using ProjectionId = std::array<std::uint8_t, 16>;

// The signed-in wallet: (account, session).
struct Identity {
  std::uint64_t account = 0;
  std::uint64_t session = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// The ten values of an EnergyBalanceSnapshotUpdated record.
struct Snapshot {
  std::uint64_t account_id = 0;
  ProjectionId projection_id{};
  std::uint64_t revision = 0;
  std::uint64_t ledger_head = 0;
  std::uint64_t sequence = 0;
  std::int64_t balance = 0;
  std::int64_t available = 0;
  std::uint64_t reserved = 0;
  std::uint64_t extra = 0;  // carried, never checked
  friend bool operator==(const Snapshot&, const Snapshot&) = default;

  static Snapshot of(const fenk_protocol::entity::events::account::energy::snapshot_updated::
                         EnergyBalanceSnapshotUpdated& record) noexcept;
};

// What apply_snapshot made of a snapshot.
enum class SnapshotOutcome : std::uint8_t {
  Accepted = 0,           // the event is triggered
  NewProjection = 1,      // the stored ledger entries go, then the event
  Rejected = 2,           // nothing is triggered (see the dispatch for a poisoning)
};

struct WalletProjectionCache {
  static constexpr std::size_t MAX_RETIRED = 16;

  std::optional<Identity> identity;
  bool has_snapshot = false;
  Snapshot snapshot;
  std::vector<ProjectionId> retired_projections;
  std::uint64_t sequence = 0;
  std::uint64_t ledger_delta = 0;
  bool poisoned = false;
  bool balance_known = false;
  bool ledger_known = false;
  std::optional<std::uint64_t> balance_request;
  std::optional<std::uint64_t> ledger_request;
  bool ledger_count_reset = false;

  // Resets the cache for `next` and returns true, or returns false and
  // changes nothing when `next` is the identity held.
  bool set_identity(std::optional<Identity> next);
  SnapshotOutcome apply_snapshot(const Snapshot& s);
  // True when the record invalidates what is known (the balance and the
  // ledger are then unknown); false without an identity, for the flags
  // (coherent 1, invalidated 0) or for another account (0 is any account).
  bool apply_coherence_change(std::uint64_t account, std::uint8_t coherent, std::uint8_t invalidated);
  // Forgets the balance and the ledger (coherence loss, reconnection):
  // the snapshot, the sequence and `poisoned` stay.
  void forget_known();
  // A snapshot is held and the balance it gave is current.
  bool snapshot_in_use() const noexcept { return has_snapshot && balance_known; }
};

// The identity of a session record: (account, session), none when signed
// out.
std::optional<Identity> identity_of(const fenk_protocol::entity::account::session::AccountSessionState& s) noexcept;

}  // namespace quon_engine::features::wallet::cache
