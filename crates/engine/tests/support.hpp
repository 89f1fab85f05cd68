#pragma once
// A headless engine for tests (a windowless wake edge): PlatformServicesPlugin
// over a private storage directory and a transport that fails to start,
// EnginePlugin with the update pacer and a still clock, and a capture of the
// event queue's records taken before `drain_events` empties it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/plugin.hpp"
#include "update_pacer.hpp"

namespace quon_engine::testing {

struct Captured {
  std::vector<std::vector<std::uint8_t>> records;
};
inline void capture(ecs::Res<resources::queue::EventQueue> queue, ecs::ResMut<Captured> out) {
  if (queue->records.empty()) return;
  for (const auto& r : queue->records) out->records.emplace_back(r.bytes().begin(), r.bytes().end());
}

// A transport that starts but answers every connect with "failed": tests
// never touch the network.
inline app::PlatformServiceFactories offline_transport() {
  namespace tr = vorla_framework::transport;
  app::PlatformServiceFactories f;
  f.transport = [](ecs::ExternalMessageWriter<tr::TransportEvent> events)
      -> base::Result<std::shared_ptr<tr::TransportBackend>, std::string> {
    return std::shared_ptr<tr::TransportBackend>(std::make_shared<app::UnavailableTransport>(std::move(events)));
  };
  return f;
}

// A transport whose creation fails, so the engine falls back.
inline app::PlatformServiceFactories failing_transport() {
  namespace tr = vorla_framework::transport;
  app::PlatformServiceFactories f;
  f.transport = [](ecs::ExternalMessageWriter<tr::TransportEvent>)
      -> base::Result<std::shared_ptr<tr::TransportBackend>, std::string> {
    return base::Err{std::string("transport error: no network in tests")};
  };
  return f;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quon-engine-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  // The directory goes once the fixture's apps are gone: a derived fixture's
  // app outlives TearDown, and its storage worker may still be writing a
  // temporary file there until the app is dropped.
  ~EngineTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  PlatformServicesPlugin services() {
    PlatformServicesPlugin p("quon-call-test");
    p.with_storage_dir(dir_ / "kv").with_factories(factories_);
    return p;
  }
  void build(ecs::App& app) {
    // A windowless harness: worker wakes go nowhere, tests run updates.
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    app.add_plugins(services());
    app.add_plugins(EnginePlugin{});
    add_update_pacer(app);
    app.init_resource<Captured>();
    app.add_systems(ecs::PostUpdate, ecs::system<&capture>());
  }
  static ecs::Entity shell(ecs::App& app) {
    return *app.world().query<ecs::Entity, ecs::With<features::common::shell::AppShell>>().begin();
  }
  // Every record captured since the last call, then cleared.
  static std::vector<std::vector<std::uint8_t>> take_records(ecs::App& app) {
    auto& c = app.world().resource<Captured>();
    auto out = std::move(c.records);
    c.records.clear();
    return out;
  }
  // The subject tags of the captured state-changed notices (checking each
  // notice's 10 bytes).
  static std::vector<std::uint32_t> take_notices(ecs::App& app) {
    std::vector<std::uint32_t> tags;
    using StateUpdated = fenk_protocol::entity::state::StateUpdated;
    for (const auto& r : take_records(app)) {
      EXPECT_EQ(r.size(), 10u);
      const auto notice = StateUpdated::wrap(
          fenk_protocol::entity::primitives::RecordView(fenk_protocol::entity::primitives::SharedBytes::copy_of(r)));
      EXPECT_EQ(notice.version(), 1);
      EXPECT_EQ(notice.tag(), 0x780ee5fdu);
      tags.push_back(notice.changed_tag());
    }
    return tags;
  }

  std::filesystem::path dir_;
  app::PlatformServiceFactories factories_ = offline_transport();
};

}  // namespace quon_engine::testing
