#include "quon_engine/features/wallet/cache.hpp"

#include <algorithm>

namespace quon_engine::features::wallet::cache {

bool WalletProjectionCache::set_session(std::optional<std::pair<std::uint64_t, std::uint64_t>> next) {
  if (next == key) return false;
  *this = WalletProjectionCache{};
  key = next;
  return true;
}

bool WalletProjectionCache::apply_coherence(std::uint64_t account, std::uint8_t first, std::uint8_t second) {
  if (!key) return false;
  if (account != 0 && account != key->first) return false;
  if (first == 1 && second == 0) return false;
  coherent = false;
  snapshot.reset();
  return true;
}

std::uint8_t WalletProjectionCache::apply_snapshot(const Snapshot& s) {
  if (!key || gave_up || s.account != key->first) return 2;
  if (snapshot && snapshot->identity() == s.identity()) {
    // A continuation of the held snapshot: its values never go back.
    for (std::size_t i = 2; i < s.values.size(); ++i) {
      if (s.values[i] < snapshot->values[i]) return 2;
    }
    snapshot = s;
    coherent = true;
    return 0;
  }
  if (std::find(identities.begin(), identities.end(), s.identity()) != identities.end()) return 2;
  if (identities.size() >= MAX_IDENTITIES) {
    gave_up = true;
    coherent = false;
    return 2;
  }
  const bool first = !snapshot.has_value();
  identities.push_back(s.identity());
  snapshot = s;
  coherent = true;
  return first ? 0 : 1;
}

}  // namespace quon_engine::features::wallet::cache
