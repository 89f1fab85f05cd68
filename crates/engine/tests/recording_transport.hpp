#pragma once
// A transport backend that keeps every control record it is handed, and an
// Outbound over a world's resources for calling send helpers directly.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "ecs/world.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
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

// A transport backend that appends each control record it is handed to a
// list the test holds, as the protocol's bytes.
class ControlRecords final : public vorla_framework::transport::TransportBackend {
 public:
  using Records = std::vector<fenk_protocol::entity::primitives::SharedBytes>;
  explicit ControlRecords(std::shared_ptr<Records> records) : records_(std::move(records)) {}
  void connect(vorla_framework::transport::ConnectConfig) override {}
  void send_control(vorla_framework::transport::SharedBytes r) override {
    records_->push_back(fenk_protocol::entity::primitives::SharedBytes::copy_of(r.span()));
  }
  void send_media_datagram(vorla_framework::transport::SharedBytes) override {}
  void send_video_frame(std::uint64_t, std::uint8_t, vorla_framework::transport::SharedBytes, bool) override {}
  std::optional<std::chrono::microseconds> round_trip_time() const override { return std::nullopt; }

 private:
  std::shared_ptr<Records> records_;
};

// Sends `app`'s requests into `records` (the send path's transport replaced).
inline void record_requests(ecs::App& app, std::shared_ptr<ControlRecords::Records> records) {
  app.insert_resource(vorla_framework::transport::TransportService(std::make_shared<ControlRecords>(std::move(records))));
}

// The Outbound a system would get in `world` (TransportService and RequestId
// must be there).
inline client_transport::Outbound outbound_of(ecs::World& world) {
  ecs::SystemMeta meta;
  auto state = ecs::ParamTraits<client_transport::Outbound>::init(world, meta);
  return ecs::ParamTraits<client_transport::Outbound>::fetch(state, world, meta, world.change_tick());
}

}  // namespace quon_engine::testing
