// The stored account list codec and the account record over the storage
// worker (a fresh folder per test).
#include "quon_engine/features/auth/account.hpp"

#include <gtest/gtest.h>

#include "auth_world.hpp"
#include "base/testing/log_capture.hpp"

namespace quon_engine::features::auth::account {
namespace {

using quon_engine::testing::AuthWorld;
using quon_engine::testing::u64_bytes;
using resources::storage::StorageOutcome;
using Bytes = std::vector<std::uint8_t>;
using Ids = std::vector<std::uint64_t>;

Bytes list_bytes(std::uint32_t count, const Ids& slots) {
  Bytes out = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
               static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  for (auto id : slots) {
    auto b = u64_bytes(id);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(AccountIds, DecodeIsBoundedBySlotsPresentAndSkipsZero) {
  struct Case {
    const char* name;
    std::optional<Bytes> bytes;
    Ids ids;
  };
  Bytes trailing = list_bytes(2, {7, 8});
  trailing.push_back(0xff);  // a partial slot
  const Case cases[] = {
      {"missing", std::nullopt, {}},
      {"shorter than the count", Bytes{1, 0, 0}, {}},
      {"count 0", list_bytes(0, {}), {}},
      {"count 5 over 3 slots", list_bytes(5, {1, 2, 3}), {1, 2, 3}},
      {"count below the slots", list_bytes(1, {4, 5}), {4}},
      {"zero slot", list_bytes(3, {9, 0, 10}), {9, 10}},
      {"repeats stay", list_bytes(2, {6, 6}), {6, 6}},
      {"trailing partial slot", trailing, {7, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_account_ids(c.bytes), c.ids) << c.name;
  const Ids round = {1, 0xffffffffffffffffu, 42};
  EXPECT_EQ(encode_account_ids(round), list_bytes(3, round));
  EXPECT_EQ(decode_account_ids(encode_account_ids(round)), round);
}

struct Completed {
  std::vector<AccountRecordCompleted> list;
};
void keep(ecs::On<AccountRecordCompleted> done, ecs::ResMut<Completed> out) { out->list.push_back(done.event()); }

class AccountRecordTest : public ::testing::Test {
 protected:
  AccountRecordTest() {
    w_.app.init_resource<Completed>();
    w_.app.add_observer<&handle_account_record>();
    w_.app.add_observer<&resolve_account_record>();
    w_.app.add_observer<&keep>();
  }
  void record(std::uint64_t account) {
    AccountRecordIntent intent;
    intent.account_id = account;
    w_.app.world().trigger(std::move(intent));
  }
  const std::vector<AccountRecordCompleted>& completions() { return w_.app.world().resource<Completed>().list; }
  bool settle_completions(std::size_t n) {
    return w_.settle([&] { return completions().size() >= n; });
  }
  AuthWorld w_;
};

TEST_F(AccountRecordTest, AddsTheAccountOnceAndSelectsIt) {
  struct Case {
    const char* name;
    std::optional<Bytes> before;
    Bytes after;
  };
  const Case cases[] = {
      {"no list: count 1, 12 bytes", std::nullopt, list_bytes(1, {77})},
      {"appended at the end", list_bytes(2, {5, 6}), list_bytes(3, {5, 6, 77})},
      {"already listed: not rewritten", list_bytes(5, {5, 77, 6}), list_bytes(5, {5, 77, 6})},
      {"zero slot dropped", list_bytes(3, {5, 0, 6}), list_bytes(3, {5, 6, 77})},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(resources::storage::native::FileStore(w_.dir).remove(ACCOUNT_IDS_KEY).ok());
    if (c.before) w_.seed(ACCOUNT_IDS_KEY, *c.before);
    ASSERT_TRUE(resources::storage::native::FileStore(w_.dir).remove(SELECTED_ACCOUNT_KEY).ok());
    record(77);
    ASSERT_TRUE(settle_completions(++n)) << c.name;
    EXPECT_EQ(completions().back().persisted, 1) << c.name;
    EXPECT_EQ(completions().back().account_id, 77u) << c.name;
    EXPECT_EQ(w_.stored(ACCOUNT_IDS_KEY), c.after) << c.name;
    EXPECT_EQ(w_.stored(SELECTED_ACCOUNT_KEY), u64_bytes(77)) << c.name;
    EXPECT_FALSE(w_.has<PendingAccountRecord>()) << c.name;
  }
}

TEST_F(AccountRecordTest, UnexpectedOutcomesAndForeignCompletions) {
  base::testing::LogCapture log({"quon_engine::features::auth::account"});
  // No update runs while the test plays the completions, so the worker's
  // real answers stay queued.
  record(77);
  ASSERT_TRUE(w_.has<PendingAccountRecord>());
  const std::uint64_t id = w_.get<PendingAccountRecord>().request_id;
  // Another flow's identifier: nothing happens.
  w_.app.world().trigger(pump::StorageCompleted{{}, StorageOutcome::written(), id + 1000});
  EXPECT_TRUE(w_.has<PendingAccountRecord>());
  EXPECT_TRUE(completions().empty());
  // The list read answered with Done.
  w_.app.world().trigger(pump::StorageCompleted{{}, StorageOutcome::written(), id});
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0].persisted, 0);
  EXPECT_FALSE(w_.has<PendingAccountRecord>());
  EXPECT_EQ(log.messages(), std::vector<std::string>{"account record persistence returned an unexpected outcome"});
  // A failed stage names the failure.
  record(78);
  w_.app.world().trigger(
      pump::StorageCompleted{{}, StorageOutcome::failed("disk full"), w_.get<PendingAccountRecord>().request_id});
  ASSERT_EQ(completions().size(), 2u);
  EXPECT_EQ(completions()[1].persisted, 0);
  EXPECT_EQ(log.messages().back(), "account record persistence failed: disk full");
}

TEST_F(AccountRecordTest, ASecondRecordReplacesTheFirst) {
  record(1);
  record(2);
  ASSERT_TRUE(settle_completions(1));
  // Let the first record's operations finish in storage: they stay unnoticed.
  for (int i = 0; i < 50; ++i) w_.update();
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0].account_id, 2u);
  EXPECT_EQ(completions()[0].persisted, 1);
  EXPECT_EQ(w_.stored(ACCOUNT_IDS_KEY), list_bytes(1, {2}));
  EXPECT_EQ(w_.stored(SELECTED_ACCOUNT_KEY), u64_bytes(2));
}

}  // namespace
}  // namespace quon_engine::features::auth::account
