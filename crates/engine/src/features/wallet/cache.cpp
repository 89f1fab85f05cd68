/*
 * Holds one signed-in identity's view of its wallet and decides which incoming snapshots may
 * replace the held one. An identity must be set first, because both snapshots and coherence
 * changes are turned away without one. A snapshot is checked on its own, then against the held one
 * of the same projection, or against the retired projections when its id is new. A coherence
 * change only marks the balance and ledger as unknown; the held snapshot stays and still bounds
 * what is accepted next.
 */
#include "quon_engine/features/wallet/cache.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quon_engine::features::wallet::cache {

namespace {

// balance - min(reserved, i64 max), saturating at the i64 limits.
std::int64_t spendable(std::int64_t balance, std::uint64_t reserved) noexcept {
  // With balance 100 and reserved 30 this gives 70. Capping the reserve first keeps the cast from
  // turning a huge value negative; the subtraction can then only overflow downwards, for example
  // balance -2 against the full i64 maximum.
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  const auto held = static_cast<std::int64_t>(std::min<std::uint64_t>(reserved, MAX));
  std::int64_t out = 0;
  if (__builtin_sub_overflow(balance, held, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

bool all_zero(const ProjectionId& id) noexcept {
  return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Snapshot Snapshot::of(
    const fenk_protocol::entity::events::account::energy::snapshot_updated::EnergyBalanceSnapshotUpdated& r) noexcept {
  Snapshot s;
  s.account_id = r.account_id();
  const auto id = r.projection_id();
  // The copy is bounded by the shorter side, so an id of unexpected length can neither overrun the
  // array nor be read past its end.
  std::memcpy(s.projection_id.data(), id.data(), std::min(id.size(), s.projection_id.size()));
  s.revision = r.revision();
  s.ledger_head = r.ledger_head();
  s.sequence = r.sequence();
  s.balance = r.balance();
  s.available = r.available();
  s.reserved = r.reserved();
  s.extra = r.extra();
  return s;
}

std::optional<Identity> identity_of(const fenk_protocol::entity::account::session::AccountSessionState& s) noexcept {
  // The session words of every request: no session (or no account) is
  // nobody signed in.
  if (s.session_id() == 0 || s.account_id() == 0) return std::nullopt;
  return Identity{s.account_id(), s.session_id()};
}

bool WalletProjectionCache::set_identity(std::optional<Identity> next) {
  // Setting the same identity again is a no-op, so the held snapshot survives repeated calls.
  if (next == identity) return false;
  *this = WalletProjectionCache{};
  // Must follow the whole-object reset, which would otherwise wipe the new identity too.
  identity = next;
  return true;
}

void WalletProjectionCache::forget_known() {
  balance_known = false;
  ledger_known = false;
  balance_request.reset();
  ledger_request.reset();
  ledger_count_reset = true;
  ledger_delta = 0;
}

bool WalletProjectionCache::apply_coherence_change(std::uint64_t account, std::uint8_t coherent,
                                                   std::uint8_t invalidated) {
  if (!identity) return false;
  if (coherent == 1 && invalidated == 0) return false;
  // Account 0 is taken as addressing whoever is signed in; another account's change is ignored.
  if (account != 0 && account != identity->account) return false;
  forget_known();
  return true;
}

SnapshotOutcome WalletProjectionCache::apply_snapshot(const Snapshot& s) {
  if (poisoned) return SnapshotOutcome::Rejected;
  if (s.account_id == 0 || s.ledger_head < s.sequence || s.revision == 0 || all_zero(s.projection_id)) {
    return SnapshotOutcome::Rejected;
  }
  // The sender's own figure must agree with the local sum: balance 100 and reserved 30 are
  // accepted only with available 70.
  if (s.available != spendable(s.balance, s.reserved)) return SnapshotOutcome::Rejected;
  if (!identity || s.account_id != identity->account) return SnapshotOutcome::Rejected;
  SnapshotOutcome outcome = SnapshotOutcome::Accepted;
  if (has_snapshot && s.projection_id == snapshot.projection_id) {
    const Snapshot& held = snapshot;
    if (s.revision < held.revision || s.ledger_head < held.ledger_head || s.sequence < held.sequence) {
      return SnapshotOutcome::Rejected;
    }
    Snapshot same_revision = s;
    same_revision.revision = held.revision;
    // At an unchanged ledger head only the revision may differ, so the comparison is made with the
    // revisions levelled.
    if (s.ledger_head == held.ledger_head && same_revision != held) return SnapshotOutcome::Rejected;
    if (s.revision == held.revision && s != held) return SnapshotOutcome::Rejected;
    // Sequences were checked not to go back, so the subtraction cannot wrap: held 10 and new 13
    // add 3 to the delta.
    if (ledger_known) ledger_delta = saturating_add(ledger_delta, s.sequence - held.sequence);
  } else if (has_snapshot) {
    if (std::find(retired_projections.begin(), retired_projections.end(), s.projection_id) !=
        retired_projections.end()) {
      return SnapshotOutcome::Rejected;
    }
    // A full retired list could no longer prove that an old projection is not coming back, so the
    // cache refuses every snapshot while poisoned.
    if (retired_projections.size() >= MAX_RETIRED) {
      poisoned = true;
      forget_known();
      return SnapshotOutcome::Rejected;
    }
    // The replaced id is remembered so that a late snapshot of it is rejected, and the ledger
    // knowledge gathered under it is dropped.
    retired_projections.push_back(snapshot.projection_id);
    ledger_known = false;
    ledger_request.reset();
    ledger_count_reset = true;
    ledger_delta = 0;
    outcome = SnapshotOutcome::NewProjection;
  }
  has_snapshot = true;
  snapshot = s;
  sequence = s.sequence;
  balance_known = true;
  balance_request.reset();
  return outcome;
}

}  // namespace quon_engine::features::wallet::cache
