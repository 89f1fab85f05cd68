/*
 * Exercises WalletProjectionCache on its own, without an app, world or records. Most tests start
 * from a cache signed in as account 7, feed it edited copies of one valid snapshot and read back
 * the outcome and the cache's fields. An identity has to be set before any snapshot is accepted.
 * Ledger and request fields are written directly where a test needs them loaded or in flight.
 */
#include "quon_engine/features/wallet/cache.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quon_engine::features::wallet::cache {
namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Ids differ in their first byte only. Use n from 1 up, because an empty id is refused as no
// projection.
ProjectionId projection(std::uint8_t n) {
  ProjectionId id{};
  id[0] = n;
  return id;
}

// A valid snapshot of account 7: projection 1, revision 1, head 10,
// sequence 10, 100 with 20 reserved.
Snapshot snap() {
  Snapshot s;
  s.account_id = 7;
  s.projection_id = projection(1);
  s.revision = 1;
  s.ledger_head = 10;
  s.sequence = 10;
  s.balance = 100;
  // Has to equal balance minus reserved, 100 - 20. An edit to either of those must change this as
  // well, or the snapshot is refused for that reason instead of the one under test.
  s.available = 80;
  s.reserved = 20;
  return s;
}

WalletProjectionCache signed_in() {
  WalletProjectionCache c;
  // Account 7 matches snap(); 9 is the session, which snapshots do not carry.
  c.set_identity(Identity{7, 9});
  return c;
}

TEST(WalletProjectionCache, FirstSnapshotChecksInOrder) {
  struct Case {
    const char* name;
    void (*edit)(Snapshot&);
    bool accepted;
  };
  const Case cases[] = {
      {"valid", [](Snapshot&) {}, true},
      {"account 0", [](Snapshot& s) { s.account_id = 0; }, false},
      {"another account", [](Snapshot& s) { s.account_id = 8; }, false},
      {"head below sequence", [](Snapshot& s) { s.ledger_head = 9; }, false},
      {"revision 0", [](Snapshot& s) { s.revision = 0; }, false},
      {"no projection", [](Snapshot& s) { s.projection_id = {}; }, false},
      {"available is not balance - reserved", [](Snapshot& s) { s.available = 81; }, false},
      {"negative balance and available", [](Snapshot& s) { s.balance = -5; s.available = -25; }, true},
      {"reserved above i64 counts as i64 max",
       [](Snapshot& s) {
         s.balance = 10;
         s.reserved = ~0ull;
         // The reserved amount is clamped to 2^63 - 1 before subtracting, so 10 less that gives
         // -9223372036854775797, still within i64.
         s.available = 10 - I64_MAX;
       },
       true},
      {"the subtraction saturates at i64 min",
       [](Snapshot& s) {
         s.balance = I64_MIN;
         s.reserved = 1;
         // One below the minimum does not exist in i64. The expected value stays at the minimum,
         // where wrapping would give the maximum.
         s.available = I64_MIN;
       },
       true},
      {"nothing reserved at i64 max",
       [](Snapshot& s) {
         s.balance = I64_MAX;
         s.reserved = 0;
         s.available = I64_MAX;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case, so every snapshot is judged as a first one and not against the
    // case before.
    auto cache = signed_in();
    Snapshot s = snap();
    c.edit(s);
    EXPECT_EQ(cache.apply_snapshot(s), c.accepted ? SnapshotOutcome::Accepted : SnapshotOutcome::Rejected);
    EXPECT_EQ(cache.has_snapshot, c.accepted);
    EXPECT_EQ(cache.balance_known, c.accepted);
  }
  // With no identity set, even a valid snapshot has no account to match.
  WalletProjectionCache nobody;
  EXPECT_EQ(nobody.apply_snapshot(snap()), SnapshotOutcome::Rejected);
}

TEST(WalletProjectionCache, SameProjectionMovesOnlyForward) {
  struct Case {
    const char* name;
    void (*edit)(Snapshot&);
    bool accepted;
  };
  const Case cases[] = {
      {"identical", [](Snapshot&) {}, true},
      {"next revision, more entries", [](Snapshot& s) { s.revision = 6; s.ledger_head = 11; s.sequence = 11; }, true},
      {"older revision", [](Snapshot& s) { s.revision = 4; s.ledger_head = 11; s.sequence = 11; }, false},
      {"fewer entries", [](Snapshot& s) { s.revision = 6; s.ledger_head = 9; s.sequence = 9; }, false},
      {"older sequence", [](Snapshot& s) { s.revision = 6; s.ledger_head = 11; s.sequence = 9; }, false},
      {"same head, another balance", [](Snapshot& s) { s.revision = 6; s.balance = 90; s.available = 70; }, false},
      {"same head, only the revision moves", [](Snapshot& s) { s.revision = 6; }, true},
      {"same revision, another balance",
       [](Snapshot& s) { s.ledger_head = 11; s.balance = 90; s.available = 70; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = signed_in();
    Snapshot held = snap();
    // Raised from 1 so that the older revision, 4, is still a valid number and can be refused only
    // for going backwards.
    held.revision = 5;
    ASSERT_EQ(cache.apply_snapshot(held), SnapshotOutcome::Accepted);
    Snapshot s = held;
    c.edit(s);
    EXPECT_EQ(cache.apply_snapshot(s), c.accepted ? SnapshotOutcome::Accepted : SnapshotOutcome::Rejected);
    // A refusal must leave the held snapshot untouched, with no field partly updated.
    EXPECT_EQ(cache.snapshot, c.accepted ? s : held);
  }
}

TEST(WalletProjectionCache, LedgerDeltaCountsOnlyALoadedLedgerAndSaturates) {
  auto cache = signed_in();
  cache.apply_snapshot(snap());
  Snapshot s = snap();
  s.revision = 2;
  s.ledger_head = s.sequence = 13;
  // The head moves from 10 to 13, but there is no loaded count to add 3 to, so the move is not
  // kept for later either.
  cache.apply_snapshot(s);
  EXPECT_EQ(cache.ledger_delta, 0u) << "ledger not loaded";
  cache.ledger_known = true;
  s.revision = 3;
  s.ledger_head = s.sequence = 20;
  cache.apply_snapshot(s);
  // Counted from the last accepted head, 13 to 20, and not from the first.
  EXPECT_EQ(cache.ledger_delta, 7u);
  // Two below 2^64, so the next 5 entries would wrap the delta to 3; it must stop at the maximum.
  cache.ledger_delta = ~0ull - 1;
  s.revision = 4;
  s.ledger_head = s.sequence = 25;
  cache.apply_snapshot(s);
  EXPECT_EQ(cache.ledger_delta, ~0ull);
}

TEST(WalletProjectionCache, NewProjectionsRetireOldOnesAndTheSeventeenthReplacementPoisons) {
  auto cache = signed_in();
  ASSERT_EQ(cache.apply_snapshot(snap()), SnapshotOutcome::Accepted);
  cache.ledger_known = true;
  cache.ledger_request = 4;
  // Sixteen replacements, each retiring the projection before it, which fills the retired list.
  // Revision and head stay at 1 and 10 throughout, since a new projection is not compared with the
  // old one's progress.
  for (std::uint8_t p = 2; p <= 17; ++p) {
    Snapshot s = snap();
    s.projection_id = projection(p);
    ASSERT_EQ(cache.apply_snapshot(s), SnapshotOutcome::NewProjection) << int(p);
    EXPECT_FALSE(cache.ledger_known);
    EXPECT_FALSE(cache.ledger_request);
    EXPECT_TRUE(cache.ledger_count_reset);
    EXPECT_EQ(cache.apply_snapshot(snap()), SnapshotOutcome::Rejected) << "projection 1 is retired";
  }
  EXPECT_EQ(cache.retired_projections.size(), 16u);
  Snapshot eighteenth = snap();
  eighteenth.projection_id = projection(18);
  // Accepting this would need a seventeenth retired entry. Forgetting an old one could let it
  // return, so the cache stops accepting snapshots instead.
  EXPECT_EQ(cache.apply_snapshot(eighteenth), SnapshotOutcome::Rejected);
  EXPECT_TRUE(cache.poisoned);
  EXPECT_FALSE(cache.balance_known);
  EXPECT_FALSE(cache.snapshot_in_use());
  // Poisoned: even the held projection's next snapshot is refused, until
  // the identity changes.
  Snapshot next = cache.snapshot;
  next.revision += 1;
  EXPECT_EQ(cache.apply_snapshot(next), SnapshotOutcome::Rejected);
  // Setting the same identity again returns false and clears nothing; a new session under the same
  // account is enough to start over.
  EXPECT_FALSE(cache.set_identity(Identity{7, 9}));
  EXPECT_TRUE(cache.poisoned);
  EXPECT_TRUE(cache.set_identity(Identity{7, 10}));
  EXPECT_FALSE(cache.poisoned);
  EXPECT_TRUE(cache.retired_projections.empty());
  EXPECT_EQ(cache.apply_snapshot(snap()), SnapshotOutcome::Accepted);
}

TEST(WalletProjectionCache, CoherenceChanges) {
  struct Case {
    const char* name;
    std::uint64_t account;
    std::uint8_t coherent, invalidated;
    bool applied;
  };
  // A change applies when it is incoherent or invalidated, and its account is 0 or the signed-in
  // one.
  const Case cases[] = {
      {"coherent", 7, 1, 0, false},        {"incoherent", 7, 0, 0, true},
      {"invalidated", 7, 1, 1, true},      {"any account", 0, 0, 1, true},
      {"another account", 8, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = signed_in();
    cache.apply_snapshot(snap());
    // Set beforehand so that clearing them, or leaving them alone, can be seen.
    cache.ledger_known = true;
    cache.balance_request = 3;
    EXPECT_EQ(cache.apply_coherence_change(c.account, c.coherent, c.invalidated), c.applied);
    EXPECT_EQ(cache.balance_known, !c.applied);
    EXPECT_EQ(cache.ledger_known, !c.applied);
    EXPECT_EQ(cache.balance_request.has_value(), !c.applied);
    EXPECT_TRUE(cache.has_snapshot) << "the snapshot stays";
  }
  WalletProjectionCache nobody;
  // Account 0 stands for any account, but not for a cache with no identity.
  EXPECT_FALSE(nobody.apply_coherence_change(0, 0, 1));
}

}  // namespace
}  // namespace quon_engine::features::wallet::cache
