#pragma once
// The engine's assembly: the app-shell entity, the engine's messages and
// feature plugins, the finish check of the twelve platform service
// resources, the platform services themselves, and `drain_events`.
//
// Thread: everything here runs on the thread that assembles the app (the
// main thread), before the first update; `drain_events` runs in `Last`.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/app/external.hpp"
#include "quon_engine/features/transport/received_media.hpp"
#include "quon_engine/resources/crypto/crypto_service.hpp"
#include "quon_engine/resources/device.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/random.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/transport/transport_event.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace quon_engine::app {

// Nominal capacities of the two external sources. Neither drops: past the
// capacity they grow and log once per burst, since a lost storage result or
// transport event would leave a caller waiting for ever.
inline constexpr std::size_t TRANSPORT_EVENT_CAPACITY = 4096;
inline constexpr std::size_t STORAGE_RESULT_CAPACITY = 1024;
inline constexpr std::size_t PASSPHRASE_RESULT_CAPACITY = 64;

// The short names of the twelve service resources, in check order.
inline constexpr std::array<std::string_view, 12> SERVICE_NAMES = {
    "TransportService",         "CryptoService",        "RandomService",
    "DeviceInfoService",        "StorageService",       "AudioInputSourceService",
    "AudioCodecService",        "VideoInputSourceService", "ScreenInputSourceService",
    "ScreenSourceEnumeratorService", "AudioOutputService", "AecReferenceService"};

// Node identifier of snowflake ids from two random bytes: the little-endian
// u16's low 10 bits.
constexpr std::uint16_t node_id_from_bytes(std::uint8_t b0, std::uint8_t b1) noexcept {
  return static_cast<std::uint16_t>((b0 | (b1 << 8)) & 0x3ff);
}
// Draws the node identifier once per process (later calls do nothing) and
// returns it. A failing random source stops the program.
std::uint16_t ensure_node_id();

// Spawns the app-shell entity, registers AppInbound and Media, adds
// `drain_storage`, the engine's feature plugins and `drain_events`.
void install_engine(ecs::App& app);
// Stops start-up naming the first missing service resource.
void require_platform_services(ecs::App& app);
// Empties the event queue, keeping its storage.
void drain_events(ecs::ResMut<resources::queue::EventQueue> queue);
// The run condition of `drain_events`: the queue holds records.
bool events_queued(ecs::Res<resources::queue::EventQueue> queue);

// The transport used when the QUIC transport cannot be created: every
// connect reports status 3 (failed) through the event source; sends are
// discarded; no round-trip time.
class UnavailableTransport final : public vorla_framework::transport::TransportBackend {
 public:
  explicit UnavailableTransport(ecs::ExternalMessageWriter<vorla_framework::transport::TransportEvent> events)
      : events_(std::move(events)) {}
  void connect(vorla_framework::transport::ConnectConfig) override;
  void send_control(vorla_framework::transport::SharedBytes) override {}
  void send_media_datagram(vorla_framework::transport::SharedBytes) override {}
  void send_video_frame(std::uint64_t, std::uint8_t, vorla_framework::transport::SharedBytes, bool) override {}
  std::optional<std::chrono::microseconds> round_trip_time() const override { return std::nullopt; }

 private:
  ecs::ExternalMessageWriter<vorla_framework::transport::TransportEvent> events_;
};

// The transport's event sink over the engine's two transport sources:
// media records go to the ReceivedMedia render queue (a record wakes a
// render-only pass), everything else to the TransportEvent queue (a full
// update). Each queue keeps the order of its own writes. Any thread.
class TransportEventRouter final : public vorla_framework::transport::TransportEventSink {
 public:
  TransportEventRouter(ecs::ExternalMessageWriter<vorla_framework::transport::TransportEvent> events,
                       ecs::ExternalMessageWriter<features::transport::pump::ReceivedMedia> media)
      : events_(std::move(events)), media_(std::move(media)) {}
  void write(vorla_framework::transport::TransportEvent event) override;

 private:
  ecs::ExternalMessageWriter<vorla_framework::transport::TransportEvent> events_;
  ecs::ExternalMessageWriter<features::transport::pump::ReceivedMedia> media_;
};

// Replaces how the platform services make the transport and the secure
// store (tests; hosts without a network).
struct PlatformServiceFactories {
  std::function<base::Result<std::shared_ptr<vorla_framework::transport::TransportBackend>, std::string>(
      ecs::ExternalMessageWriter<vorla_framework::transport::TransportEvent>)>
      transport;
  std::shared_ptr<resources::storage::SecureStore> secure_store;
};

// The five engine-side services made by the build step.
struct PlatformServices {
  std::shared_ptr<vorla_framework::transport::TransportBackend> transport;
  resources::crypto::CryptoService crypto;
  resources::random::RandomService random;
  resources::device::DeviceInfoService device;
  resources::storage::StorageService storage;
};

PlatformServices build_platform_services(ecs::App& app, const std::filesystem::path& storage_dir,
                                         const resources::storage::SecureNamespace& secure_namespace,
                                         const PlatformServiceFactories& factories);
void insert_platform_services(ecs::App& app, PlatformServices services);

}  // namespace quon_engine::app
