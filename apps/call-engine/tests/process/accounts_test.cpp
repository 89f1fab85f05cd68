// Local accounts between real processes: the test service on loopback in
// this process, quon-call-headless clients on a private keyring. A client
// signs up, sets its PIN, tries biometric unlock (no user verification
// here, so it fails cleanly) and skips it; restarted on the same data it
// loads to Unlock, refuses a wrong PIN without asking the service and
// unlocks with the right one. A second client is approved by the first by
// QR code and unlocks its own session of the same account. A damaged
// keyring entry fails without a request, and a service that forgot the
// account sends the loader to NewUser.
#include "signed_up.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "base/testing/keyring_session.hpp"
#ifdef QUON_POLKITD_TEMPLATE
#include "base/testing/polkit_mock.hpp"
#endif
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/resources/crypto/crypto_service.hpp"
#include "quon_engine/resources/crypto/secret.hpp"
#include "quon_engine/resources/storage/secure_store.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/secure/store.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;
namespace storage = ::quon_engine::resources::storage;
namespace pin = ::quon_engine::features::auth::pin;
namespace fw = ::vorla_framework::secure::store;

constexpr const char* PIN_A = SIGN_UP_PIN;
constexpr const char* PIN_B = "246803";

class Accounts : public SignedUpClients {
 protected:
  void SetUp() override { open_service("accounts", recorded()); }
  // A fresh service (it knows no account) on a new port.
  void restart_service(std::chrono::steady_clock::duration otp_lifetime = std::chrono::minutes(10),
                       bool require_invite = false) {
    SignedUpClients::restart_service(recorded(otp_lifetime, require_invite));
  }
  static Adjust recorded(std::chrono::steady_clock::duration otp_lifetime = std::chrono::minutes(10),
                         bool require_invite = false) {
    return [=](quon_test_service::ServerOptions& options) {
      options.record = true;  // the frames tell which requests reached the service
      options.accounts.otp_lifetime = otp_lifetime;
      options.accounts.require_invite = require_invite;
    };
  }
  std::unique_ptr<HeadlessClient> account_client(const std::string& name) {
    return client(name, {}, {{"QUON_INSTANCE_NAMESPACE", name}, {"SPDLOG_LEVEL", "trace"}});
  }
  // A six-digit code other than `code`.
  static std::string other_code(const std::string& code, int step) {
    return std::to_string(100000 + (std::stoi(code) - 100000 + step) % 900000);
  }
  // Starts sign-up on `c` up to the code screen, with `invite` typed when
  // given.
  void to_code_screen(HeadlessClient& c, const std::string& name, const std::string& address, std::size_t& at,
                      const char* gate = "NotRequired", const std::optional<std::string>& invite = {}) {
    for (const std::string& line : {std::string("new-user"), std::string("new-account"), "name " + name,
                                    "email " + address}) {
      c.send(line);
    }
    ASSERT_TRUE(c.wait_report("invite", {{"gate", gate}, {"reason", "None"}}, WAIT, &at)) << c.transcript();
    if (invite) c.send("invite " + *invite);
    c.send("signup");
    ASSERT_TRUE(c.wait_report("nav", {{"screen", "EnterOtp"}}, WAIT, &at)) << c.transcript();
  }
  // The keyring text of `key` in `name`'s entries.
  std::optional<std::string> keyring_text(const std::string& name, const std::string& key) {
    storage::KeyringSecureStore store;
    auto got = store.get(std::make_shared<const std::string>(name), key, false);
    if (!got) return std::nullopt;
    return std::string(got.value().begin(), got.value().end());
  }
  std::optional<::quon_engine::resources::crypto::SecretBytes> open(const std::string& text, const char* pin_text) {
    auto sealed = ::quon_engine::resources::crypto::base64_decode(text);
    if (!sealed) return std::nullopt;
    auto crypto = ::quon_engine::resources::crypto::CryptoService::builtin();
    auto opened = crypto.passphrase_decrypt(
        std::span(reinterpret_cast<const std::uint8_t*>(pin_text), std::strlen(pin_text)), *sealed);
    if (!opened) return std::nullopt;
    return ::quon_engine::resources::crypto::secret_copy(*opened);
  }

  // Control frames that carried an authentication request, on every
  // connection so far.
  std::size_t authenticate_frames() {
    static constexpr std::uint8_t TAG[4] = {0xf8, 0x77, 0x31, 0xb5};  // 0xb53177f8, little-endian
    std::size_t n = 0;
    server_->inspect([&](const quon_test_service::ServerState& s) {
      for (const auto& [id, c] : s.connections) {
        for (const auto& f : c.frames) n += std::search(f.bytes.begin(), f.bytes.end(), TAG, TAG + 4) != f.bytes.end();
      }
    });
    return n;
  }

  // Whether some file under `folder` holds `needle`.
  static bool folder_holds(const fs::path& folder, std::string_view needle) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (content.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // Sign-up as the tests here log it.
  static inline const SignUp TRACED{{}, PIN_A, "trace"};
};

TEST_F(Accounts, SignUpPinRestartUnlockAndASecondDeviceByQr) {
  std::uint64_t account = 0, session_a = 0;
  std::string keyset_text, seed;
  {
    auto a = account_client("a");
    std::size_t at = 0;
    for (const char* line : {"new-user", "new-account", "name Dana", "email dana@example.org"}) a->send(line);
    // No invite needed.
    ASSERT_TRUE(a->wait_report("invite", {{"gate", "NotRequired"}, {"reason", "None"}}, WAIT, &at)) << a->transcript();
    a->send("signup");
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "EnterOtp"}}, WAIT, &at)) << a->transcript();
    a->send("code " + code_for("dana@example.org"));
    a->send("signup-create");
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "SetupPin"}}, WAIT, &at)) << a->transcript();
    a->send("setup-pin 123456");  // a run: refused as weak
    ASSERT_TRUE(a->wait_report("pin", {{"status", "Idle"}, {"error", "0"}, {"validation", "Weak"}}, WAIT, &at))
        << a->transcript();
    a->send(std::string("setup-pin ") + PIN_A);
    // One update may report several records; their lines come in a fixed
    // order, so the waits below that could cross start from the top.
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "EnableBiometric"}}, WAIT, &at)) << a->transcript();
    ASSERT_TRUE(a->wait_report("pin", {{"status", "Saved"}, {"error", "0"}}, WAIT)) << a->transcript();
    const auto loader =
        a->wait_fields([](const Fields& f) { return f.topic == "loader" && f.at("selected") != "0"; }, WAIT);
    ASSERT_TRUE(loader) << a->transcript();
    account = std::stoull(loader->at("selected"));
    a->send("biometric enable");
    ASSERT_TRUE(a->wait_report("pin", {{"status", "Failed"}, {"error", "1"}}, WAIT, &at)) << a->transcript();
    a->send("biometric skip");
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "Dashboard"}}, WAIT, &at)) << a->transcript();

    // The keyring holds the two sealed texts, which open with the PIN.
    auto keyset = keyring_text("a", storage::keyset_key(account));
    auto account_keyset = keyring_text("a", "account_keyset." + std::to_string(account));
    ASSERT_TRUE(keyset && account_keyset);
    EXPECT_FALSE(keyring_text("a", storage::biometric_pin_key(account)));
    keyset_text = *keyset;
    auto opened = open(*keyset, PIN_A);
    ASSERT_TRUE(opened);
    auto view = pin::keyset::parse_keyset(*opened);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->account_id(), account);
    session_a = view->session_id();
    EXPECT_TRUE(open(*account_keyset, PIN_A));
    EXPECT_FALSE(open(*keyset, PIN_B));
    seed = std::string(reinterpret_cast<const char*>(view->device_signing_seed().data()), 32);
    // The trace log names no PIN, no sealed text and no seed (raw or hex).
    const std::string log = a->log_text();
    EXPECT_EQ(log.find(PIN_A), std::string::npos);
    EXPECT_EQ(log.find(keyset_text.substr(0, 24)), std::string::npos);
    EXPECT_EQ(log.find(seed), std::string::npos);
    std::string hex;
    for (unsigned char c : seed.substr(0, 8)) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    EXPECT_EQ(log.find(hex), std::string::npos);
  }
  // Nor do the data folder's files.
  EXPECT_FALSE(folder_holds(dir_ / "a", PIN_A));
  EXPECT_FALSE(folder_holds(dir_ / "a", keyset_text.substr(0, 24)));
  EXPECT_FALSE(folder_holds(dir_ / "a", seed));

  auto a = account_client("a");
  std::size_t at = 0;
  a->send("load");
  ASSERT_TRUE(a->wait_report("nav", {{"screen", "Unlock"}}, WAIT, &at)) << a->transcript();
  a->send("unlock 000001");
  ASSERT_TRUE(a->wait_report("unlock", {{"status", "Failed"}, {"error", "1"}}, WAIT, &at)) << a->transcript();
  EXPECT_EQ(authenticate_frames(), 0u);
  a->send(std::string("unlock ") + PIN_A);
  ASSERT_TRUE(a->wait_report("unlock", {{"status", "Unlocked"}}, WAIT, &at)) << a->transcript();
  ASSERT_TRUE(a->wait_report("nav", {{"screen", "Dashboard"}}, WAIT)) << a->transcript();
  ASSERT_TRUE(a->wait_report("session", {{"account", std::to_string(account)}, {"session", std::to_string(session_a)}},
                             WAIT))
      << a->transcript();
  EXPECT_EQ(authenticate_frames(), 1u);

  // A second device shows its QR text; the first approves it.
  std::uint64_t session_b = 0;
  {
    auto b = account_client("b");
    std::size_t bt = 0;
    b->send("new-user");
    auto qr = b->wait_report("qr", {{"status", "AwaitingApproval"}}, WAIT, &bt);
    ASSERT_TRUE(qr) << b->transcript();
    a->send("approve " + qr->at("text") + " " + PIN_A);
    ASSERT_TRUE(a->wait_report("approve", {{"result", "sent"}}, WAIT, &at)) << a->transcript();
    ASSERT_TRUE(b->wait_report("nav", {{"screen", "SetupPin"}}, WAIT, &bt)) << b->transcript();
    b->send(std::string("setup-pin ") + PIN_B);
    ASSERT_TRUE(b->wait_report("nav", {{"screen", "EnableBiometric"}}, WAIT, &bt)) << b->transcript();
    b->send("biometric skip");
    ASSERT_TRUE(b->wait_report("nav", {{"screen", "Dashboard"}}, WAIT, &bt)) << b->transcript();
    EXPECT_FALSE(keyring_text("b", "account_keyset." + std::to_string(account)));
    auto opened = open(*keyring_text("b", storage::keyset_key(account)), PIN_B);
    ASSERT_TRUE(opened);
    session_b = pin::keyset::parse_keyset(*opened)->session_id();
    EXPECT_NE(session_b, session_a);
  }
  {
    auto b = account_client("b");
    std::size_t bt = 0;
    b->send("load");
    ASSERT_TRUE(b->wait_report("nav", {{"screen", "Unlock"}}, WAIT, &bt)) << b->transcript();
    b->send(std::string("unlock ") + PIN_B);
    ASSERT_TRUE(b->wait_report("session",
                               {{"account", std::to_string(account)}, {"session", std::to_string(session_b)}}, WAIT))
        << b->transcript();
    EXPECT_EQ(b->log_text().find(PIN_B), std::string::npos);
  }
  EXPECT_FALSE(folder_holds(dir_ / "b", PIN_B));
  EXPECT_EQ(a->log_text().find(PIN_A), std::string::npos);
  a.reset();

  // One Base64 character changed: the unlock fails without a request.
  std::string damaged = keyset_text;
  damaged[5] = damaged[5] == 'A' ? 'B' : 'A';
  storage::KeyringSecureStore store;
  ASSERT_TRUE(store.set(std::make_shared<const std::string>("a"), storage::keyset_key(account),
                        storage::SecureBytes(damaged.begin(), damaged.end()), false));
  {
    auto c = account_client("a");
    std::size_t ct = 0;
    c->send("load");
    ASSERT_TRUE(c->wait_report("nav", {{"screen", "Unlock"}}, WAIT, &ct)) << c->transcript();
    const std::size_t before = authenticate_frames();
    c->send(std::string("unlock ") + PIN_A);
    ASSERT_TRUE(c->wait_report("unlock", {{"status", "Failed"}, {"error", "1"}}, WAIT, &ct)) << c->transcript();
    EXPECT_EQ(authenticate_frames(), before);
  }

  // A service that forgot the account: the loader drops the selection.
  restart_service();
  {
    auto c = account_client("a");
    std::size_t ct = 0;
    c->send("load");
    ASSERT_TRUE(c->wait_report(
        "loader", {{"status", "AccountsFound"}, {"biometric", "0"}, {"selected", "0"}, {"accounts", "0"}}, WAIT, &ct))
        << c->transcript();
    ASSERT_TRUE(c->wait_report("nav", {{"screen", "NewUser"}}, WAIT)) << c->transcript();
  }
}

#ifdef QUON_POLKITD_TEMPLATE
// Biometric unlock through polkit: python-dbusmock's polkitd on a bus of
// this test's own is the clients' system bus. Enabling keeps the PIN in the
// keyring's gated service only; a restarted client unlocks without a typed
// PIN while polkit authorizes, and waits for the PIN when polkit refuses.
TEST_F(Accounts, BiometricUnlockThroughPolkit) {
  const base::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  base::testing::PolkitMock polkit(bus.address());
  ASSERT_TRUE(polkit.ready()) << "the polkitd mock did not start";
  polkit.allow(fw::CONSENT_ACTION);
  const std::map<std::string, std::string> env = {
      {"QUON_INSTANCE_NAMESPACE", "a"}, {"SPDLOG_LEVEL", "debug"}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}};
  std::uint64_t account = 0;
  {
    auto a = client("a", {}, env);
    std::size_t at = 0;
    ASSERT_NO_FATAL_FAILURE(to_code_screen(*a, "Eve", "eve@example.org", at));
    a->send("code " + code_for("eve@example.org"));
    a->send("signup-create");
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "SetupPin"}}, WAIT, &at)) << a->transcript();
    a->send(std::string("setup-pin ") + PIN_A);
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "EnableBiometric"}}, WAIT, &at)) << a->transcript();
    a->send("biometric enable");
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "Dashboard"}}, WAIT, &at)) << a->transcript();
    const auto loader = a->wait_report("loader", {{"biometric", "1"}}, WAIT);
    ASSERT_TRUE(loader) << a->transcript();
    account = std::stoull(loader->at("selected"));
  }
  const std::string key = storage::biometric_pin_key(account);
  const fw::SecureStore direct(fw::secret_service_backend(), fw::SecureNamespace("a"));
  auto gated = fw::secret_service_backend()->read(direct.target_name(fw::BIOMETRIC_SERVICE, key));
  ASSERT_TRUE(gated && *gated);
  EXPECT_EQ(**gated, PIN_A);
  EXPECT_FALSE(keyring_text("a", key));  // the plain service

  {
    auto a = client("a", {}, env);
    std::size_t at = 0;
    a->send("load");
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "Unlock"}}, WAIT, &at)) << a->transcript();
    // No PIN typed.
    // One update may report both records, the screen's line first.
    ASSERT_TRUE(a->wait_report("unlock", {{"status", "Unlocked"}}, WAIT, &at)) << a->transcript();
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "Dashboard"}}, WAIT)) << a->transcript();
    EXPECT_TRUE(a->wait_log("biometric unlock: gated PIN read", WAIT)) << a->log_text();
  }

  polkit.allow("");
  {
    auto a = client("a", {}, env);
    std::size_t at = 0;
    a->send("load");
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "Unlock"}}, WAIT, &at)) << a->transcript();
    ASSERT_TRUE(a->wait_log("biometric unlock: no gated PIN", WAIT)) << a->log_text();
    a->send(std::string("unlock ") + PIN_A);
    ASSERT_TRUE(a->wait_report("unlock", {{"status", "Unlocked"}}, WAIT, &at)) << a->transcript();
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "Dashboard"}}, WAIT)) << a->transcript();
  }
}
#endif

// Sign-up's code and invite checks against the real service. Wrong codes
// use up tries (the third try, right, still creates the account); a code
// past its lifetime is refused and a resent one works; with invites
// required, an unknown invite is refused before any code is asked for, a
// minted one passes, and a second sign-up that checked the same invite
// before the first used it is sent back to the e-mail screen. The clients'
// trace logs never hold a code they typed.
TEST_F(Accounts, SignUpCodesUseTriesExpireAndInvitesAreCheckedOnce) {
  std::vector<std::string> typed;
  {
    auto a = account_client("a");
    std::size_t at = 0;
    to_code_screen(*a, "Eve", "eve@example.org", at);
    const std::string right = code_for("eve@example.org");
    ASSERT_FALSE(right.empty());
    // A refusal can come back within the update that sent the try, so each
    // try is told apart by the tries it leaves.
    for (int wrong = 1; wrong <= 2; ++wrong) {
      typed.push_back(other_code(right, wrong));
      a->send("code " + typed.back());
      a->send("signup-create");
      ASSERT_TRUE(a->wait_report("signup",
                                 {{"status", "OtpSent"}, {"error", "600"}, {"account", "0"}, {"session", "0"},
                                  {"identity", "no-identity"}, {"tries", std::to_string(3 - wrong)}},
                                 WAIT, &at))
          << a->transcript();
    }
    typed.push_back(right);
    a->send("code " + right);
    a->send("signup-create");
    ASSERT_TRUE(a->wait_report("nav", {{"screen", "SetupPin"}}, WAIT, &at)) << a->transcript();
    ASSERT_TRUE(a->wait_report("signup", {{"status", "Created"}, {"error", "0"}}, WAIT)) << a->transcript();
    for (const std::string& code : typed) EXPECT_EQ(a->log_text().find(code), std::string::npos) << code;
  }

  restart_service(std::chrono::seconds(3));
  {
    auto b = account_client("b");
    std::size_t at = 0;
    to_code_screen(*b, "Finn", "finn@example.org", at);
    const std::string first = code_for("finn@example.org");
    ASSERT_FALSE(first.empty());
    std::this_thread::sleep_for(3500ms);
    b->send("code " + first);
    b->send("signup-create");
    ASSERT_TRUE(b->wait_report("signup", {{"status", "OtpSent"}, {"error", "605"}}, WAIT, &at)) << b->transcript();
    b->send("resend");  // accepted at once after an expired code
    // The service writes the new code to the mailbox before it answers, and
    // the code field takes nothing until the answer is in: wait for it.
    ASSERT_TRUE(b->wait_report("signup", {{"status", "OtpSent"}, {"error", "0"}}, WAIT, &at)) << b->transcript();
    const std::string second = code_for("finn@example.org", first);
    ASSERT_FALSE(second.empty()) << b->transcript();
    b->send("code " + second);
    b->send("signup-create");
    ASSERT_TRUE(b->wait_report("nav", {{"screen", "SetupPin"}}, WAIT, &at)) << b->transcript();
    EXPECT_EQ(b->log_text().find(second), std::string::npos);
  }

  restart_service(std::chrono::minutes(10), true);
  const auto minted = server_->mint_invite();
  ASSERT_TRUE(minted);
  const std::string invite = fenk_protocol::entity::primitives::snowflake::code_to_base32(*minted);
  std::array<std::uint8_t, 16> unknown = *minted;
  unknown[0] ^= 0x5a;
  auto c = account_client("c");
  auto d = account_client("d");
  std::size_t ct = 0, dt = 0;
  for (const char* line : {"new-user", "new-account", "name Gil", "email gil@example.org"}) c->send(line);
  ASSERT_TRUE(c->wait_report("invite", {{"gate", "CodeNeeded"}, {"reason", "None"}}, WAIT, &ct)) << c->transcript();
  c->send("invite " + fenk_protocol::entity::primitives::snowflake::code_to_base32(unknown));
  c->send("signup");
  ASSERT_TRUE(c->wait_report("invite", {{"gate", "CodeNeeded"}, {"reason", "Invalid"}}, WAIT, &ct)) << c->transcript();
  EXPECT_FALSE(fs::exists(mailbox_ / "gil@example.org")) << "no code is asked for behind a refused invite";
  c->send("invite " + invite);
  c->send("signup");
  ASSERT_TRUE(c->wait_report("invite", {{"gate", "Accepted"}, {"reason", "None"}}, WAIT, &ct)) << c->transcript();
  ASSERT_TRUE(c->wait_report("nav", {{"screen", "EnterOtp"}}, WAIT, &ct)) << c->transcript();
  // D checks the same invite while it is still unused.
  to_code_screen(*d, "Hal", "hal@example.org", dt, "CodeNeeded", invite);
  c->send("code " + code_for("gil@example.org"));
  c->send("signup-create");
  ASSERT_TRUE(c->wait_report("nav", {{"screen", "SetupPin"}}, WAIT, &ct)) << c->transcript();
  d->send("code " + code_for("hal@example.org"));
  d->send("signup-create");
  // One update reports the screen, then the refusal, then the gate.
  ASSERT_TRUE(d->wait_report("nav", {{"screen", "EnterEmail"}}, WAIT, &dt)) << d->transcript();
  ASSERT_TRUE(d->wait_report("signup", {{"status", "Failed"}, {"error", "2903"}}, WAIT, &dt)) << d->transcript();
  ASSERT_TRUE(d->wait_report("invite", {{"gate", "CodeNeeded"}, {"reason", "AlreadyUsed"}}, WAIT, &dt))
      << d->transcript();
}

// Two accounts become friends: A asks B by username, B sees the request and
// accepts, both lists show the other, B's presence reaches A and B's end
// (killed, so the service notices by the idle timeout) gives A presence 0.
TEST_F(Accounts, TwoAccountsBecomeFriendsAndSeeEachOthersPresence) {
  std::unique_ptr<HeadlessClient> a, b;
  std::uint64_t account_a = 0, account_b = 0;
  ASSERT_NO_FATAL_FAILURE(sign_up_two(a, account_a, b, account_b, TRACED, TRACED));
  const std::string a_id = std::to_string(account_a), b_id = std::to_string(account_b);

  std::size_t bt = b->line_count();
  b->send("username Bea");
  ASSERT_TRUE(b->wait_report("username", {{"error", "0"}}, WAIT, &bt)) << b->transcript();

  std::size_t at = a->line_count();
  a->send("friend-request  bea ");
  ASSERT_TRUE(a->wait_report("friend-request", {{"succeeded", "1"}, {"account", b_id}}, WAIT, &at)) << a->transcript();
  ASSERT_TRUE(a->wait_report("outgoing", {{"ids", b_id}}, WAIT)) << a->transcript();
  ASSERT_TRUE(b->wait_report("incoming", {{"ids", a_id}}, WAIT, &bt)) << b->transcript();

  b->send("friend-accept " + a_id);
  ASSERT_TRUE(b->wait_report("friends", {{"ids", a_id}}, WAIT, &bt)) << b->transcript();
  ASSERT_TRUE(a->wait_report("friends", {{"ids", b_id}}, WAIT, &at)) << a->transcript();
  ASSERT_TRUE(b->wait_report("incoming", {{"ids", "-"}}, WAIT)) << b->transcript();

  // The friend list fetched B's profile (online since B's dashboard); B's
  // presence updates reach A.
  ASSERT_TRUE(a->wait_report("presence", {{"account", b_id}, {"value", "2"}}, WAIT)) << a->transcript();
  b->send("presence 3");
  ASSERT_TRUE(a->wait_report("presence", {{"account", b_id}, {"value", "3"}}, WAIT, &at)) << a->transcript();
  b->kill_hard();
  ASSERT_TRUE(a->wait_report("presence", {{"account", b_id}, {"value", "0"}}, WAIT, &at)) << a->transcript();
}

// The lower-case hexadecimal of a text, as the message lines print records.
std::string hex_of(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

TEST_F(Accounts, TwoAccountsTalkInADirectConversation) {
  std::unique_ptr<HeadlessClient> a, b;
  std::uint64_t account_a = 0, account_b = 0;
  ASSERT_NO_FATAL_FAILURE(sign_up_two(a, account_a, b, account_b, TRACED, TRACED));
  const std::string a_id = std::to_string(account_a), b_id = std::to_string(account_b);
  std::size_t bt = b->line_count();
  b->send("username Bea");
  ASSERT_TRUE(b->wait_report("username", {{"error", "0"}}, WAIT, &bt)) << b->transcript();
  b->send("display-name Bea Bell");
  ASSERT_TRUE(b->wait_report("profile", {{"error", "0"}}, WAIT, &bt)) << b->transcript();

  // A starts the conversation by B's account code: the lookup, the policy,
  // the create, and the panel opens it.
  std::size_t at = a->line_count();
  a->send("start " + ::fenk_protocol::entity::primitives::snowflake::SnowflakeId(account_b).to_base32());
  const auto opened =
      a->wait_fields([](const Fields& f) { return f.topic == "open" && f.at("conversation") != "0"; }, WAIT, &at);
  ASSERT_TRUE(opened) << a->transcript();
  const std::string conversation = opened->at("conversation");
  ASSERT_TRUE(a->wait_report("start", {{"open", "0"}, {"status", "0"}, {"error", "0"}}, WAIT)) << a->transcript();
  ASSERT_TRUE(b->wait_report("conversations", {{"ids", conversation}}, WAIT, &bt)) << b->transcript();

  // B's stored message holds A's arena: the text, the emoji and the
  // mention, which A resolved to B's stored profile (its label B's display
  // name, its record inside).
  a->send("send **hi** :smile: <@" + b_id + ">");
  const std::map<std::string, std::string> of_a = {{"author", a_id}, {"conversation", conversation}};
  const auto at_b = b->wait_report("message", of_a, WAIT, &bt);
  ASSERT_TRUE(at_b) << b->transcript();
  const std::string message = at_b->at("id");
  const std::string record = at_b->at("record");
  EXPECT_NE(record.find(hex_of("FXUI")), std::string::npos);
  // Strong text travels as styled "hi", without its asterisks.
  EXPECT_NE(record.find(hex_of("hi")), std::string::npos);
  EXPECT_EQ(record.find(hex_of("**")), std::string::npos) << record;
  EXPECT_NE(record.find(hex_of("smile")), std::string::npos);
  EXPECT_NE(record.find(hex_of("mention")), std::string::npos) << record;
  EXPECT_NE(record.find(hex_of("Bea Bell")), std::string::npos) << "the label and the profile record";
  EXPECT_NE(record.find(hex_of("bea")), std::string::npos) << "B's username, in the embedded profile";
  const auto at_a =
      a->wait_report("message", {{"id", message}, {"author", a_id}, {"conversation", conversation}}, WAIT, &at);
  ASSERT_TRUE(at_a) << a->transcript();
  EXPECT_EQ(at_a->at("record"), record) << "both hold the record the service keeps";

  // B opens it; its receipt at that message reaches A.
  b->send("open " + conversation);
  ASSERT_TRUE(a->wait_report("receipt", {{"conversation", conversation}, {"account", b_id}, {"last_read", message}},
                             WAIT, &at))
      << a->transcript();

  // An edit and a delete reach B.
  a->send("edit " + message + " **bye**");
  const auto edited = b->wait_fields(
      [&](const Fields& f) {
        return f.topic == "message" && f.at("id") == message && f.at("author") == a_id &&
               f.at("conversation") == conversation && f.at("record").find(hex_of("bye")) != std::string::npos;
      },
      WAIT, &bt);
  ASSERT_TRUE(edited) << b->transcript();
  a->send("delete " + message);
  ASSERT_TRUE(b->wait_report("messages", {{"ids", "-"}}, WAIT, &bt)) << b->transcript();
}

}  // namespace
}  // namespace quon_call_engine::testing

int main(int argc, char** argv) { return base::testing::run_in_private_keyring(argc, argv); }
