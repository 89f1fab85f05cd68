#include "quon_test_service/account_registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <system_error>

#include "base/log.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_test_service/account_requests.hpp"
#include "vorla_framework/crypto/ed25519.hpp"
#include "vorla_framework/crypto/mlkem768.hpp"
#include "wire/forms.hpp"
#include "record_bytes.hpp"

namespace quon_test_service {

// Each file keeps its own log(): an inline function of the namespace would
// be one function for the whole library, logging under one target.
namespace {
QUON_LOG_TARGET("quon_test_service::accounts")
}  // namespace

namespace {

namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
namespace crypto = vorla_framework::crypto;
using fenk_protocol::ServiceErrorCode;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

using namespace account_requests;

constexpr std::size_t APPROVED_SIZE = 1202;

struct Shape {
  std::uint32_t tag;
  std::size_t size;
  const char* name;
};
constexpr Shape SHAPES[] = {
    {OtpRequest::TAG, OtpRequest::SIZE, "e-mail code"},
    {InviteCheck::TAG, InviteCheck::SIZE, "invite check"},
    {CreateRequest::TAG, CreateRequest::SIZE, "account create"},
    {SessionCreate::TAG, SessionCreate::SIZE, "session create"},
    {ServerCreate::TAG, ServerCreate::SIZE, "server create"},
    {Authenticate::TAG, Authenticate::SIZE, "authenticate"},
};
constexpr std::array<std::uint32_t, std::size(SHAPES) + 1> TAGS = [] {
  std::array<std::uint32_t, std::size(SHAPES) + 1> out{};
  for (std::size_t i = 0; i < std::size(SHAPES); ++i) out[i] = SHAPES[i].tag;
  out.back() = Approved::TAG;
  return out;
}();
constexpr std::uint32_t MAX_OTP = 999999;
constexpr int OTP_TRIES = 3;
constexpr std::int64_t AUTHENTICATE_WINDOW_MS = 60'000;

using record_bytes::load_u64;
using record_bytes::store_u64;
using record_bytes::reply_to;

template <std::size_t N>
std::array<std::uint8_t, N> bytes_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), b.data() + at, N);
  return out;
}

// The reply to a request: its image, reply status 0 and `error` at byte 15.

// The address as a file name in the mailbox: path separators and a leading
// dot cannot leave the folder.
std::string mailbox_file_name(std::string_view address) {
  std::string name(address);
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name;
}

}  // namespace

struct AccountRegistry::State {
  struct Otp {
    std::uint32_t code = 0;
    Clock::time_point expires;
    int wrong = 0;
  };
  struct Invite {
    bool expired = false;
    bool used = false;
    bool revoked = false;
  };
  struct Session {
    std::uint64_t account_id = 0;
    crypto::Ed25519PublicKey signing_key{};
    std::uint64_t last_time_ms = 0;  // of the last accepted authentication
  };
  struct Account {
    std::string address;
    crypto::Ed25519PublicKey identity_key{};
  };
  struct Pending {
    std::uint64_t conn = 0;
    Clock::time_point expires;
    crypto::Ed25519PublicKey signing_key{};
    crypto::MlKem768EncapsulationKey kem_key{};
  };

  AccountRegistryOptions options;
  std::mt19937_64 rng{std::random_device{}()};
  std::map<std::string, Otp, std::less<>> codes;  // by address
  std::map<PlatformInvite, Invite> invites;
  std::map<std::uint64_t, Account> accounts;
  std::set<std::string, std::less<>> addresses;
  std::map<std::uint64_t, Session> sessions;
  std::map<std::uint64_t, Pending> pending;  // by session identifier
  std::map<std::uint64_t, SignedIn> signed_in;  // by connection
  std::set<std::uint64_t> used_ids;

  Clock::time_point now() const { return options.now ? options.now() : Clock::now(); }
  std::int64_t wall_ms() const {
    if (options.wall_ms) return options.wall_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::uint64_t draw() { return options.random ? options.random() : rng(); }
  std::uint64_t fresh_id() {
    for (;;) {
      const std::uint64_t v = draw();
      if (v != 0 && used_ids.insert(v).second) return v;
    }
  }
  // Six digits without a leading zero, so that the code reads the same as
  // text and as a number.
  std::uint32_t fresh_code() { return static_cast<std::uint32_t>(100000 + draw() % 900000); }

  void deliver_code(const std::string& address, std::uint32_t code) const {
    log().info("mailbox: code for {}: {}", address, code);
    if (options.mailbox_dir.empty()) return;
    namespace fs = std::filesystem;
    const fs::path dir(options.mailbox_dir);
    const fs::path target = dir / mailbox_file_name(address);
    fs::path temporary = target;
    temporary += ".part";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (std::FILE* f = std::fopen(temporary.c_str(), "w")) {
      std::fprintf(f, "%06u\n", static_cast<unsigned>(code));
      const bool written = std::fclose(f) == 0;
      if (written) fs::rename(temporary, target, ec);
      if (!written || ec) log().warn("mailbox: cannot write {}: {}", target.string(), ec ? ec.message() : "write failed");
    } else {
      log().warn("mailbox: cannot write {}", temporary.string());
    }
  }
};

struct AccountRegistry::Request {
  State& s;
  std::uint64_t conn;
  std::span<const std::uint8_t> r;
  std::size_t size;
  const char* name;
  std::vector<Outgoing>& out;

  void answer(ServiceErrorCode code) {
    if (code != ServiceErrorCode::None) log().debug("connection {}: {} refused: {}", conn, name, code.name());
    out.push_back({conn, reply_to(r, size, code)});
  }

  void otp_create();
  void invite_check();
  void account_create();
  ServiceErrorCode check_account_create(std::string& address);
  void session_create();
  void server_create();
  void authenticate();
};

void AccountRegistry::Request::otp_create() {
  using Address = prim::string::FixedString<256>;
  auto address = wire::validate_email_address(Address::as_str_at(r.data() + 17));
  if (!address) return answer(ServiceErrorCode::EmailAddressInvalid);
  const std::uint32_t code = s.fresh_code();
  s.codes[*address] = State::Otp{code, s.now() + s.options.otp_lifetime, 0};
  s.deliver_code(*address, code);
  answer(ServiceErrorCode::None);
}

void AccountRegistry::Request::invite_check() {
  const PlatformInvite invite = bytes_at<16>(r, 17);
  bool valid = false;
  if (auto it = s.invites.find(invite); it != s.invites.end()) {
    valid = !it->second.expired && !it->second.used && !it->second.revoked;
  }
  Bytes reply = reply_to(r, size, ServiceErrorCode::None);
  reply[33] = s.options.require_invite ? 1 : 0;
  reply[34] = valid ? 1 : 0;
  out.push_back({conn, std::move(reply)});
}

ServiceErrorCode AccountRegistry::Request::check_account_create(std::string& address) {
  using Address = prim::string::FixedString<256>;
  namespace str = prim::string;
  const std::uint8_t* p = r.data();
  if (!str::FixedString<48>::length_fits_at(p + 33) || !str::FixedString<16>::length_fits_at(p + 89) ||
      !str::FixedString<32>::length_fits_at(p + 113) || !Address::length_fits_at(p + 153) ||
      !str::FixedString<64>::length_fits_at(p + 421) || !str::FixedString<64>::length_fits_at(p + 493)) {
    return ServiceErrorCode::InvalidLayout;
  }
  auto checked = wire::validate_email_address(Address::as_str_at(r.data() + 153));
  if (!checked) return ServiceErrorCode::EmailAddressInvalid;
  address = std::move(*checked);

  auto otp = s.codes.find(address);
  if (otp == s.codes.end()) return ServiceErrorCode::OtpNotFound;
  if (s.now() >= otp->second.expires) return ServiceErrorCode::OtpHasExpired;
  const std::uint32_t typed = record_bytes::as<CreateRequest>(r).otp_number();
  if (typed == 0 || typed > MAX_OTP) return ServiceErrorCode::OtpInvalid;
  if (typed != otp->second.code) {
    if (++otp->second.wrong >= OTP_TRIES) s.codes.erase(otp);
    return ServiceErrorCode::OtpVerificationFailed;
  }

  if (s.options.require_invite) {
    const PlatformInvite invite = bytes_at<16>(r, 3237);
    if (invite == PlatformInvite{}) return ServiceErrorCode::PlatformInviteRequired;
    auto it = s.invites.find(invite);
    if (it == s.invites.end()) return ServiceErrorCode::PlatformInviteNotFound;
    if (it->second.expired) return ServiceErrorCode::PlatformInviteExpired;
    if (it->second.used) return ServiceErrorCode::PlatformInviteAlreadyUsed;
    if (it->second.revoked) return ServiceErrorCode::PlatformInviteRevoked;
  }

  const auto identity = bytes_at<32>(r, 1861);
  const auto signature = bytes_at<64>(r, 1893);
  const auto account_kem = bytes_at<1184>(r, 1957);
  const auto device_kem = bytes_at<1184>(r, 677);
  const Bytes transcript = ev::account::build_key_binding_transcript(identity, 0, account_kem);
  if (!crypto::ed25519_verify(identity, transcript, signature) ||
      !crypto::mlkem768_check_encapsulation_key(account_kem) ||
      !crypto::mlkem768_check_encapsulation_key(device_kem)) {
    return ServiceErrorCode::AccountKeyBindingInvalid;
  }
  if (s.addresses.count(address) != 0) return ServiceErrorCode::AccountAlreadyExists;
  return ServiceErrorCode::None;
}

void AccountRegistry::Request::account_create() {
  std::string address;
  if (auto code = check_account_create(address); code != ServiceErrorCode::None) return answer(code);
  const std::uint64_t account_id = s.fresh_id();
  const std::uint64_t session_id = s.fresh_id();
  s.accounts[account_id] = State::Account{address, bytes_at<32>(r, 1861)};
  s.addresses.insert(address);
  s.sessions[session_id] = State::Session{account_id, bytes_at<32>(r, 581)};
  if (s.options.require_invite) s.invites[bytes_at<16>(r, 3237)].used = true;
  s.codes.erase(address);
  s.signed_in[conn] = SignedIn{account_id, session_id};
  Bytes reply = reply_to(r, size, ServiceErrorCode::None);
  store_u64(reply, 17, session_id);
  store_u64(reply, 25, account_id);
  out.push_back({conn, std::move(reply)});
  log().info("connection {} created account {} (session {})", conn, account_id, session_id);
}

void AccountRegistry::Request::session_create() {
  const std::uint64_t session_id = s.fresh_id();
  State::Pending p;
  p.conn = conn;
  p.expires = s.now() + s.options.pending_session_lifetime;
  p.signing_key = bytes_at<32>(r, 33);
  p.kem_key = bytes_at<1184>(r, 65);
  s.pending[session_id] = p;
  Bytes reply = reply_to(r, size, ServiceErrorCode::None);
  store_u64(reply, 17, session_id);
  out.push_back({conn, std::move(reply)});
  log().info("connection {} opened pending session {}", conn, session_id);
}

void AccountRegistry::Request::server_create() {
  auto it = s.signed_in.find(conn);
  const bool own = it != s.signed_in.end() && it->second.session_id == load_u64(r, 17) &&
                   it->second.account_id == load_u64(r, 25);
  answer(own ? ServiceErrorCode::None : ServiceErrorCode::SessionNotAuthenticated);
}

void AccountRegistry::Request::authenticate() {
  Bytes reply = reply_to(r, size, ServiceErrorCode::None);
  reply[105] = 0;
  auto refuse = [&](ServiceErrorCode code) {
    log().debug("connection {}: {} refused: {}", conn, name, code.name());
    record_bytes::set_error(reply, code);
    out.push_back({conn, std::move(reply)});
  };
  const std::uint64_t session_id = load_u64(r, 17);
  const std::uint64_t account_id = load_u64(r, 25);
  const std::uint64_t time_ms = load_u64(r, 33);
  auto it = s.sessions.find(session_id);
  if (it == s.sessions.end()) return refuse(ServiceErrorCode::AccountSessionNotFound);
  State::Session& session = it->second;
  if (session.account_id != account_id) return refuse(ServiceErrorCode::SessionAccountMismatch);
  // A time past the signed range is refused before the skew is taken, which
  // would overflow on it.
  if (time_ms > static_cast<std::uint64_t>(INT64_MAX)) return refuse(ServiceErrorCode::AuthenticateTimestampStale);
  const std::int64_t now = s.wall_ms();
  const std::int64_t skew = static_cast<std::int64_t>(time_ms) - now;
  if (skew > AUTHENTICATE_WINDOW_MS || skew < -AUTHENTICATE_WINDOW_MS) {
    return refuse(ServiceErrorCode::AuthenticateTimestampStale);
  }
  if (time_ms <= session.last_time_ms) return refuse(ServiceErrorCode::AuthenticateTimestampStale);
  const auto message = ev::account::authenticate::signed_message(session_id, time_ms);
  if (!crypto::ed25519_verify(session.signing_key, message, bytes_at<64>(r, 41))) {
    return refuse(ServiceErrorCode::Unauthorized);
  }
  session.last_time_ms = time_ms;
  s.signed_in[conn] = SignedIn{account_id, session_id};
  log().info("connection {} authenticated session {} of account {}", conn, session_id, account_id);
  reply[105] = 1;
  out.push_back({conn, std::move(reply)});
}

AccountRegistry::AccountRegistry(AccountRegistryOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  for (std::size_t i = 0; i < state_->options.mint_invites; ++i) mint_invite();
}
AccountRegistry::~AccountRegistry() = default;

std::vector<Outgoing> AccountRegistry::on_record(std::uint64_t conn, std::span<const std::uint8_t> r) {
  std::vector<Outgoing> out;
  State& s = *state_;
  if (r.size() < prim::HEAD_SIZE) return out;
  const std::uint32_t tag = record_bytes::tag_of(r);

  if (tag == Approved::TAG) {
    // A push from the approving device: refusals are logged, never answered.
    auto refuse = [&](ServiceErrorCode code) {
      log().warn("connection {}: session approval refused: {}", conn, code.name());
      return out;
    };
    if (r.size() != APPROVED_SIZE || record_bytes::head_of(r).version() != 1) {
      return refuse(ServiceErrorCode::InvalidLayout);
    }
    auto me = s.signed_in.find(conn);
    if (me == s.signed_in.end()) return refuse(ServiceErrorCode::SessionNotAuthenticated);
    const std::uint64_t account_id = load_u64(r, 6);
    if (me->second.account_id != account_id) return refuse(ServiceErrorCode::SessionAccountMismatch);
    auto p = s.pending.find(load_u64(r, 14));
    if (p == s.pending.end() || s.now() >= p->second.expires) return refuse(ServiceErrorCode::AccountSessionNotFound);
    const std::uint64_t session_id = p->first;
    out.push_back({p->second.conn, Bytes(r.begin(), r.end())});
    s.sessions[session_id] = State::Session{account_id, p->second.signing_key};
    s.signed_in[p->second.conn] = SignedIn{account_id, session_id};
    log().info("connection {} approved session {} of account {}", conn, session_id, account_id);
    s.pending.erase(p);
    return out;
  }

  const Shape* shape = record_bytes::find_shape(SHAPES, tag);
  if (shape == nullptr) return out;
  if (r.size() < prim::REQUEST_HEAD_SIZE) return out;  // nothing to answer to
  Request request{s, conn, r, shape->size, shape->name, out};
  if (!record_bytes::fits(r, shape->size)) {
    request.answer(ServiceErrorCode::InvalidLayout);
    return out;
  }
  switch (tag) {
    case OtpRequest::TAG: request.otp_create(); break;
    case InviteCheck::TAG: request.invite_check(); break;
    case CreateRequest::TAG: request.account_create(); break;
    case SessionCreate::TAG: request.session_create(); break;
    case ServerCreate::TAG: request.server_create(); break;
    case Authenticate::TAG: request.authenticate(); break;
    default: break;
  }
  return out;
}

std::vector<Outgoing> AccountRegistry::on_disconnect(std::uint64_t conn) {
  State& s = *state_;
  s.signed_in.erase(conn);
  std::erase_if(s.pending, [&](const auto& entry) { return entry.second.conn == conn; });
  return {};
}

std::optional<std::uint32_t> AccountRegistry::last_code(std::string_view address) const {
  auto it = state_->codes.find(address);
  if (it == state_->codes.end() || state_->now() >= it->second.expires) return std::nullopt;
  return it->second.code;
}

PlatformInvite AccountRegistry::mint_invite() {
  PlatformInvite invite{};
  do {
    for (std::size_t i = 0; i < invite.size(); i += 8) {
      const std::uint64_t v = state_->draw();
      std::memcpy(invite.data() + i, &v, 8);
    }
  } while (invite == PlatformInvite{} || state_->invites.count(invite) != 0);
  state_->invites[invite] = State::Invite{};
  log().info("platform invite: {}", prim::snowflake::code_to_base32(invite));
  return invite;
}

void AccountRegistry::expire_invite(const PlatformInvite& invite) {
  if (auto it = state_->invites.find(invite); it != state_->invites.end()) it->second.expired = true;
}

void AccountRegistry::revoke_invite(const PlatformInvite& invite) {
  if (auto it = state_->invites.find(invite); it != state_->invites.end()) it->second.revoked = true;
}

std::optional<AccountRegistry::SignedIn> AccountRegistry::signed_in(std::uint64_t conn) const {
  auto it = state_->signed_in.find(conn);
  if (it == state_->signed_in.end()) return std::nullopt;
  return it->second;
}

std::size_t AccountRegistry::account_count() const { return state_->accounts.size(); }

bool AccountRegistry::has_account(std::uint64_t account) const { return state_->accounts.contains(account); }

std::vector<std::pair<std::uint64_t, AccountRegistry::SignedIn>> AccountRegistry::connections_of(
    std::uint64_t account) const {
  std::vector<std::pair<std::uint64_t, SignedIn>> out;
  for (const auto& [conn, in] : state_->signed_in) {
    if (in.account_id == account) out.emplace_back(conn, in);
  }
  return out;
}

AccountRegistry::SignedIn AccountRegistry::seed_account(std::uint64_t conn) {
  State& s = *state_;
  const SignedIn in{s.fresh_id(), s.fresh_id()};
  s.accounts[in.account_id] = State::Account{};
  s.sessions[in.session_id] = State::Session{in.account_id, {}};
  s.signed_in[conn] = in;
  return in;
}

AccountRegistry::SignedIn AccountRegistry::seed_session(std::uint64_t conn, std::uint64_t account) {
  State& s = *state_;
  const SignedIn in{account, s.fresh_id()};
  s.sessions[in.session_id] = State::Session{account, {}};
  s.signed_in[conn] = in;
  return in;
}

std::span<const std::uint32_t> AccountRegistry::tags() { return TAGS; }

}  // namespace quon_test_service
