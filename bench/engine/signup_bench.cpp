// Sign-up and QR sign-in costs, each a ratio to the bare primitives it is
// made of, timed in the same run with the two sides interleaved:
//
//   create_account_request   the whole creation step (four draws, the
//                   identity, auxiliary and device keys, the revision-0
//                   seed and ML-KEM key, the binding signature, the record
//                   built and handed to a null transport) against the same
//                   crypto and random calls alone (goal <= 1.15)
//   handle_session_approved  the approval observer on a pending session,
//                   its command flush included, against one ML-KEM
//                   decapsulation and one open of the sealed seed (goal <= 1.1)
//   service_creation_check   the test service answering a creation that
//                   passes every check up to the known address, against one
//                   Ed25519 verify and two ML-KEM key checks (goal <= 1.2)
//
// Usage: quon_signup_bench [rounds]

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/auth/session.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_test_service/account_registry.hpp"
#include "vorla_framework/crypto/crypto.hpp"

#include "../common/measure.hpp"

namespace {

namespace fp = ::fenk_protocol::entity;
namespace st = fp::state;
namespace crypto = ::vorla_framework::crypto;
namespace tr = ::vorla_framework::transport;
namespace sg = ::quon_engine::features::signup;
namespace au = ::quon_engine::features::auth::session;
using quon_bench::median;
using quon_bench::micros;
using Bytes = std::vector<std::uint8_t>;

// Stands in for the network in the creation and approval benches: a record handed over is dropped
// at once, so the samples hold the cost of building and passing on a record but no socket work.
class NullTransport final : public tr::TransportBackend {
 public:
  void connect(tr::ConnectConfig) override {}
  void send_control(tr::SharedBytes) override {}
  void send_media_datagram(tr::SharedBytes) override {}
  void send_video_frame(std::uint64_t, std::uint8_t, tr::SharedBytes, bool) override {}
  std::optional<std::chrono::microseconds> round_trip_time() const override { return std::nullopt; }
};

// One printed line of results. Each round adds one sample in microseconds to both `subject` and
// `base`, taken one after the other, so a slow spell of the machine tends to touch both sides
// alike.
struct Ratio {
  const char* name;
  double goal;
  std::vector<double> subject, base;
  void report() const {
    // The ratio is that of the two medians, not the median of per-round ratios, so a few disturbed
    // rounds hardly move it. Medians of 220 and 200 us give 1.100, within a goal of 1.15; 240 and
    // 200 give 1.200 and print OVER.
    const double s = median(subject), b = median(base);
    std::printf("%-26s %9.1f us vs %9.1f us  ratio %.3f (goal <= %.2f)%s\n", name, s, b, s / b, goal,
                s / b <= goal ? "" : "  OVER");
  }
};

// The creation step against its primitives.
void bench_create(int rounds, Ratio& r) {
  ecs::World world;
  world.insert_resource(tr::TransportService(std::make_shared<NullTransport>()));
  world.init_resource<client_transport::RequestId>();
  ecs::SystemMeta meta;
  auto state = ecs::ParamTraits<client_transport::Outbound>::init(world, meta);
  // `Outbound` is a system parameter, normally filled in by the scheduler. Here it is initialised
  // and fetched by hand, once and ahead of the loop, so the step can be called as a plain function
  // and no sample includes the fetch.
  auto out = ecs::ParamTraits<client_transport::Outbound>::fetch(state, world, meta, world.change_tick());
  const auto service = quon_engine::resources::crypto::CryptoService::builtin();
  quon_engine::resources::random::RandomService random;
  quon_engine::resources::device::DeviceInfoService device;
  auto view = sg::SignupView::default_();
  view.set_email(fp::primitives::string::FixedString<256>::from_str_or_empty("dana@example.org"));
  sg::invite::SignupPlatformInvite gate;
  auto signup_state = sg::SignupState::default_();
  sg::SignupCreateRequest request;
  sg::SignupSecrets secrets;
  for (int i = 0; i < rounds; ++i) {
    r.subject.push_back(micros([&] {
      sg::create_account_request(sg::Ports{out, service, random, device}, view, gate, signup_state, request, secrets);
    }));
    // The baseline goes through the same `service` and `random` objects as the step, so whatever
    // those wrappers cost falls on both sides. It makes four draws, 32 + 32 + 32 + 64 = 160 bytes.
    r.base.push_back(micros([&] {
      crypto::Wiped<32> id, aux, dev;
      crypto::Wiped<64> kem;
      random.fill_bytes(id.span());
      const auto id_pub = service.ed25519_public_key(id.array());
      // The account's ML-KEM seed is derived from the identity seed at revision 0 instead of being
      // drawn, so it adds a derivation and not a fifth draw. The transcript below is built for the
      // same revision.
      const crypto::Wiped<64> seed(service.derive_e2e_mlkem_seed(id.array(), 0));
      const auto account_kem = service.mlkem_public_key(seed.array());
      const auto transcript = fp::events::account::build_key_binding_transcript(id_pub, 0, account_kem);
      // Storing one byte of each result in a volatile makes the result count as used, so the
      // optimiser cannot drop the computation being timed.
      volatile auto sig = service.ed25519_sign(id.array(), transcript)[0];
      random.fill_bytes(aux.span());
      volatile auto a = service.ed25519_public_key(aux.array())[0];
      random.fill_bytes(dev.span());
      volatile auto d = service.ed25519_public_key(dev.array())[0];
      random.fill_bytes(kem.span());
      volatile auto k = service.mlkem_public_key(kem.array())[0];
      (void)sig, (void)a, (void)d, (void)k;
    }));
  }
}

// The approval observer against decapsulation and open.
void bench_approved(int rounds, Ratio& r) {
  ecs::App app;
  app.insert_resource(tr::TransportService(std::make_shared<NullTransport>()));
  app.init_resource<client_transport::RequestId>();
  app.init_resource<quon_engine::resources::queue::EventQueue>();
  app.insert_resource(quon_engine::resources::crypto::CryptoService::builtin());
  app.init_resource<quon_engine::resources::random::RandomService>();
  app.init_resource<quon_engine::resources::device::DeviceInfoService>();
  const ecs::Entity shell = app.world().spawn(quon_engine::features::common::shell::AppShell{},
                                              st::app::qr::QrLoginState::default_(), sg::SignupState::default_(),
                                              st::app::nav::NavState::default_());
  app.add_plugins(au::AuthPlugin{});
  const auto service = quon_engine::resources::crypto::CryptoService::builtin();
  au::create::PendingQrSession pending;
  pending.kem_seed.array().fill(7);
  pending.signing_seed.array().fill(8);
  // The public key has to come from the same seed the pending session holds: the secret
  // encapsulated to it below is recovered from that seed, by the observer and by the baseline
  // alike.
  pending.kem_public = service.mlkem_public_key(pending.kem_seed.array());
  // Plays the approving side once, outside the timing: encapsulates to the pending key and seals a
  // 64-byte seed under the shared secret. Every round then replays this one approval.
  auto enc = crypto::mlkem768_encapsulate(pending.kem_public).value();
  std::array<std::uint8_t, 64> seed{};
  seed.fill(0x42);
  auto sealed_bytes = crypto::seal_with_key(enc.secret, seed).value();
  // The same sealed bytes in the fixed-size form that `open_sealed_64` takes in the baseline; the
  // approval event is built from `sealed_bytes` directly.
  crypto::Sealed64 sealed;
  std::copy(sealed_bytes.begin(), sealed_bytes.end(), sealed.begin());
  const auto approval = fp::events::account::session::approved::AccountSessionApproved::new_(
      9001, 77, enc.ciphertext, sealed_bytes);
  // A round that succeeds leaves the shell in SignedIn, so the waiting state is put back before
  // each one. The session id 77 is the one the approval was built with.
  for (int i = 0; i < rounds; ++i) {
    {
      auto qr = app.world().get_mut<st::app::qr::QrLoginState>(shell);
      qr->set_status(static_cast<std::uint8_t>(au::QrStatus::AwaitingApproval));
      qr->set_session_id(77);
      app.world().get_mut<st::app::nav::NavState>(shell)->set_screen(
          static_cast<std::uint8_t>(st::app::nav::NavScreen::NewUser));
      // Inserts a copy, because `pending` itself must stay intact: its seed serves this round's
      // baseline and every later round.
      app.world().insert(shell, au::create::PendingQrSession(pending));
    }
    // The flush belongs in the sample: it applies the commands the observer queued, and the status
    // check that follows reads the shell after they have landed.
    r.subject.push_back(micros([&] {
      app.world().trigger(fp::events::account::session::approved::AccountSessionApproved(approval));
      app.world().flush();
    }));
    // An approval turned away early would be cheap and make the ratio look good, so a round that
    // did not end signed in stops the whole program with status 1.
    if (app.world().get<st::app::qr::QrLoginState>(shell)->status() != static_cast<std::uint8_t>(au::QrStatus::SignedIn)) {
      std::fprintf(stderr, "approval did not sign in\n");
      std::exit(1);
    }
    r.base.push_back(micros([&] {
      const crypto::Wiped<32> secret(service.mlkem_decapsulate(pending.kem_seed.array(), enc.ciphertext));
      auto opened = service.open_sealed_64(secret.array(), sealed);
      volatile auto b = opened ? (*opened)[0] : 0;
      (void)b;
    }));
  }
}

// The service's creation check against its primitives.
void bench_service(int rounds, Ratio& r) {
  quon_test_service::AccountRegistry registry;
  crypto::Ed25519SecretKey id_seed;
  id_seed.fill(1);
  crypto::MlKem768Seed kem_seed;
  kem_seed.fill(2);
  const auto id_pub = *crypto::ed25519_public_key(id_seed);
  const auto kem = *crypto::mlkem768_public_key(kem_seed);
  const auto transcript = fp::events::account::build_key_binding_transcript(id_pub, 0, kem);
  const auto sig = *crypto::ed25519_sign(id_seed, transcript);
  // Only the code differs between requests. One identity key fills three key fields and one ML-KEM
  // key fills two, which is why the baseline checks the same `kem` twice.
  auto create = [&](std::uint32_t code) {
    auto rec = fp::events::account::create::AccountCreateRequest::new_(
        1, 0, 0, "Dana", "dana@example.org", code, "d", "p", 0, 0, id_pub, kem, id_pub, sig, kem, id_pub,
        std::array<std::uint8_t, 16>{});
    return Bytes(rec.bytes().begin(), rec.bytes().end());
  };
  // Asks for a code through the registry's ordinary record entry, then reads it back from the
  // registry instead of from a mail.
  auto code_for = [&] {
    auto req = fp::events::anonymous::email::create::AnonymousEmailOtpCreateRequest::new_(1, "dana@example.org", "");
    registry.on_record(1, Bytes(req.bytes().begin(), req.bytes().end()));
    return *registry.last_code("dana@example.org");
  };
  // This first creation is left untimed so that every timed round meets an address already known
  // and takes the same path. Without it, round 0 would be the odd one out.
  registry.on_record(1, create(code_for()));  // the address is now known
  for (int i = 0; i < rounds; ++i) {
    // The code is requested and the record built before the clock starts, so the sample covers
    // only the registry's answer to the creation.
    const Bytes request = create(code_for());
    r.subject.push_back(micros([&] {
      auto out = registry.on_record(1, request);
      volatile auto n = out.size();
      (void)n;
    }));
    r.base.push_back(micros([&] {
      // The chain stops at the first false, so the full cost is measured only because the
      // signature and the key are valid.
      volatile bool ok = crypto::ed25519_verify(id_pub, transcript, sig) && crypto::mlkem768_check_encapsulation_key(kem) &&
                         crypto::mlkem768_check_encapsulation_key(kem);
      (void)ok;
    }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The count applies to each bench, not to the total: the default gives 400 subject and 400
  // baseline samples for each of the three.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
  Ratio create{"create_account_request", 1.15, {}, {}};
  Ratio approved{"handle_session_approved", 1.1, {}, {}};
  Ratio check{"service_creation_check", 1.2, {}, {}};
  bench_create(rounds, create);
  bench_approved(rounds, approved);
  bench_service(rounds, check);
  // Reporting waits until all benches have run. A ratio over its goal shows only in the printed
  // line; the exit status stays 0.
  create.report();
  approved.report();
  check.report();
  return 0;
}
