#pragma once
// TransportService: the engine's only way to the network. An ECS resource
// holding a shared handle; all copies share the one handle.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "vorla_framework/transport/connect_config.hpp"
#include "vorla_framework/transport/shared_bytes.hpp"

namespace vorla_framework::transport {

// The five operations. Implementations may be called from any thread at the
// same time; none of them blocks or touches the network: results come back
// only as TransportEvents through the handle's sink.
class TransportBackend {
 public:
  virtual ~TransportBackend() = default;
  virtual void connect(ConnectConfig config) = 0;
  virtual void send_control(SharedBytes record) = 0;
  virtual void send_media_datagram(SharedBytes datagram) = 0;
  virtual void send_video_frame(std::uint64_t track_key, std::uint8_t layer, SharedBytes record,
                                bool keyframe) = 0;
  virtual std::optional<std::chrono::microseconds> round_trip_time() const = 0;
};

// Its operations hand work to the backend, which any thread may call at
// once, and leave the handle as it is: they are const, so a system that
// sends takes the service as a plain resource.
class TransportService {
 public:
  explicit TransportService(std::shared_ptr<TransportBackend> backend) : backend_(std::move(backend)) {}

  void connect(ConnectConfig config) const { backend_->connect(std::move(config)); }
  void send_control(SharedBytes record) const { backend_->send_control(std::move(record)); }
  void send_media_datagram(SharedBytes datagram) const { backend_->send_media_datagram(std::move(datagram)); }
  void send_video_frame(std::uint64_t track_key, std::uint8_t layer, SharedBytes record, bool keyframe) const {
    backend_->send_video_frame(track_key, layer, std::move(record), keyframe);
  }
  std::optional<std::chrono::microseconds> round_trip_time() const { return backend_->round_trip_time(); }

 private:
  std::shared_ptr<TransportBackend> backend_;
};

}  // namespace vorla_framework::transport
