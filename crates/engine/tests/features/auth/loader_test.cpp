// The start-up loader over the storage worker (a fresh folder and an
// in-memory keyring per test) and a recording transport; the test plays the
// service's answer to the profile request.
#include "quon_engine/features/auth/loader.hpp"

#include <gtest/gtest.h>

#include "auth_world.hpp"
#include "base/testing/log_capture.hpp"
#include "quon_engine/features/auth/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/resources/storage/enrollment.hpp"

namespace quon_engine::features::auth::loader {
namespace {

using quon_engine::testing::AuthWorld;
using quon_engine::testing::u64_bytes;
using resources::storage::StorageOutcome;
using Bytes = std::vector<std::uint8_t>;
using Ids = std::vector<std::uint64_t>;
using LoaderState = st::app::loader::LoaderState;
using NavState = st::app::nav::NavState;
using NavScreen = st::app::nav::NavScreen;
using ConnectionState = st::app::connection::ConnectionState;
using UnlockView = st::view::auth::unlock::UnlockView;

// Tallies of the events the loader raises for other features. The three observers below add to it,
// and the fixture registers it as a resource of its own world, so a test starts from zeros.
struct Raised {
  int connect = 0;
  int qr = 0;
  int unlock = 0;
};
void on_connect(ecs::On<common::event::ConnectRequest>, ecs::ResMut<Raised> r) { ++r->connect; }
void on_qr(ecs::On<common::event::QrLoginIntent>, ecs::ResMut<Raised> r) { ++r->qr; }
void on_unlock(ecs::On<common::event::BiometricUnlockIntent>, ecs::ResMut<Raised> r) { ++r->unlock; }

class LoaderTest : public ::testing::Test {
 protected:
  // Status 2 stands for an established connection here, so most tests go straight to the storage
  // reads. Tests about the connection wait set the status to 1 before they call start().
  LoaderTest() {
    auto connection = ConnectionState::default_();
    connection.set_status(2);
    w_.app.world().insert(w_.shell, std::move(connection));
    w_.app.init_resource<Raised>();
    w_.app.add_plugins(LoaderPlugin{});
    w_.app.add_observer<&on_connect>();
    w_.app.add_observer<&on_qr>();
    w_.app.add_observer<&on_unlock>();
  }

  // A selected value of 0 means no selection and leaves the key unwritten. It does not delete a
  // selection seeded earlier in the same test.
  void seed_accounts(const Ids& ids, std::uint64_t selected) {
    w_.seed(account::ACCOUNT_IDS_KEY, account::encode_account_ids(ids));
    if (selected != 0) w_.seed(account::SELECTED_ACCOUNT_KEY, u64_bytes(selected));
  }
  void start() { w_.app.world().trigger(common::event::LoaderIntent{}); }
  NavScreen screen() { return static_cast<NavScreen>(w_.get<NavState>().screen()); }
  const LoaderState& loader() { return w_.get<LoaderState>(); }
  LoaderStatus status() { return static_cast<LoaderStatus>(loader().status()); }
  // The loader keeps its progress in marker components on the shell, one for each kind of wait. A
  // new kind of wait has to be added here too, or finished() could report the end while work is
  // still open.
  bool idle() {
    return !w_.has<PendingConnect>() && !w_.has<PendingLoader>() && !w_.has<PendingProfileCheck>() &&
           !w_.has<PendingExistenceWrite>() && !w_.has<PendingSessionCheck>();
  }
  // Runs until the loader sent its profile request (or ended).
  std::optional<ProfileBatch> await_request() {
    // The second half of the condition ends the wait for a run that stops without asking the
    // service, for example one with no stored accounts. The caller then gets nullopt instead of a
    // request.
    if (!w_.settle([&] { return !w_.transport->sent.empty() || (idle() && status() != LoaderStatus::Connecting); })) {
      return std::nullopt;
    }
    if (w_.transport->sent.empty()) return std::nullopt;
    // This takes the newest message, so a test that starts the loader more than once must clear
    // `sent` first. Otherwise the request of the previous run would satisfy the wait at once.
    return ProfileBatch::parse(std::span<const std::uint8_t>(w_.transport->sent.back())).value();
  }
  // The service's answer: the accounts it knows, in its own order.
  void answer(const ProfileBatch& request, const Ids& known, std::uint16_t error = 0) {
    // The answer repeats the request's own id. from_ids is given no error code, so the code is
    // patched into bytes 15 and 16, low byte first: error 1 becomes 1, 0. The bytes are then
    // parsed again to form the event.
    auto reply = ProfileBatch::from_ids(request.view().request_id(), known);
    Bytes bytes(reply.bytes().begin(), reply.bytes().end());
    bytes[15] = static_cast<std::uint8_t>(error);
    bytes[16] = static_cast<std::uint8_t>(error >> 8);
    w_.app.world().trigger(ProfileBatch::parse(std::span<const std::uint8_t>(bytes)).value());
  }
  bool finished() {
    // Having no marker is not enough, because the status must also have left Connecting. Success
    // and failure both count as finished, so callers check the status themselves.
    return w_.settle([&] { return idle() && status() != LoaderStatus::Connecting; });
  }
  const Raised& raised() { return w_.app.world().resource<Raised>(); }

  AuthWorld w_;
};

TEST(StorageOutcomeText, ShowsLengthsNeverBytes) {
  // The found value holds the characters 1, 3 and 5, and only their count may appear in the text.
  // This matters because the loader puts this text into its log when a storage operation fails.
  const std::pair<StorageOutcome, std::string> cases[] = {
      {StorageOutcome::written(), "Done"},
      {StorageOutcome::missing(), "Value(None)"},
      {StorageOutcome::found(Bytes{'1', '3', '5'}), "Value(Some(<3 bytes>))"},
      {StorageOutcome::failed("BiometricUnavailable"), "Failed(\"BiometricUnavailable\")"},
  };
  for (const auto& [outcome, text] : cases) EXPECT_EQ(pump::debug_text(outcome), text);
}

TEST_F(LoaderTest, NothingStoredShowsNewUserAndStartsTheQrSignIn) {
  start();
  ASSERT_TRUE(finished());
  EXPECT_EQ(status(), LoaderStatus::NoAccounts);
  EXPECT_EQ(loader().account_count(), 0u);
  EXPECT_EQ(screen(), NavScreen::NewUser);
  EXPECT_EQ(raised().qr, 1);
  EXPECT_EQ(raised().connect, 0);  // already connected
  // With no identifiers there is nothing to ask about, so the run must end without a profile
  // request.
  EXPECT_TRUE(w_.transport->sent.empty());
}

TEST_F(LoaderTest, AListWithoutSelectionShowsAccountListAndIgnoresTheAnswer) {
  seed_accounts({5, 6}, 0);
  start();
  auto request = await_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->ids(), (Ids{5, 6}));
  // No answer has been given yet. Finishing here shows that without a selection the request is
  // sent but not waited for.
  ASSERT_TRUE(finished());
  EXPECT_EQ(screen(), NavScreen::AccountList);
  EXPECT_EQ(loader().biometric_enabled(), 0);
  // An empty answer would prune both accounts if it were applied. The updates that follow give
  // such a write time to reach the store before the list is compared.
  answer(*request, {});
  for (int i = 0; i < 5; ++i) w_.update();
  EXPECT_EQ(w_.stored(account::ACCOUNT_IDS_KEY), account::encode_account_ids(Ids{5, 6}));
  EXPECT_EQ(screen(), NavScreen::AccountList);
  EXPECT_EQ(status(), LoaderStatus::AccountsFound);
}

// The service's answer decides the list, the selection and the screen.
TEST_F(LoaderTest, ProfileAnswerPrunesAndChoosesTheScreen) {
  struct Case {
    const char* name;
    Ids stored;
    Ids known;  // in the service's order
    bool keyset;
    NavScreen screen;
    std::optional<Ids> list_after;  // absent: the list was not rewritten
    std::uint64_t selected_after;
  };
  // Account 7 is the selected one in each case. From {5, 7, 9} and the answer {9, 7} the list
  // becomes {7, 9}: 5 is dropped and the stored order wins over the service's. If 7 itself is
  // unknown, the selection is removed and NewUser is shown, even when another account such as 5
  // survives.
  const Case cases[] = {
      {"all known, keyset here", {5, 7, 9}, {9, 7, 5}, true, NavScreen::Unlock, std::nullopt, 7},
      {"all known, keyset missing", {5, 7}, {7, 5}, false, NavScreen::NewUser, std::nullopt, 7},
      {"stale others pruned, stored order kept", {5, 7, 9}, {9, 7}, true, NavScreen::Unlock, Ids{7, 9}, 7},
      {"selected unknown", {7}, {}, true, NavScreen::NewUser, Ids{}, 0},
      {"selected and others stale", {5, 7, 9}, {5}, true, NavScreen::NewUser, Ids{5}, 0},
      {"an id never stored is not written", {5, 7}, {7, 123}, true, NavScreen::Unlock, Ids{7}, 7},
  };
  // The cases share one world and one folder, so each pass has to set every entry that decides its
  // outcome.
  for (const auto& c : cases) {
    AuthWorld& w = w_;
    seed_accounts(c.stored, 7);
    ASSERT_TRUE(resources::storage::native::FileStore(w.dir).remove(account::SELECTED_ACCOUNT_KEY).ok());
    w.seed(account::SELECTED_ACCOUNT_KEY, u64_bytes(7));
    // The keyset is written or removed explicitly because the case before may have left one. The
    // result of the removal is dropped, as there may be nothing to remove.
    if (c.keyset) w.seed_keystore(resources::storage::keyset_key(7), "sealed");
    else (void)w.secure->remove(std::nullopt, resources::storage::keyset_key(7));
    // Without this, await_request() would return the request of the case before.
    w.transport->sent.clear();
    start();
    auto request = await_request();
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(request->ids(), c.stored) << c.name;
    answer(*request, c.known);
    ASSERT_TRUE(finished()) << c.name;
    // The status stays AccountsFound even when pruning empties the list, as in "selected unknown".
    // The screen and the count carry the difference.
    EXPECT_EQ(status(), LoaderStatus::AccountsFound) << c.name;
    EXPECT_EQ(screen(), c.screen) << c.name;
    const Ids list_after = c.list_after.value_or(c.stored);
    EXPECT_EQ(account::decode_account_ids(w.stored(account::ACCOUNT_IDS_KEY)), list_after) << c.name;
    EXPECT_EQ(loader().account_count(), list_after.size()) << c.name;
    EXPECT_EQ(loader().selected_account_id(), c.selected_after) << c.name;
    // A cleared selection means that the key is gone from the store, not that a zero is stored
    // under it.
    EXPECT_EQ(w.stored(account::SELECTED_ACCOUNT_KEY).has_value(), c.selected_after != 0) << c.name;
    if (c.screen == NavScreen::Unlock) {
      EXPECT_EQ(w.get<UnlockView>().account_id(), 7u) << c.name;
    }
  }
}

TEST_F(LoaderTest, IdentifiersPastTheFirst32AreKeptUnchecked) {
  // Forty accounts with the last one selected put the selection itself beyond the 32 identifiers
  // that a request carries.
  Ids stored;
  for (std::uint64_t i = 1; i <= 40; ++i) stored.push_back(i);
  seed_accounts(stored, 40);
  w_.seed_keystore(resources::storage::keyset_key(40), "sealed");
  start();
  auto request = await_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->ids(), Ids(stored.begin(), stored.begin() + 32));
  // Accounts 33 to 40 were never asked about, so their absence from the answer must not count as
  // stale. Of the 32 asked, 31 are known; with the 8 unchecked ones that leaves 39.
  Ids known(stored.begin() + 1, stored.begin() + 32);  // account 1 is stale
  answer(*request, known);
  ASSERT_TRUE(finished());
  EXPECT_EQ(account::decode_account_ids(w_.stored(account::ACCOUNT_IDS_KEY)), Ids(stored.begin() + 1, stored.end()));
  EXPECT_EQ(loader().account_count(), 39u);
  // Account 40 is selected but unchecked. Treating it as unknown would have led to NewUser
  // instead.
  EXPECT_EQ(screen(), NavScreen::Unlock);
}

TEST_F(LoaderTest, AnErrorAnswerFailsWithoutAScreen) {
  seed_accounts({7}, 7);
  start();
  auto request = await_request();
  ASSERT_TRUE(request);
  // The answer still names account 7, so the error code alone has to cause the failure.
  answer(*request, {7}, 1);
  ASSERT_TRUE(finished());
  EXPECT_EQ(status(), LoaderStatus::Failed);
  EXPECT_EQ(screen(), NavScreen::Loader);
}

// The selected account's biometric marker against the older device-wide flag.
TEST_F(LoaderTest, EnrollmentMarkerSteps) {
  // An absent optional means that the entry does not exist, both before and after the run.
  // `gated_pin` says whether a stored PIN entry is planted for the loader to delete.
  struct Case {
    const char* name;
    std::optional<Bytes> marker;
    std::optional<Bytes> flag;
    bool gated_pin;
    std::uint8_t enabled;
    std::optional<Bytes> marker_after;
    std::optional<Bytes> flag_after;
  };
  // A marker of 2 means enrolled and 1 means unfinished. With no marker, a flag of 1 becomes
  // marker 2 and the flag is set to 0. An unfinished marker is removed and the flag does not
  // rescue it. The unknown marker 3 is kept but does not enable anything. The flag counts as on
  // only as the single byte 1, so {1, 1} is left untouched.
  const Case cases[] = {
      {"enrolled", Bytes{2}, std::nullopt, false, 1, Bytes{2}, std::nullopt},
      {"enrolled, flag still on", Bytes{2}, Bytes{1}, false, 1, Bytes{2}, Bytes{0}},
      {"flag on, no marker: moved over", std::nullopt, Bytes{1}, false, 1, Bytes{2}, Bytes{0}},
      {"flag moved before", Bytes{2}, Bytes{0}, false, 1, Bytes{2}, Bytes{0}},
      {"unfinished enrolment", Bytes{1}, std::nullopt, true, 0, std::nullopt, std::nullopt},
      {"unfinished, its PIN never stored", Bytes{1}, std::nullopt, false, 0, std::nullopt, std::nullopt},
      {"unfinished, flag on", Bytes{1}, Bytes{1}, true, 0, std::nullopt, Bytes{0}},
      {"nothing", std::nullopt, std::nullopt, false, 0, std::nullopt, std::nullopt},
      {"other marker value, flag on", Bytes{3}, Bytes{1}, false, 0, Bytes{3}, Bytes{0}},
      {"flag of two bytes is off", std::nullopt, Bytes{1, 1}, false, 0, std::nullopt, Bytes{1, 1}},
  };
  const std::string marker_key = resources::storage::biometric_enrollment_key(7);
  const std::string pin_key = resources::storage::biometric_pin_key(7);
  for (const auto& c : cases) {
    // Both entries are cleared because the case before leaves its own results in the same folder.
    resources::storage::native::FileStore files(w_.dir);
    ASSERT_TRUE(files.remove(marker_key).ok());
    ASSERT_TRUE(files.remove(BIOMETRIC_FLAG_KEY).ok());
    if (c.marker) w_.seed(marker_key, *c.marker);
    if (c.flag) w_.seed(BIOMETRIC_FLAG_KEY, *c.flag);
    // The keyring refuses gated writes, so the test plants the PIN entry as
    // the delete sees it (the delete removes either service's entry).
    if (c.gated_pin) w_.seed_keystore(pin_key, "123456");
    seed_accounts({7}, 7);
    w_.transport->sent.clear();
    start();
    // The store is compared as soon as the request is out, so the marker and flag changes have to
    // be complete before the loader asks the service.
    ASSERT_TRUE(await_request()) << c.name;
    EXPECT_EQ(loader().biometric_enabled(), c.enabled) << c.name;
    EXPECT_EQ(w_.stored(marker_key), c.marker_after) << c.name;
    EXPECT_EQ(w_.stored(BIOMETRIC_FLAG_KEY), c.flag_after) << c.name;
    EXPECT_FALSE(w_.in_keystore(pin_key)) << c.name;
    EXPECT_TRUE(w_.has<PendingProfileCheck>()) << c.name;
    // The request is never answered in this test, so its marker is taken away by hand to let the
    // next case begin idle.
    w_.app.world().remove<PendingProfileCheck>(w_.shell);
  }
}

TEST_F(LoaderTest, WaitsForTheConnectionAndRefusesASecondStart) {
  base::testing::LogCapture log({"quon_engine::features::auth::loader"});
  w_.app.world().get_mut<ConnectionState>(w_.shell)->set_status(1);
  start();
  // The second start still writes its boot line, which is why that line is expected twice, but it
  // must not raise another ConnectRequest.
  start();
  w_.update();
  EXPECT_EQ(raised().connect, 1);
  EXPECT_TRUE(w_.has<PendingConnect>());
  EXPECT_EQ(status(), LoaderStatus::Connecting);
  w_.app.world().trigger(common::event::ConnectionEstablished{});
  w_.update();
  EXPECT_FALSE(w_.has<PendingConnect>());
  ASSERT_TRUE(finished());
  EXPECT_EQ(screen(), NavScreen::NewUser);
  const std::vector<std::string> expected = {
      "info loader: boot start → connecting to cluster",
      "info loader: boot start → connecting to cluster",
      "info loader: connected → reading local accounts (ids/selected/biometric)",
      "info loader: decoded 0 valid account id(s) from local store",
  };
  EXPECT_EQ(log.lines(), expected);
}

TEST_F(LoaderTest, ConnectionFailureFailsWithoutALine) {
  base::testing::LogCapture log({"quon_engine::features::auth::loader"});
  w_.app.world().get_mut<ConnectionState>(w_.shell)->set_status(1);
  start();
  w_.update();
  w_.app.world().trigger(common::event::ConnectionFailed{});
  w_.update();
  EXPECT_EQ(status(), LoaderStatus::Failed);
  EXPECT_TRUE(idle());
  // The single line is the one written at boot; the failure adds none.
  EXPECT_EQ(log.lines().size(), 1u);
  // A late connection changes nothing.
  w_.app.world().trigger(common::event::ConnectionEstablished{});
  w_.update();
  EXPECT_TRUE(idle());
}

TEST_F(LoaderTest, FailuresAndForeignCompletions) {
  base::testing::LogCapture log({"quon_engine::features::auth::loader"});
  // No update runs while the test plays the completions, so the worker's
  // real answers stay queued.
  start();
  ASSERT_TRUE(w_.has<PendingLoader>());
  // The copy keeps the request ids at hand, since the loader removes the component when it fails.
  const PendingLoader marker = w_.get<PendingLoader>();
  // Another flow's completion: ignored.
  w_.app.world().trigger(pump::StorageCompleted{{}, StorageOutcome::written(), marker.biometric_request + 100});
  EXPECT_TRUE(w_.has<PendingLoader>());
  // A read answered with Done fails the loader with the outcome's text.
  w_.app.world().trigger(pump::StorageCompleted{{}, StorageOutcome::written(), marker.selected_request});
  // The status is checked without an update in between, so the failure has to happen while the
  // completion is being triggered.
  EXPECT_EQ(status(), LoaderStatus::Failed);
  EXPECT_FALSE(w_.has<PendingLoader>());
  EXPECT_EQ(log.lines().back(), "warning loader storage operation failed: Done");
  for (int i = 0; i < 20; ++i) w_.update();  // the real reads land unnoticed
  EXPECT_EQ(screen(), NavScreen::Loader);
}

TEST_F(LoaderTest, KeysetCheckOutcomes) {
  struct Case {
    StorageOutcome outcome;
    const char* line;
  };
  const Case cases[] = {
      {StorageOutcome::written(), "warning loader session read returned a write outcome"},
      {StorageOutcome::failed("StorageError(\"locked\")"),
       "warning loader session storage failed: StorageError(\"locked\")"},
  };
  for (const auto& c : cases) {
    base::testing::LogCapture log({"quon_engine::features::auth::loader"});
    // The marker is planted with a made-up request id, so the keyset check is exercised alone,
    // without the reads and the profile request that normally come before it.
    PendingSessionCheck check;
    check.request_id = 9000;
    w_.app.world().insert(w_.shell, std::move(check));
    w_.app.world().trigger(pump::StorageCompleted{{}, c.outcome, 9000});
    w_.update();
    EXPECT_EQ(status(), LoaderStatus::Failed);
    EXPECT_FALSE(w_.has<PendingSessionCheck>());
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(LoaderTest, LogLinesOfARunToUnlock) {
  base::testing::LogCapture log({"quon_engine::features::auth::loader"});
  seed_accounts({5, 7}, 7);
  w_.seed_keystore(resources::storage::keyset_key(7), "sealed");
  start();
  auto request = await_request();
  ASSERT_TRUE(request);
  // Account 5 is missing from the answer, which gives the "2 → 1" line, while 7 stays and goes on
  // to the keyset check. As the connection is already up, there is no "connected" line.
  answer(*request, {7});
  ASSERT_TRUE(finished());
  const std::vector<std::string> expected = {
      "info loader: boot start → connecting to cluster",
      "info loader: decoded 2 valid account id(s) from local store",
      "info loader: pruning stale account ids 2 → 1 valid",
      "info loader: account 7 exists server-side → checking local session keyset",
      "info loader: session keyset found → Unlock",
  };
  EXPECT_EQ(log.lines(), expected);
  EXPECT_EQ(raised().unlock, 1);
}

}  // namespace
}  // namespace quon_engine::features::auth::loader
