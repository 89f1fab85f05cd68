#pragma once
// Shared helpers of the transport tests: an in-memory event sink that tests
// can wait on, a capture of the transport's log lines, and the test service's
// certificate.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/testing/log_capture.hpp"
#include "quon_test_service/certificate.hpp"
#include "vorla_framework/transport/transport_event.hpp"

namespace vorla_framework::transport::testing {

class CollectingSink final : public TransportEventSink {
 public:
  void write(TransportEvent event) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }

  // Waits until `done` holds for the events so far.
  bool wait_for(const std::function<bool(const std::vector<TransportEvent>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  bool wait_status(std::uint8_t status, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return wait_for([&](const auto&) { return count_status_locked(status) > 0; }, timeout);
  }
  std::vector<std::uint8_t> statuses() {
    std::lock_guard lock(mu_);
    std::vector<std::uint8_t> out;
    for (const auto& e : events_) {
      if (auto* s = std::get_if<TransportEvent::Status>(&e.value)) out.push_back(s->status);
    }
    return out;
  }
  std::vector<TransportEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Control frames and media buffers, in arrival order.
  std::vector<std::vector<std::uint8_t>> controls() {
    std::lock_guard lock(mu_);
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : events_) {
      if (auto* c = std::get_if<TransportEvent::Control>(&e.value)) out.push_back(c->bytes);
    }
    return out;
  }
  std::vector<std::vector<std::uint8_t>> media() {
    std::lock_guard lock(mu_);
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : events_) {
      if (auto* m = std::get_if<TransportEvent::Media>(&e.value)) out.emplace_back(m->bytes.span().begin(), m->bytes.span().end());
    }
    return out;
  }

 private:
  std::size_t count_status_locked(std::uint8_t status) const {
    std::size_t n = 0;
    for (const auto& e : events_) {
      if (auto* s = std::get_if<TransportEvent::Status>(&e.value); s && s->status == status) ++n;
    }
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<TransportEvent> events_;
};

// Captures the lines of the transport's logger at debug level and above
// (the console keeps its level; only the capture sees debug).
class LogCapture : public ::base::testing::LogCapture {
 public:
  LogCapture() : ::base::testing::LogCapture({"vorla_framework::transport::quic"}, ::base::log::Level::debug) {}
};

// One self-signed certificate for the test service, made once per process.
inline const quon_test_service::Certificate& server_cert() {
  static const auto cert = *quon_test_service::make_self_signed({"localhost"});
  return cert;
}

}  // namespace vorla_framework::transport::testing
