/*
 * Keeps at most one current connection, run by a ConnectionRun, and routes outgoing traffic to it.
 * connect() supersedes the current run and starts another; replaced runs stay in runs_ until they
 * have ended and a later connect() or the destructor joins them. mu_ guards the run list, the
 * current run and the control records queued before the first connect().
 */
#include "vorla_framework/transport/quic/quic_transport.hpp"

#include <gnutls/gnutls.h>

#include "transport/quic/client_tls.hpp"
#include "transport/quic/connection_run.hpp"
#include "transport/quic/log.hpp"
#include "vorla_framework/transport/trust_anchors.hpp"

namespace vorla_framework::transport::quic {

base::Result<std::shared_ptr<QuicTransport>, Error> QuicTransport::create(std::shared_ptr<TransportEventSink> events,
                                                                          QuicTransportOptions options) {
  if (!events) return base::Err{Error{ErrorKind::InvalidArgument, "quic transport: no event sink"}};
  if (int rv = gnutls_global_init(); rv != 0) {
    return base::Err{Error{ErrorKind::Tls, std::string("quic transport: tls library: ") + gnutls_strerror(rv)}};
  }
  // The view may point into options, which outlives its use here. An empty PEM string selects the
  // built-in anchors.
  std::string_view anchors =
      options.trust_anchors_pem.empty() ? builtin_trust_anchors_pem() : std::string_view(options.trust_anchors_pem);
  auto tls = ClientTls::create(anchors);
  if (!tls) return base::Err{Error{tls.error().kind, "quic transport: " + tls.error().message}};
  log().debug("trust anchors loaded count={}", (*tls)->anchor_count());

  std::shared_ptr<QuicTransport> t(new QuicTransport());
  t->events_ = std::move(events);
  t->tls_ = std::move(*tls);
  return t;
}

QuicTransport::~QuicTransport() {
  std::vector<std::shared_ptr<ConnectionRun>> runs;
  {
    std::lock_guard lock(mu_);
    runs.swap(runs_);
    current_.reset();
  }
  // Every run is told to stop before the first join, so they wind down side by side instead of one
  // after another. mu_ is no longer held while the joins wait.
  for (auto& run : runs) run->shutdown();
  for (auto& run : runs) run->join();
}

std::shared_ptr<ConnectionRun> QuicTransport::live_run() const {
  // The returned copy keeps the run alive after the lock is released, even if connect() replaces
  // it meanwhile.
  std::lock_guard lock(mu_);
  return current_;
}

void QuicTransport::connect(ConnectConfig config) {
  // Declared before the lock, so it is destroyed after mu_ is released.
  std::vector<std::shared_ptr<ConnectionRun>> finished;
  std::lock_guard lock(mu_);
  if (current_) {
    // The earlier connection closes; what was queued for it goes nowhere.
    // It is silenced before Status 1 goes out, so nothing it posts can be
    // read as the new connection's.
    current_->supersede();
  }
  events_->write({TransportEvent::Status{STATUS_CONNECTING}});
  // Runs that have ended are joined here (their threads have returned).
  std::erase_if(runs_, [&](const std::shared_ptr<ConnectionRun>& r) {
    if (!r->ended()) return false;
    finished.push_back(r);
    return true;
  });
  std::deque<SharedBytes> controls;
  // Only the first connection inherits the early control records; a later one starts with an empty
  // queue.
  if (!connected_once_) {
    connected_once_ = true;
    controls.swap(before_first_connect_);
  }
  current_ = std::make_shared<ConnectionRun>(std::move(config), events_, tls_, std::move(controls));
  runs_.push_back(current_);
  current_->start();
  // Their threads have returned, so these joins do not wait.
  for (auto& r : finished) r->join();
}

void QuicTransport::send_control(SharedBytes record) {
  // Held through the hand-over, so connect() cannot swap the run between the check and the send.
  std::lock_guard lock(mu_);
  if (!connected_once_) {
    before_first_connect_.push_back(std::move(record));
    return;
  }
  // After the first connect() nothing is queued here: a record without a live run is dropped, not
  // kept for the next connection.
  if (!current_ || current_->ended()) {
    log().debug("control record dropped: no connection");
    return;
  }
  current_->send_control(std::move(record));
}

void QuicTransport::send_media_datagram(SharedBytes datagram) {
  auto run = live_run();
  if (!run || !run->established()) return;  // media never waits for a connection
  run->send_datagram(std::move(datagram));
}

void QuicTransport::send_video_frame(std::uint64_t track_key, std::uint8_t layer, SharedBytes record,
                                     bool keyframe) {
  auto run = live_run();
  if (!run || !run->established()) return;
  run->send_video({std::move(record), track_key, layer, keyframe});
}

std::optional<std::chrono::microseconds> QuicTransport::round_trip_time() const {
  auto run = live_run();
  // Zero stands for no measurement, whether there is no run or the run reports none, and becomes
  // nullopt.
  std::uint64_t us = run ? run->rtt_micros() : 0;
  if (us == 0) return std::nullopt;
  return std::chrono::microseconds(us);
}

}  // namespace vorla_framework::transport::quic
