#pragma once
// WalletProjectionCache: what the client knows of the signed-in wallet's
// projection: the (account, session) key, the snapshot held and whether it
// is coherent, and the balance and transaction-list requests in flight.
//
// Thread: main thread, as an ECS resource.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quon_engine::features::wallet::cache {

// The snapshot of an EnergyBalanceSnapshotUpdated record: the account and
// eight values, the first two of which identify the snapshot.
struct Snapshot {
  std::uint64_t account = 0;
  std::array<std::uint64_t, 8> values{};
  std::pair<std::uint64_t, std::uint64_t> identity() const noexcept { return {values[0], values[1]}; }
};

struct WalletProjectionCache {
  // More snapshot identities than this in one session and the cache gives up.
  static constexpr std::size_t MAX_IDENTITIES = 15;

  std::optional<std::pair<std::uint64_t, std::uint64_t>> key;  // (account, session)
  std::optional<Snapshot> snapshot;
  bool coherent = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> identities;  // seen this session
  bool gave_up = false;
  std::uint64_t latest_sequence = 0;
  bool balance_loaded = false;
  bool tx_list_loaded = false;
  std::optional<std::uint64_t> balance_pending;
  std::optional<std::uint64_t> tx_list_pending;

  bool is_coherent() const noexcept { return snapshot.has_value() && coherent; }
  // Replaces the key and resets the projection; false when it is the same.
  bool set_session(std::optional<std::pair<std::uint64_t, std::uint64_t>> next);
  // False (nothing changes) without a key, for another account (0 stands for
  // any), or for the flags (1, 0); otherwise the coherent state is reset.
  bool apply_coherence(std::uint64_t account, std::uint8_t first, std::uint8_t second);
  // 0 accepted, 1 accepted as a new snapshot identity, 2 rejected (no key,
  // another account, values that regress against the held snapshot, an
  // identity seen before, or more than 15 identities, which also clears the
  // coherent state). An accepted snapshot marks the projection coherent.
  std::uint8_t apply_snapshot(const Snapshot& s);
};

}  // namespace quon_engine::features::wallet::cache
