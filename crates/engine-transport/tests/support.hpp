/*
 * Lets tests read back what was sent: control records are copied under a lock and returned by
 * sent(), while connects, media and video are discarded.
 */
#pragma once
// A transport backend that keeps every control record it is handed.

#include <memory>
#include <mutex>
#include <vector>

#include "vorla_framework/transport/transport_service.hpp"

namespace client_transport::testing {

class RecordingTransport final : public vorla_framework::transport::TransportBackend {
 public:
  void connect(vorla_framework::transport::ConnectConfig) override {}
  void send_control(vorla_framework::transport::SharedBytes record) override {
    std::lock_guard lock(mutex_);
    // Copies the bytes, so the stored record does not depend on the shared buffer's lifetime.
    sent_.emplace_back(record.span().begin(), record.span().end());
  }
  void send_media_datagram(vorla_framework::transport::SharedBytes) override {}
  void send_video_frame(std::uint64_t, std::uint8_t, vorla_framework::transport::SharedBytes, bool) override {}
  std::optional<std::chrono::microseconds> round_trip_time() const override { return std::nullopt; }

  // Returns a copy taken under the lock; records sent later do not appear in it.
  std::vector<std::vector<std::uint8_t>> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  // Mutable because the const sent() locks it too.
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> sent_;
};

}  // namespace client_transport::testing
