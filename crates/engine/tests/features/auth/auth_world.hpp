#pragma once
// A small world for the account flows: the app-shell records they use, the
// storage worker over a fresh folder with an in-memory keyring, a recording
// transport and `drain_storage`. Tests seed the stores directly, trigger an
// intent and run updates until the awaited state is reached.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "../../recording_transport.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/storage/file_store.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/secure/store.hpp"

namespace quon_engine::testing {

namespace st = ::fenk_protocol::entity::state;
using Bytes = std::vector<std::uint8_t>;

class AuthWorld {
 public:
  // `store` replaces the keyring-backed secure store (a test double).
  explicit AuthWorld(std::shared_ptr<resources::storage::SecureStore> store = nullptr)
      : transport(std::make_shared<RecordingTransport>()) {
    if (store) secure = std::move(store);
    static int serial = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("quon-auth-" + std::to_string(::getpid()) + "-" + info->name() + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir);
    auto writer = ecs::add_external_message<resources::storage::StorageResult>(app, 1024, ecs::FullQueuePolicy::Grow);
    auto storage = resources::storage::spawn_storage_worker(dir, writer.value(), std::nullopt, secure);
    app.insert_resource(std::move(storage).value());
    app.insert_resource(vorla_framework::transport::TransportService(transport));
    app.init_resource<client_transport::RequestId>();
    app.init_resource<resources::queue::EventQueue>();
    app.add_systems(ecs::Update, ecs::system<&features::auth::pump::drain_storage>().after(
                                     ecs::ExternalMessageSystems::Import));
    shell = app.world().spawn(features::common::shell::AppShell{}, st::app::loader::LoaderState::default_(),
                              st::app::nav::NavState::default_(), st::view::auth::unlock::UnlockView::default_());
  }
  ~AuthWorld() {
    runner.reset();
    // The worker ends first (it serves what is queued and is joined), so no
    // operation still writes into the folder while it is removed.
    app.world().remove_resource<resources::storage::StorageService>();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void seed(std::string_view key, const Bytes& value) {
    ASSERT_TRUE(resources::storage::native::FileStore(dir).write(key, value).ok());
  }
  std::optional<Bytes> stored(std::string_view key) {
    return resources::storage::native::FileStore(dir).read(key).value();
  }
  void seed_keystore(std::string_view key, std::string_view text) {
    ASSERT_TRUE(secure->set(std::nullopt, key, Bytes(text.begin(), text.end()), false).ok());
  }
  bool in_keystore(std::string_view key) { return secure->contains(std::nullopt, key).value(); }

  void update() {
    if (!runner) runner.emplace(app);
    runner->update();
  }
  // Runs updates until `done` holds; false after 10 s.
  bool settle(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  template <class T>
  const T& get() {
    return *app.world().get<T>(shell);
  }
  template <class T>
  bool has() {
    return app.world().get<T>(shell) != nullptr;
  }

  ecs::App app;
  std::optional<ecs::ManualRunner> runner;
  std::filesystem::path dir;
  std::shared_ptr<RecordingTransport> transport;
  std::shared_ptr<vorla_framework::secure::store::InMemorySecretBackend> keyring =
      std::make_shared<vorla_framework::secure::store::InMemorySecretBackend>();
  std::shared_ptr<resources::storage::SecureStore> secure =
      std::make_shared<resources::storage::KeyringSecureStore>(keyring);
  ecs::Entity shell;
};

inline Bytes u64_bytes(std::uint64_t v) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace quon_engine::testing
