#pragma once
// The accounts of the local test service: an in-memory registry of e-mail
// codes, platform invites, accounts, device sessions and the connections
// signed in to them, driven by the control records its clients send and
// answering with the records the service sends back.
//
// Records it answers (each reply is the request's image with the error code
// at byte 15, as CallRegistry's):
//   - AnonymousEmailOtpCreateRequest: the address (17) must pass the e-mail
//     check, else EmailAddressInvalid. A new six-digit code replaces the
//     address's last one, lives `otp_lifetime` and allows three wrong tries.
//     It is delivered at INFO ("mailbox: code for {address}: {code}"), as
//     the file named by the address in `mailbox_dir` (when set) and through
//     last_code().
//   - AnonymousPlatformInviteCheckRequest: `required` (33) is
//     `require_invite`; `valid` (34) is 1 for a minted invite (17) that is
//     neither expired, used nor revoked.
//   - AccountCreateRequest, refused in this order: a short or foreign
//     layout InvalidLayout; the address (153) EmailAddressInvalid; no code
//     for it OtpNotFound, an expired one OtpHasExpired, a typed code (417) of
//     0 or above 999999 OtpInvalid, a wrong one OtpVerificationFailed (the
//     third voids the code); with `require_invite` the invite (3237): zero
//     PlatformInviteRequired, unknown PlatformInviteNotFound, expired
//     PlatformInviteExpired, used PlatformInviteAlreadyUsed, revoked
//     PlatformInviteRevoked; the binding signature (1893) by the identity
//     key (1861) over the key-binding transcript of revision 0 and the
//     account ML-KEM key (1957) must verify and both ML-KEM keys (677, 1957)
//     pass the FIPS 203 key check, else AccountKeyBindingInvalid; a known
//     address AccountAlreadyExists. An accepted creation gets a random
//     non-zero account and session (reply: session at 17, account at 25),
//     keeps the device signing key (581) for that session, uses the invite,
//     voids the code and signs the connection in.
//   - AccountSessionCreateRequest: the new device's keys (33, 65) are kept
//     with a pending session that lives `pending_session_lifetime` (reply:
//     session at 17). The session ends with the connection that asked.
//   - AccountSessionApproved (1202 bytes, sent by an approving device): the
//     sender must be signed in (else SessionNotAuthenticated) to the account
//     at 6 (else SessionAccountMismatch) and the session at 14 pending and
//     not expired (else AccountSessionNotFound). The record is forwarded once,
//     unchanged, to the pending device's connection, which is then signed in
//     to the account with that session. A refusal is logged at WARN with the
//     code's name and nothing is sent.
//   - ServerCreateRequest: None when the session prefix (session 17, account
//     25) is the connection's signed-in session, else SessionNotAuthenticated.
//   - AuthenticateRequest (session 17, account 25, time in ms 33, signature
//     41), refused with `accepted` (105) 0 and, in this order: an unknown
//     session AccountSessionNotFound; an account not the session's
//     SessionAccountMismatch; a time more than 60 s from the service's wall
//     clock, or not above the last one accepted for that session (a replay),
//     AuthenticateTimestampStale; a signature of session and time (16 bytes,
//     little-endian) that the session's device key does not verify
//     Unauthorized. Accepted: `accepted` 1, the time remembered and the
//     connection signed in to that session.
// Other records are ignored. A connection that closes forgets its sign-in
// and its pending sessions.
//
// Not thread-safe: the QUIC core calls it on its I/O thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quon_test_service/call_registry.hpp"

namespace quon_test_service {

using PlatformInvite = std::array<std::uint8_t, 16>;

struct AccountRegistryOptions {
  std::chrono::steady_clock::duration otp_lifetime = std::chrono::minutes(10);
  std::chrono::steady_clock::duration pending_session_lifetime = std::chrono::minutes(10);
  // Sign-up needs a valid platform invite.
  bool require_invite = false;
  // Invites minted (and logged, as mint_invite does) when the registry is made.
  std::size_t mint_invites = 0;
  // Folder that receives one file per address holding its latest code
  // ("123456\n"), written whole (a reader never sees half a code). Empty:
  // no files.
  std::string mailbox_dir;
  // Source of account and session identifiers (0 and repeats are drawn
  // again) and of codes (reduced to six digits). Default: a generator seeded
  // from std::random_device.
  std::function<std::uint64_t()> random;
  // The clock of code, invite and pending-session lifetimes. Default:
  // std::chrono::steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The wall clock authentication times are judged by, in milliseconds since
  // 1970. Default: std::chrono::system_clock.
  std::function<std::int64_t()> wall_ms;
};

class AccountRegistry {
 public:
  explicit AccountRegistry(AccountRegistryOptions options = {});
  ~AccountRegistry();
  AccountRegistry(const AccountRegistry&) = delete;
  AccountRegistry& operator=(const AccountRegistry&) = delete;

  // Handles one control record that connection `conn` sent; returns what to
  // send, in order. Records that are no account request are ignored.
  std::vector<Outgoing> on_record(std::uint64_t conn, std::span<const std::uint8_t> record);
  // Connection `conn` is gone: its sign-in and pending sessions end.
  std::vector<Outgoing> on_disconnect(std::uint64_t conn);

  // The code last sent to `address` while it can still be used.
  std::optional<std::uint32_t> last_code(std::string_view address) const;

  // A new platform invite (logged at INFO in its text form), valid until
  // expired, revoked or used by a creation.
  PlatformInvite mint_invite();
  void expire_invite(const PlatformInvite& invite);
  void revoke_invite(const PlatformInvite& invite);

  struct SignedIn {
    std::uint64_t account_id = 0;
    std::uint64_t session_id = 0;
  };
  // The account and session connection `conn` is signed in to.
  std::optional<SignedIn> signed_in(std::uint64_t conn) const;
  std::size_t account_count() const;
  bool has_account(std::uint64_t account) const;
  // The connections signed in to `account`, by connection number.
  std::vector<std::pair<std::uint64_t, SignedIn>> connections_of(std::uint64_t account) const;
  // A new account with a fresh session, signed in on connection `conn`
  // without the sign-up steps (tests and tools).
  SignedIn seed_account(std::uint64_t conn);
  // A further session of `account` signed in on connection `conn` (tests:
  // two devices of one account).
  SignedIn seed_session(std::uint64_t conn, std::uint64_t account);

  // The tags on_record answers.
  static std::span<const std::uint32_t> tags();

 private:
  struct State;
  struct Request;
  std::unique_ptr<State> state_;
};

}  // namespace quon_test_service
