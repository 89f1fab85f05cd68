// The account registry as its clients see it: codes, invites, account
// creation with its refusals in order, pending device sessions, approvals
// and the signed-in check, with keys made by the framework's crypto.

#include "quon_test_service/account_registry.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/testing/log_capture.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_test_service/account_requests.hpp"
#include "vorla_framework/crypto/ed25519.hpp"
#include "vorla_framework/crypto/mlkem768.hpp"
#include "records.hpp"

namespace quon_test_service {
namespace {

using namespace records;

namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
namespace crypto = vorla_framework::crypto;
using fenk_protocol::ServiceErrorCode;
using Clock = std::chrono::steady_clock;
using namespace account_requests;



// The keys a signing-up device makes, as the client makes them: an identity
// key that signs the binding of the account ML-KEM key of revision 0, and
// the device's own signing and ML-KEM keys.
struct Keys {
  crypto::Ed25519PublicKey identity{};
  crypto::Ed25519Signature binding{};
  crypto::MlKem768EncapsulationKey account_kem{};
  crypto::Ed25519PublicKey device_signing{};
  crypto::MlKem768EncapsulationKey device_kem{};
  crypto::Ed25519PublicKey auxiliary{};

  // Derives the seeds from one byte: identity uses it as is, account ML-KEM adds 1, device ML-KEM
  // adds 2, device signing adds 3. Keys::make(10) thus has a device key from seed bytes of 13. A
  // non-zero signer_byte signs the binding with a different key, which gives a binding that does
  // not match the identity.
  static Keys make(std::uint8_t seed_byte, std::uint32_t revision = 0, std::uint8_t signer_byte = 0) {
    Keys k;
    crypto::Ed25519SecretKey identity_seed;
    identity_seed.fill(seed_byte);
    crypto::Ed25519SecretKey signer_seed;
    signer_seed.fill(signer_byte == 0 ? seed_byte : signer_byte);
    crypto::MlKem768Seed kem_seed;
    kem_seed.fill(static_cast<std::uint8_t>(seed_byte + 1));
    crypto::MlKem768Seed device_kem_seed;
    device_kem_seed.fill(static_cast<std::uint8_t>(seed_byte + 2));
    crypto::Ed25519SecretKey device_seed;
    device_seed.fill(static_cast<std::uint8_t>(seed_byte + 3));
    k.identity = *crypto::ed25519_public_key(identity_seed);
    k.account_kem = *crypto::mlkem768_public_key(kem_seed);
    k.device_kem = *crypto::mlkem768_public_key(device_kem_seed);
    k.device_signing = *crypto::ed25519_public_key(device_seed);
    // Follows the signer seed, so it equals the identity key unless a signer_byte is given.
    k.auxiliary = *crypto::ed25519_public_key(signer_seed);
    // The signature covers the identity, the revision and the account key together, so changing
    // one of them after signing spoils the binding.
    const Bytes transcript = ev::account::build_key_binding_transcript(k.identity, revision, k.account_kem);
    k.binding = *crypto::ed25519_sign(signer_seed, transcript);
    return k;
  }
};

// A coefficient of q = 3329 at the start of t-hat: no longer a key.
void corrupt(crypto::MlKem768EncapsulationKey& key) {
  // Coefficients are packed as 12 bits, low byte first: 0x01 with 0xd from the low half of the
  // next byte is 0xd01, or 3329. The high half belongs to the second coefficient and is kept.
  // Valid coefficients are below q, so a key check has to refuse this one.
  key[0] = 0x01;
  key[1] = static_cast<std::uint8_t>((key[1] & 0xf0) | 0x0d);
}

Bytes create_request(std::uint64_t request_id, std::string_view address, std::uint32_t code, const Keys& k,
                     const PlatformInvite& invite = {}) {
  return bytes(CreateRequest::new_(request_id, 0, 0, "Dana", address, code, "laptop", "Linux", 42, 0,
                                   k.device_signing, k.device_kem, k.identity, k.binding, k.account_kem,
                                   k.auxiliary, invite));
}

// A registry with identifiers 1001, 1002, ..., codes drawn from the same
// counter, a clock the test moves, and what each connection received.
struct Fixture {
  // The options hold lambdas that capture `this`, so a Fixture has to stay where it was built.
  explicit Fixture(bool require_invite = false, std::string mailbox = {})
      : registry(options(require_invite, std::move(mailbox))) {}
  AccountRegistryOptions options(bool require_invite, std::string mailbox) {
    AccountRegistryOptions o;
    o.require_invite = require_invite;
    o.mailbox_dir = std::move(mailbox);
    // The counter lives inside the lambda, so each Fixture starts again at 1001 and runs are
    // repeatable.
    o.random = [n = std::uint64_t{1000}]() mutable { return ++n; };
    o.now = [this] { return now; };
    o.wall_ms = [this] { return wall_ms; };
    return o;
  }
  // Returns whatever the registry sends, to any connection. Use it where there may be no reply or
  // where the record goes to someone else; ask insists on a single reply to the sender.
  std::vector<Outgoing> send(std::uint64_t conn, const Bytes& record) {
    auto out = registry.on_record(conn, record);
    for (const auto& o : out) inbox[o.conn].push_back(o.record);
    return out;
  }
  // The one reply `conn` gets to `record`.
  Bytes ask(std::uint64_t conn, const Bytes& record) {
    auto out = send(conn, record);
    EXPECT_EQ(out.size(), 1u);
    // EXPECT_EQ notes the failure and carries on, so something readable has to be returned. The
    // test has already failed by then, even though zeros look like success.
    if (out.size() != 1) return Bytes(17, 0);
    EXPECT_EQ(out[0].conn, conn);
    return out[0].record;
  }
  // Takes the code from the registry directly instead of from the mailbox. It returns 0 when there
  // is none, which lies outside the range of issued codes.
  std::uint32_t request_code(std::uint64_t conn, std::string_view address) {
    const Bytes reply = ask(conn, bytes(OtpRequest::new_(++request_id, address, "")));
    EXPECT_EQ(error(reply), 0);
    return registry.last_code(address).value_or(0);
  }
  // A whole sign-up on `conn`; the creation reply.
  Bytes sign_up(std::uint64_t conn, std::string_view address, std::uint8_t seed, const PlatformInvite& invite = {}) {
    // Requests a new code each time, which voids one requested earlier for the same address.
    const std::uint32_t code = request_code(conn, address);
    return ask(conn, create_request(++request_id, address, code, Keys::make(seed), invite));
  }

  // Moves only when a test changes it. This clock decides when codes and pending sessions expire,
  // while wall_ms is what signed authentication times are compared with. Both are declared before
  // `registry` so that they have their values when it is constructed.
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::int64_t wall_ms = 1'700'000'000'000;
  std::uint64_t request_id = 0;
  AccountRegistry registry;
  std::map<std::uint64_t, std::vector<Bytes>> inbox;
};

constexpr std::string_view DANA = "dana@example.org";

TEST(AccountRegistry, CodeRequestChecksTheAddressAndANewCodeVoidsTheLast) {
  Fixture f;
  EXPECT_EQ(error(f.ask(1, bytes(OtpRequest::new_(1, "not an address", "")))),
            code(ServiceErrorCode::EmailAddressInvalid));
  // A refused address must not leave a code behind.
  EXPECT_FALSE(f.registry.last_code("not an address"));

  const std::uint32_t first = f.request_code(1, DANA);
  EXPECT_GE(first, 100000u);
  EXPECT_LE(first, 999999u);
  const std::uint32_t second = f.request_code(1, DANA);
  // If the two codes were equal, the first would be accepted below and the test would show
  // nothing, so it stops here.
  ASSERT_NE(first, second);
  const Keys k = Keys::make(1);
  // The voided code counts as a wrong try, yet the current code still works in the next request.
  EXPECT_EQ(error(f.ask(1, create_request(9, DANA, first, k))), code(ServiceErrorCode::OtpVerificationFailed));
  EXPECT_EQ(error(f.ask(1, create_request(10, DANA, second, k))), 0);
}

TEST(AccountRegistry, CodeGoesToTheMailboxFolderAndTheLog) {
  // Process id and test name keep parallel runs out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quon-mailbox-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears what an aborted run with the same name may have left, so the file read below comes from
  // this run.
  std::filesystem::remove_all(dir);
  Fixture f(false, dir.string());
  base::testing::LogCapture log({"quon_test_service::accounts"}, base::log::Level::info);
  const std::uint32_t code = f.request_code(1, DANA);
  // The file is named after the address, and its first line is the bare code.
  std::ifstream in(dir / std::string(DANA));
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, std::to_string(code));
  // Compares the whole list, so a second info line from this target would also fail the test.
  EXPECT_EQ(log.at("info"), std::vector<std::string>{"mailbox: code for dana@example.org: " + std::to_string(code)});
  std::filesystem::remove_all(dir);
}

TEST(AccountRegistry, InviteCheckReportsRequiredAndValid) {
  Fixture gated(true);
  Fixture open(false);
  const PlatformInvite minted = gated.registry.mint_invite();
  const PlatformInvite expired = gated.registry.mint_invite();
  const PlatformInvite revoked = gated.registry.mint_invite();
  const PlatformInvite used = gated.registry.mint_invite();
  gated.registry.expire_invite(expired);
  gated.registry.revoke_invite(revoked);
  // Spends the invite through a real sign-up, since that is what marks it used.
  ASSERT_EQ(error(gated.sign_up(7, DANA, 3, used)), 0);
  PlatformInvite unknown{};
  unknown[0] = 9;
  struct Case {
    const char* name;
    Fixture* f;
    PlatformInvite invite;
    std::uint8_t required;
    std::uint8_t valid;
  };
  const Case cases[] = {
      {"probe, gated", &gated, PlatformInvite{}, 1, 0}, {"minted", &gated, minted, 1, 1},
      {"expired", &gated, expired, 1, 0},              {"revoked", &gated, revoked, 1, 0},
      {"used", &gated, used, 1, 0},                    {"unknown", &gated, unknown, 1, 0},
      {"probe, open", &open, PlatformInvite{}, 0, 0},
  };
  // The check itself succeeds in each case; the verdict is in byte 33 for required and byte 34 for
  // valid. Expired, revoked, used and unknown invites look the same to the client here, while
  // creation gives each its own code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reply = c.f->ask(1, bytes(InviteCheck::new_(5, c.invite)));
    EXPECT_EQ(error(reply), 0);
    EXPECT_EQ(reply[33], c.required);
    EXPECT_EQ(reply[34], c.valid);
  }
}

// Every refusal of a creation, each from a fresh registry; cases with two
// faults show which check comes first.
TEST(AccountRegistry, CreationRefusalsInOrder) {
  enum class Invite { None, Minted, Zero, Unknown, Expired, Used, Revoked };
  using Edit = std::function<void(Fixture&, Bytes&)>;
  using Typed = std::function<std::uint32_t(std::uint32_t)>;
  // One creation attempt with its expected result. The hooks run in a fixed order: `before`, the
  // code request, `typed`, building the request, `after`. A row sets only the ones its fault
  // needs.
  struct Case {
    const char* name;
    ServiceErrorCode expected;
    bool require_invite = false;
    Invite invite = Invite::None;
    std::function<void(Fixture&)> before = nullptr;  // before the code is requested
    bool request_code = true;
    Typed typed = nullptr;  // the code sent, from the one issued
    Edit after = nullptr;   // the request and the registry after the code request
  };
  // Replaces just the binding, which takes 64 bytes from 1893. The signed content is the same as
  // in the request, so only the signer is wrong.
  const Edit other_signer = [](Fixture&, Bytes& r) {
    const Keys k = Keys::make(1, 0, 77);
    std::copy(k.binding.begin(), k.binding.end(), r.begin() + 1893);
  };
  // Damages the key that starts at the given offset. The device ML-KEM key is at 677; the account
  // one is at 1957, directly after the binding (1893 + 64).
  const auto corrupt_at = [](std::size_t at) -> Edit {
    return [at](Fixture&, Bytes& r) {
      crypto::MlKem768EncapsulationKey key;
      std::copy_n(r.begin() + static_cast<std::ptrdiff_t>(at), key.size(), key.begin());
      corrupt(key);
      std::copy(key.begin(), key.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
    };
  };
  // Wraps at the top of the range: 999999 + 1 would be refused as OtpInvalid, and the row would no
  // longer test a wrong but well-formed code.
  const Typed wrong = [](std::uint32_t code) { return code == 999999 ? 100000 : code + 1; };
  // Uses connection 2, so connection 1 is still signed out when the test checks it after the
  // refusal. The different seed leaves the address as the shared part.
  const auto dana_signed_up = [](Fixture& f) { ASSERT_EQ(error(f.sign_up(2, DANA, 9)), 0); };
  // Three rows carry two faults and pin the order: the code is checked before the binding, the
  // invite before the binding, and the binding before a known address. When the registry's checks
  // are reordered, these rows are the ones that notice.
  const Case cases[] = {
      {"short layout", ServiceErrorCode::InvalidLayout, false, Invite::None, nullptr, true, nullptr,
       [](Fixture&, Bytes& r) { r.resize(3000); }},
      {"version 2", ServiceErrorCode::InvalidLayout, false, Invite::None, nullptr, true, nullptr,
       [](Fixture&, Bytes& r) { r[0] = 2; }},
      {"display name length past its field", ServiceErrorCode::InvalidLayout, false, Invite::None, nullptr, true,
       nullptr, [](Fixture&, Bytes& r) { r[33 + 48] = 49; }},
      {"address with a space", ServiceErrorCode::EmailAddressInvalid, false, Invite::None, nullptr, true, nullptr,
       [](Fixture&, Bytes& r) { r[153 + 4] = ' '; }},
      {"no code", ServiceErrorCode::OtpNotFound, false, Invite::None, nullptr, false},
      {"expired code", ServiceErrorCode::OtpHasExpired, false, Invite::None, nullptr, true, nullptr,
       [](Fixture& f, Bytes&) { f.now += std::chrono::minutes(10); }},
      {"code 0", ServiceErrorCode::OtpInvalid, false, Invite::None, nullptr, true, [](std::uint32_t) { return 0u; }},
      {"code 1000000", ServiceErrorCode::OtpInvalid, false, Invite::None, nullptr, true,
       [](std::uint32_t) { return 1000000u; }},
      {"wrong code", ServiceErrorCode::OtpVerificationFailed, false, Invite::None, nullptr, true, wrong},
      {"wrong code before a bad binding", ServiceErrorCode::OtpVerificationFailed, false, Invite::None, nullptr, true,
       wrong, other_signer},
      {"zero invite", ServiceErrorCode::PlatformInviteRequired, true, Invite::Zero},
      {"unknown invite", ServiceErrorCode::PlatformInviteNotFound, true, Invite::Unknown},
      {"expired invite", ServiceErrorCode::PlatformInviteExpired, true, Invite::Expired},
      {"used invite", ServiceErrorCode::PlatformInviteAlreadyUsed, true, Invite::Used},
      {"revoked invite", ServiceErrorCode::PlatformInviteRevoked, true, Invite::Revoked},
      {"invite before a bad binding", ServiceErrorCode::PlatformInviteRequired, true, Invite::Zero, nullptr, true,
       nullptr, other_signer},
      {"binding signed by another key", ServiceErrorCode::AccountKeyBindingInvalid, false, Invite::None, nullptr,
       true, nullptr, other_signer},
      {"binding of revision 1", ServiceErrorCode::AccountKeyBindingInvalid, false, Invite::None, nullptr, true,
       nullptr,
       [](Fixture&, Bytes& r) {
         const Keys k = Keys::make(1, 1);
         std::copy(k.binding.begin(), k.binding.end(), r.begin() + 1893);
       }},
      {"corrupted account ML-KEM key", ServiceErrorCode::AccountKeyBindingInvalid, false, Invite::None, nullptr,
       true, nullptr, corrupt_at(1957)},
      {"corrupted device ML-KEM key", ServiceErrorCode::AccountKeyBindingInvalid, false, Invite::None, nullptr, true,
       nullptr, corrupt_at(677)},
      {"known address", ServiceErrorCode::AccountAlreadyExists, false, Invite::None, dana_signed_up},
      {"bad binding before a known address", ServiceErrorCode::AccountKeyBindingInvalid, false, Invite::None,
       dana_signed_up, true, nullptr, other_signer},
      {"unknown invite when none is required", ServiceErrorCode::None, false, Invite::Unknown},
      {"accepted", ServiceErrorCode::None},
      {"accepted with a minted invite", ServiceErrorCode::None, true, Invite::Minted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.require_invite);
    PlatformInvite invite{};
    switch (c.invite) {
      case Invite::None:
      case Invite::Zero: break;
      // One non-zero byte makes it an invite that was never minted, as opposed to none at all.
      case Invite::Unknown: invite[3] = 0x42; break;
      case Invite::Minted: invite = f.registry.mint_invite(); break;
      case Invite::Expired:
        invite = f.registry.mint_invite();
        f.registry.expire_invite(invite);
        break;
      case Invite::Revoked:
        invite = f.registry.mint_invite();
        f.registry.revoke_invite(invite);
        break;
      case Invite::Used:
        invite = f.registry.mint_invite();
        // Spent by another address on another connection, so that Dana's address and connection 1
        // stay unused.
        ASSERT_EQ(error(f.sign_up(3, "first@example.org", 5, invite)), 0);
        break;
    }
    // Has to run before the code request. A sign-up for the same address requests and consumes a
    // code of its own, so in the other order the issued code would be gone and the row would fail
    // on the code.
    if (c.before) c.before(f);
    // For the row without a code request, a number within the valid range is sent, so the refusal
    // is for the missing code and not for its form.
    const std::uint32_t issued = c.request_code ? f.request_code(1, DANA) : 123456;
    Bytes request = create_request(77, DANA, c.typed ? c.typed(issued) : issued, Keys::make(1), invite);
    // Applied to the finished bytes, which allows layouts that the request builder would not
    // produce, such as a length of 49 in a 48-byte field.
    if (c.after) c.after(f, request);
    // Counted after the setup, so accounts created by the used invite or by `before` do not
    // disturb the comparison.
    const std::size_t accounts_before = f.registry.account_count();
    const Bytes reply = f.ask(1, request);
    EXPECT_EQ(error(reply), c.expected.to_u16()) << ServiceErrorCode::from_u16(error(reply)).name();
    // A refusal must leave nothing behind: no account, and, as the next check shows, no signed-in
    // connection.
    EXPECT_EQ(f.registry.account_count(), accounts_before + (c.expected == ServiceErrorCode::None ? 1 : 0));
    EXPECT_EQ(f.registry.signed_in(1).has_value(), c.expected == ServiceErrorCode::None);
  }
}

// Wrong tries are counted per code. The third still gets the ordinary refusal, and only afterwards
// is the right code reported as not found.
TEST(AccountRegistry, ThirdWrongCodeVoidsItAndAUsedCodeIsGone) {
  Fixture f;
  const std::uint32_t otp = f.request_code(1, DANA);
  const std::uint32_t wrong = otp == 999999 ? 100000 : otp + 1;
  const Keys k = Keys::make(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(error(f.ask(1, create_request(10 + i, DANA, wrong, k))),
              code(ServiceErrorCode::OtpVerificationFailed));
  }
  EXPECT_EQ(error(f.ask(1, create_request(20, DANA, otp, k))), code(ServiceErrorCode::OtpNotFound));

  // A fresh code: two wrong tries leave one, and the right one then creates.
  const std::uint32_t fresh = f.request_code(1, DANA);
  const std::uint32_t off = fresh == 999999 ? 100000 : fresh + 1;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error(f.ask(1, create_request(30 + i, DANA, off, k))), code(ServiceErrorCode::OtpVerificationFailed));
  }
  EXPECT_EQ(error(f.ask(1, create_request(40, DANA, fresh, k))), 0);
  // The code that created the account is voided: again 601, not 305.
  EXPECT_EQ(error(f.ask(2, create_request(41, DANA, fresh, Keys::make(4)))), code(ServiceErrorCode::OtpNotFound));
}

TEST(AccountRegistry, AcceptedCreationSignsTheConnectionIn) {
  Fixture f(true);
  const PlatformInvite invite = f.registry.mint_invite();
  const Bytes reply = f.sign_up(1, DANA, 1, invite);
  ASSERT_EQ(error(reply), 0);
  // The creation reply carries the new session at 17 and the account at 25; later requests repeat
  // both in that order.
  const std::uint64_t session = u64(reply, 17);
  const std::uint64_t account = u64(reply, 25);
  EXPECT_NE(session, 0u);
  EXPECT_NE(account, 0u);
  EXPECT_NE(session, account);
  ASSERT_TRUE(f.registry.signed_in(1));
  EXPECT_EQ(f.registry.signed_in(1)->account_id, account);
  EXPECT_EQ(f.registry.signed_in(1)->session_id, session);
  EXPECT_EQ(f.ask(1, bytes(InviteCheck::new_(3, invite)))[34], 0);  // used

  // The first server: only the connection's own session prefix passes.
  struct Case {
    const char* name;
    std::uint64_t conn;
    std::uint64_t session;
    std::uint64_t account;
    ServiceErrorCode expected;
  };
  const Case cases[] = {
      {"own session", 1, session, account, ServiceErrorCode::None},
      {"swapped prefix", 1, account, session, ServiceErrorCode::SessionNotAuthenticated},
      {"another session", 1, session + 1, account, ServiceErrorCode::SessionNotAuthenticated},
      {"another connection", 2, session, account, ServiceErrorCode::SessionNotAuthenticated},
  };
  // Both the ids and the connection have to match. The last row sends the right ids from
  // connection 2 and is refused, so knowing them is not enough to act for the session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes r = f.ask(c.conn, bytes(ServerCreate::new_(50, c.session, c.account, "Dana's server", 1, "general",
                                                           "member", "Default member role")));
    EXPECT_EQ(error(r), c.expected.to_u16());
  }
  // Sign-in belongs to the connection and ends with it.
  f.registry.on_disconnect(1);
  EXPECT_FALSE(f.registry.signed_in(1));
}

// An approval as the approving device sends it.
Bytes approval(std::uint64_t account, std::uint64_t session) {
  // 1088 bytes is the size of an ML-KEM-768 ciphertext. Constant filler is enough here, because
  // the test expects the record to be forwarded byte for byte.
  std::array<std::uint8_t, 1088> ciphertext;
  ciphertext.fill(0xc1);
  std::array<std::uint8_t, 92> sealed;
  sealed.fill(0x5e);
  return bytes(Approved::new_(account, session, ciphertext, sealed));
}

TEST(AccountRegistry, ApprovalIsForwardedOnceAndSignsThePendingDeviceIn) {
  Fixture f;
  const Bytes created = f.sign_up(1, DANA, 1);
  const std::uint64_t account = u64(created, 25);
  // Far enough from seed 1 that the second device shares no seed with the first one.
  const Keys device = Keys::make(20);
  const Bytes pending = f.ask(2, bytes(SessionCreate::new_(60, 0, 0, device.device_signing, device.device_kem,
                                                           "tablet", "Linux")));
  ASSERT_EQ(error(pending), 0);
  const std::uint64_t session = u64(pending, 17);
  ASSERT_NE(session, 0u);
  EXPECT_FALSE(f.registry.signed_in(2));

  const Bytes push = approval(account, session);
  // Uses send because the approving connection gets no reply: the one record goes to connection 2,
  // the pending device.
  auto out = f.send(1, push);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].conn, 2u);
  EXPECT_EQ(out[0].record, push);
  ASSERT_TRUE(f.registry.signed_in(2));
  EXPECT_EQ(f.registry.signed_in(2)->account_id, account);
  EXPECT_EQ(f.registry.signed_in(2)->session_id, session);
  EXPECT_EQ(f.ask(2, bytes(ServerCreate::new_(61, session, account, "s", 1, "general", "member",
                                              "Default member role")))[15],
            0);

  // Capturing starts only after the successful approval, so the single warning expected below
  // belongs to the repeated one.
  base::testing::LogCapture log({"quon_test_service::accounts"});
  EXPECT_TRUE(f.send(1, push).empty());  // already approved
  ASSERT_EQ(log.at("warning").size(), 1u);
  // An approval has no reply that could carry a code, so the log is the only place where the
  // reason for a refusal shows.
  EXPECT_NE(log.at("warning")[0].find("AccountSessionNotFound"), std::string::npos);
}

TEST(AccountRegistry, ApprovalRefusalsPushNothing) {
  // One approval that must be refused. `own_account` chooses Dana's or Erin's account id for the
  // record, independently of which connection sends it.
  struct Case {
    const char* name;
    std::uint64_t from;  // 1 signed in to the account, 3 to another, 4 not at all
    bool own_account;
    bool known_session;
    std::chrono::minutes later;
    const char* code;
  };
  const Case cases[] = {
      {"unsigned connection", 4, true, true, std::chrono::minutes(0), "SessionNotAuthenticated"},
      {"other account's connection", 3, true, true, std::chrono::minutes(0), "SessionAccountMismatch"},
      {"account the sender is not in", 1, false, true, std::chrono::minutes(0), "SessionAccountMismatch"},
      {"unknown session", 1, true, false, std::chrono::minutes(0), "AccountSessionNotFound"},
      {"expired session", 1, true, true, std::chrono::minutes(10), "AccountSessionNotFound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::uint64_t account = u64(f.sign_up(1, DANA, 1), 25);
    const std::uint64_t other = u64(f.sign_up(3, "erin@example.org", 7), 25);
    const Keys device = Keys::make(20);
    const std::uint64_t session =
        u64(f.ask(2, bytes(SessionCreate::new_(60, 0, 0, device.device_signing, device.device_kem, "t", "L"))), 17);
    // Moved after the session was created, so only its age changes. Ten minutes is already too
    // late for the pending session, while connection 1 stays signed in; otherwise the expected
    // code would be SessionNotAuthenticated.
    f.now += c.later;
    base::testing::LogCapture log({"quon_test_service::accounts"});
    EXPECT_TRUE(f.send(c.from, approval(c.own_account ? account : other, c.known_session ? session : session + 99))
                    .empty());
    // Checks the device as well as the output: a refused approval must not sign it in silently.
    EXPECT_FALSE(f.registry.signed_in(2));
    ASSERT_EQ(log.at("warning").size(), 1u);
    EXPECT_NE(log.at("warning")[0].find(c.code), std::string::npos) << log.at("warning")[0];
  }
  // The pending device's connection closing ends its session.
  Fixture f;
  const std::uint64_t account = u64(f.sign_up(1, DANA, 1), 25);
  const Keys device = Keys::make(20);
  const std::uint64_t session =
      u64(f.ask(2, bytes(SessionCreate::new_(60, 0, 0, device.device_signing, device.device_kem, "t", "L"))), 17);
  f.registry.on_disconnect(2);
  // Same approval as in the accepted case, but with the waiting connection gone there is nobody to
  // forward it to.
  EXPECT_TRUE(f.send(1, approval(account, session)).empty());
}

TEST(AccountRegistry, HundredInterleavedSignUps) {
  Fixture f;
  constexpr std::uint64_t N = 100;
  std::vector<std::uint32_t> codes;
  // All hundred codes are requested before the first is used, so the registry has to keep them
  // apart by address.
  for (std::uint64_t c = 1; c <= N; ++c) codes.push_back(f.request_code(c, "user" + std::to_string(c) + "@example.org"));
  const Keys k = Keys::make(1);  // keys need not differ between accounts
  std::set<std::uint64_t> ids;
  // Runs backwards, so codes are used in the opposite order to their issue. The unsigned counter
  // stops at 0, before it could wrap.
  for (std::uint64_t c = N; c >= 1; --c) {
    const std::string address = "user" + std::to_string(c) + "@example.org";
    const Bytes reply = f.ask(c, create_request(1000 + c, address, codes[c - 1], k));
    ASSERT_EQ(error(reply), 0) << address;
    // Sessions and accounts go into one set, so the 200 ids must differ across both kinds and not
    // just within each.
    EXPECT_TRUE(ids.insert(u64(reply, 17)).second);
    EXPECT_TRUE(ids.insert(u64(reply, 25)).second);
    EXPECT_EQ(f.registry.signed_in(c)->account_id, u64(reply, 25));
  }
  EXPECT_EQ(f.registry.account_count(), N);
  EXPECT_FALSE(ids.count(0));
}

// The authentication of a signed-up device: session and time signed by the
// device key the creation registered.
Bytes authenticate_request(std::uint64_t request_id, std::uint64_t session, std::uint64_t account,
                           std::uint64_t time_ms, std::uint8_t device_byte) {
  // `device_byte` is the seed byte itself, not the argument given to Keys::make, which is 3 lower.
  crypto::Ed25519SecretKey device_seed;
  device_seed.fill(device_byte);
  // Only the session and the time are signed. A request with another account id therefore still
  // has a valid signature, and it is the account check that must refuse it.
  const auto message = fenk_protocol::entity::events::account::authenticate::signed_message(session, time_ms);
  const auto signature = *crypto::ed25519_sign(device_seed, message);
  return bytes(Authenticate::new_(request_id, session, account, time_ms, signature));
}

TEST(AccountRegistry, AuthenticateRefusalsReplayAndAcceptance) {
  Fixture f;
  const Bytes created = f.sign_up(1, DANA, 10);  // device key: seed bytes 13
  const std::uint64_t session = u64(created, 17), account = u64(created, 25);
  const std::uint64_t now = static_cast<std::uint64_t>(f.wall_ms);
  struct Case {
    const char* name;
    Bytes request;
    ServiceErrorCode code;
  };
  Bytes flipped = authenticate_request(1, session, account, now, 13);
  // The signature starts at 41, after the session, account and time, so this flips one bit inside
  // it and leaves the other fields valid.
  flipped[41 + 20] ^= 0x04;
  // The rows at 61 s on both sides bracket the accepted window, with 59 s accepted below. The two
  // huge times turn negative when read as signed 64-bit numbers, so they catch a distance
  // calculation that wraps.
  const Case cases[] = {
      {"unknown session", authenticate_request(1, session + 1, account, now, 13), ServiceErrorCode::AccountSessionNotFound},
      {"another account", authenticate_request(1, session, account + 1, now, 13), ServiceErrorCode::SessionAccountMismatch},
      {"61 s early", authenticate_request(1, session, account, now - 61'000, 13), ServiceErrorCode::AuthenticateTimestampStale},
      {"61 s late", authenticate_request(1, session, account, now + 61'000, 13), ServiceErrorCode::AuthenticateTimestampStale},
      {"2^63 ms", authenticate_request(1, session, account, std::uint64_t{1} << 63, 13), ServiceErrorCode::AuthenticateTimestampStale},
      {"the largest time", authenticate_request(1, session, account, UINT64_MAX, 13), ServiceErrorCode::AuthenticateTimestampStale},
      {"another device's key", authenticate_request(1, session, account, now, 14), ServiceErrorCode::Unauthorized},
      {"a flipped signature bit", flipped, ServiceErrorCode::Unauthorized},
  };
  for (const auto& c : cases) {
    const Bytes reply = f.ask(7, c.request);
    EXPECT_EQ(error(reply), code(c.code)) << c.name;
    // Byte 105, right after the 64-byte signature at 41, tells whether authentication succeeded
    // and has to agree with the error code.
    EXPECT_EQ(reply[105], 0) << c.name;
    EXPECT_FALSE(f.registry.signed_in(7)) << c.name;
  }
  // Older than the times in several refused requests above. It is accepted only if refusals leave
  // the session's last accepted time untouched.
  const Bytes good = authenticate_request(2, session, account, now - 59'000, 13);
  const Bytes accepted = f.ask(7, good);
  EXPECT_EQ(error(accepted), 0);
  EXPECT_EQ(accepted[105], 1);
  EXPECT_EQ(u64(accepted, 6), 2u);
  EXPECT_EQ(u64(accepted, 17), session);
  EXPECT_EQ(u64(accepted, 25), account);
  ASSERT_TRUE(f.registry.signed_in(7));
  EXPECT_EQ(f.registry.signed_in(7)->session_id, session);
  // The captured bytes again, on another connection: a replay.
  const Bytes replay = f.ask(8, good);
  EXPECT_EQ(error(replay), code(ServiceErrorCode::AuthenticateTimestampStale));
  EXPECT_EQ(replay[105], 0);
  EXPECT_FALSE(f.registry.signed_in(8));
  // An older time than the one accepted, validly signed, is a replay too.
  EXPECT_EQ(error(f.ask(8, authenticate_request(3, session, account, now - 59'500, 13))),
            code(ServiceErrorCode::AuthenticateTimestampStale));
  // A time later than the last accepted one works again, even on another connection, so the replay
  // rule does not lock the session.
  EXPECT_EQ(f.ask(8, authenticate_request(4, session, account, now, 13))[105], 1);
}

}  // namespace
}  // namespace quon_test_service
