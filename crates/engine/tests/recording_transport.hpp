#pragma once
// A transport backend that keeps every control record it is handed, and an
// Outbound over a world's resources for calling send helpers directly.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "client_transport/outbound.hpp"
#include "ecs/world.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace quon_engine::testing {

class RecordingTransport final : public vorla_framework::transport::TransportBackend {
 public:
  void connect(vorla_framework::transport::ConnectConfig config) override { dialled.push_back(std::move(config)); }
  void send_control(vorla_framework::transport::SharedBytes r) override {
    sent.emplace_back(r.span().begin(), r.span().end());
  }
  void send_media_datagram(vorla_framework::transport::SharedBytes) override {}
  void send_video_frame(std::uint64_t, std::uint8_t, vorla_framework::transport::SharedBytes, bool) override {}
  std::optional<std::chrono::microseconds> round_trip_time() const override { return rtt; }
  std::optional<std::chrono::microseconds> rtt;  // none unless a test sets one
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<vorla_framework::transport::ConnectConfig> dialled;
};

// The Outbound a system would get in `world` (TransportService and RequestId
// must be there).
inline client_transport::Outbound outbound_of(ecs::World& world) {
  ecs::SystemMeta meta;
  auto state = ecs::ParamTraits<client_transport::Outbound>::init(world, meta);
  return ecs::ParamTraits<client_transport::Outbound>::fetch(state, world, meta, world.change_tick());
}

}  // namespace quon_engine::testing
