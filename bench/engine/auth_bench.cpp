// PIN set-up and unlock costs at the default Argon2id cost, each a ratio to
// bare key derivations timed in the same run, interleaved:
//
//   unlock          from the keyset's read completion to the
//                   authentication request handed to the transport (the
//                   open on the passphrase worker, the signature, the
//                   send), against one bare derive_passphrase_key
//                   (goal <= 1.1)
//   setup           from the PIN submit to both sealed texts in (two seals
//                   on the worker), against one bare derivation
//                   (goal <= 2.2)
//   longest update  the longest update of the app while an unlock derives,
//                   against the longest update of the same app idle for as
//                   long (goal <= 1.5): the derivation never runs in an
//                   update
//
// Usage: quon_auth_bench [rounds]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/auth/unlock.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/crypto/passphrase_worker.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/crypto/passphrase_key.hpp"
#include "vorla_framework/crypto/random.hpp"
#include "vorla_framework/secure/store.hpp"

#include "../common/measure.hpp"

namespace {

namespace fp = ::fenk_protocol::entity;
namespace st = fp::state;
namespace tr = ::vorla_framework::transport;
namespace fw = ::vorla_framework::crypto;
namespace qc = ::quon_engine::resources::crypto;
namespace qs = ::quon_engine::resources::storage;
namespace auth = ::quon_engine::features::auth;
namespace ev = ::quon_engine::features::common::event;
using quon_bench::median;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t ACCOUNT = 4242, SESSION = 99;
constexpr std::string_view PIN = "135790";

// Delivers nothing and only counts control messages. The unlock loop in main takes a change in
// `sent` as its end mark; the counter is atomic, so it can be read whichever thread does the
// sending.
class CountingTransport final : public tr::TransportBackend {
 public:
  void connect(tr::ConnectConfig) override {}
  void send_control(tr::SharedBytes) override { sent.fetch_add(1); }
  void send_media_datagram(tr::SharedBytes) override {}
  void send_video_frame(std::uint64_t, std::uint8_t, tr::SharedBytes, bool) override {}
  std::optional<std::chrono::microseconds> round_trip_time() const override { return std::nullopt; }
  std::atomic<int> sent{0};
};

// Builds the fixed 24-byte text image: characters from byte 0, the length in byte 16, zeros
// elsewhere. For "135790", bytes 0 to 5 hold the digits as characters and out[16] is 6. The text
// must fit in 16 bytes, or the length byte lands on top of it.
std::array<std::uint8_t, 24> image(std::string_view text) {
  std::array<std::uint8_t, 24> out{};
  std::copy(text.begin(), text.end(), out.begin());
  out[16] = static_cast<std::uint8_t>(text.size());
  return out;
}

// An app with just what PIN set-up and unlock need: the two workers, their drain systems, one
// shell entity and one account entity. main drives it by writing views, triggering intents and
// calling update().
struct World {
  World() : transport(std::make_shared<CountingTransport>()) {
    // The process id in the name keeps benches that run at the same time out of each other's
    // storage.
    dir = std::filesystem::temp_directory_path() / ("quon-auth-bench-" + std::to_string(::getpid()));
    auto storage_results = ecs::add_external_message<qs::StorageResult>(app, 64, ecs::FullQueuePolicy::Grow);
    auto keyring = std::make_shared<vorla_framework::secure::store::InMemorySecretBackend>();
    // The secrets live in an in-memory backend, so a run needs no system keyring. The message
    // channel is made first because the worker takes its sending end when it is spawned.
    app.insert_resource(qs::spawn_storage_worker(dir, storage_results.value(), std::nullopt,
                                                 std::make_shared<qs::KeyringSecureStore>(keyring))
                            .value());
    auto passphrase = ecs::add_external_message<qc::PassphraseDone>(app, 64, ecs::FullQueuePolicy::Grow);
    app.insert_resource(qc::PassphraseWorker::spawn(std::make_unique<qc::BuiltinCrypto>(), passphrase.value()).value());
    app.insert_resource(qc::CryptoService::builtin());
    app.insert_resource(tr::TransportService(transport));
    app.init_resource<client_transport::RequestId>();
    app.init_resource<quon_engine::resources::queue::EventQueue>();
    // Both drain systems run after the import of external messages, so a worker's answer is
    // handled in the update that brings it in. Without that order it could wait for the next
    // update, and the pause between updates would be added to the measured times.
    app.add_systems(ecs::Update, ecs::system<&auth::pump::drain_storage>().after(ecs::ExternalMessageSystems::Import));
    app.add_systems(ecs::Update,
                    ecs::system<&auth::pump::drain_passphrase>().after(ecs::ExternalMessageSystems::Import));
    auto signup = st::app::signup::SignupState::default_();
    signup.set_account_id(ACCOUNT);
    signup.set_session_id(SESSION);
    // Fixed bytes stand in for real key material, here and in the auxiliary seed below, so each
    // run seals the same input. main hands both to build_keysets later.
    std::array<std::uint8_t, 192> seeds{};
    seeds.fill(3);
    signup.set_key_material_image(seeds);
    shell = app.world().spawn(quon_engine::features::common::shell::AppShell{}, std::move(signup),
                              quon_engine::features::signup::SignupSecrets{}, st::app::pin::SetupPinState::default_(),
                              st::view::auth::pin::SetupPinView::default_(), auth::pin::policy::SetupPinValidation{},
                              st::app::unlock::UnlockState::default_(), st::view::auth::unlock::UnlockView::default_(),
                              st::app::loader::LoaderState::default_(), st::app::nav::NavState::default_());
    app.world().get_mut<quon_engine::features::signup::SignupSecrets>(shell)->auxiliary_seed.array().fill(5);
    app.world().spawn(quon_engine::features::common::account::Account{},
                      fp::account::session::AccountSessionState::new_(ACCOUNT, SESSION));
    app.add_plugins(auth::pin::SetupPinPlugin{});
    app.add_plugins(auth::unlock::UnlockPlugin{});
    // The runner is created last, once the resources, systems and plugins are in the app; the
    // optional is what lets it start out empty.
    runner.emplace(app);
  }
  // Order matters: the runner goes before the app it drives, and the storage worker is joined
  // before its directory is deleted, so it cannot write there during the removal.
  ~World() {
    runner.reset();
    app.world().remove_resource<qs::StorageService>();  // joins the worker first
    // The error_code overload reports a failed removal instead of throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void screen(st::app::nav::NavScreen s) {
    app.world().get_mut<st::app::nav::NavState>(shell)->set_screen(static_cast<std::uint8_t>(s));
  }
  // One update and its length in microseconds.
  double update() {
    return quon_bench::micros([&] { runner->update(); });
  }

  ecs::App app;
  std::optional<ecs::ManualRunner> runner;
  std::filesystem::path dir;
  // Shared with the app's TransportService, so main can read the count of what the engine sent.
  std::shared_ptr<CountingTransport> transport;
  ecs::Entity shell;
};

// Times one key derivation at the default cost, the unit the unlock and set-up ratios are measured
// in. The salt is drawn before the clock starts, so only the derivation counts.
double bare_derivation() {
  fw::PassphraseSalt salt{};
  (void)fw::random_bytes(salt);
  std::array<std::uint8_t, 32> key{};
  return quon_bench::micros([&] {
    (void)fw::derive_passphrase_key(std::span(reinterpret_cast<const std::uint8_t*>(PIN.data()), PIN.size()), salt,
                                    fw::PassphraseCost{}, key);
  });
}

// Times in microseconds. Each round adds one entry per list, except that `bare` gets one in the
// set-up loop and one in the unlock loop: 5 rounds give it 10.
struct Result {
  std::vector<double> unlock, setup, bare, busy_max, idle_max;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and the clamp turns that or a negative count into
  // 1, so the medians have at least one sample.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  World w;
  Result r;
  // The sealed keyset the unlock reads, made once by a set-up.
  std::string sealed_text;
  for (int i = 0; i < rounds; ++i) {
    // Set-up: submit to both sealed texts in.
    w.screen(st::app::nav::NavScreen::SetupPin);
    *w.app.world().get_mut<st::app::pin::SetupPinState>(w.shell) = st::app::pin::SetupPinState::default_();
    // The PIN and its confirmation are written straight into the view, so the recompute that
    // follows has to be called by hand before the submit.
    w.app.world().get_mut<st::view::auth::pin::SetupPinView>(w.shell)->set_pin_image(image(PIN));
    w.app.world().get_mut<st::view::auth::pin::SetupPinView>(w.shell)->set_confirm_image(image(PIN));
    auth::pin::recompute_setup_pin_view(*w.app.world().get_mut<st::view::auth::pin::SetupPinView>(w.shell));
    // Started before the trigger, so the handling of the intent is part of the set-up time.
    const auto t0 = Clock::now();
    w.app.world().trigger(ev::SetupPinIntent{});
    // Updates until the pending component is gone or its stage has left Sealing. The 50 us pause
    // leaves the processor to the worker and is tiny beside a derivation.
    for (;;) {
      w.update();
      const auto* p = w.app.world().get<auth::pin::PendingSetupPin>(w.shell);
      if (p == nullptr || p->stage != auth::pin::PinStage::Sealing) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    r.setup.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // The loop above can end with the component still on the shell; taking it off lets the next
    // round start afresh.
    w.app.world().remove<auth::pin::PendingSetupPin>(w.shell);
    r.bare.push_back(bare_derivation());
  }
  {
    // A keyset sealed at the default cost, for the unlocks.
    auto plain = auth::pin::build_keysets(*w.app.world().get<st::app::signup::SignupState>(w.shell),
                                          w.app.world().get<quon_engine::features::signup::SignupSecrets>(w.shell)
                                              ->auxiliary_seed.span());
    // Sealed directly, outside any timed span, with the same PIN the unlock rounds enter, since
    // the open has to derive the same key.
    auto sealed = qc::CryptoService::builtin().passphrase_encrypt(
        std::span(reinterpret_cast<const std::uint8_t*>(PIN.data()), PIN.size()), plain->keyset);
    sealed_text = qc::base64_encode(sealed.value());
  }
  for (int i = 0; i < rounds; ++i) {
    // Idle: the longest update over about the time of one derivation.
    w.screen(st::app::nav::NavScreen::Dashboard);
    double idle = 0;
    // The pause between updates is the same 200 us as in the unlock loop below, so both maxima
    // come from updates run at a like pace.
    const auto idle_end = Clock::now() + std::chrono::milliseconds(400);
    while (Clock::now() < idle_end) {
      idle = std::max(idle, w.update());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    r.idle_max.push_back(idle);

    // Unlock: from the keyset's completion to the request sent.
    w.screen(st::app::nav::NavScreen::Unlock);
    *w.app.world().get_mut<st::app::unlock::UnlockState>(w.shell) = st::app::unlock::UnlockState::default_();
    w.app.world().get_mut<st::view::auth::unlock::UnlockView>(w.shell)->set_account_id(ACCOUNT);
    w.app.world().get_mut<st::view::auth::unlock::UnlockView>(w.shell)->set_pin_image(image(PIN));
    w.app.world().trigger(ev::UnlockIntent{});
    // No update runs between the intent and this read, so PendingUnlock has to be on the shell by
    // the time the trigger returns. Its request id ties the completion below to this unlock.
    const std::uint64_t read = w.app.world().get<auth::unlock::PendingUnlock>(w.shell)->request_id;
    const int sent_before = w.transport->sent.load();
    double busy = 0;
    const auto t0 = Clock::now();
    // The completion is raised by hand with the sealed text, so the time of a storage read stays
    // out of the result.
    w.app.world().trigger(auth::pump::StorageCompleted{
        {}, qs::StorageOutcome::found(qs::Bytes(sealed_text.begin(), sealed_text.end())), read});
    while (w.transport->sent.load() == sent_before) {
      const double took = w.update();
      // Updates that ended with the open still on the worker ran while it
      // derived; the one that takes the answer signs and sends.
      if (w.app.world().get<auth::unlock::PendingUnlock>(w.shell) != nullptr) busy = std::max(busy, took);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    r.unlock.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    r.busy_max.push_back(busy);
    // The counting transport never answers, so the authentication request would stay pending into
    // the next round.
    w.app.world().remove<auth::unlock::PendingAuthenticate>(w.shell);
    r.bare.push_back(bare_derivation());
  }
  const double bare = median(r.bare);
  // Prints s, b and s / b, and marks the line only above the goal. A set-up of 820,000 us against
  // 400,000 us gives 2.050 and passes 2.20; 900,000 us gives 2.250 and prints OVER.
  auto line = [](const char* name, double s, double b, double goal) {
    std::printf("%-16s %11.1f us vs %11.1f us  ratio %.3f (goal <= %.2f)%s\n", name, s, b, s / b, goal,
                s / b <= goal ? "" : "  OVER");
  };
  line("unlock", median(r.unlock), bare, 1.1);
  line("setup", median(r.setup), bare, 2.2);
  // Both sides are longest updates here, not derivations: the median over the rounds of each
  // round's maximum.
  line("longest update", median(r.busy_max), median(r.idle_max), 1.5);
  // A missed goal shows only in the printed text; the exit code stays 0.
  return 0;
}
