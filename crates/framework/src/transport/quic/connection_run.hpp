#pragma once
// One connection run: dial, verify, serve, report. Runs on its own I/O
// thread; the public methods are called from any thread and only queue work
// for it (under a short lock) and wake it through an eventfd.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "base/thread.hpp"
#include "transport/quic/client_tls.hpp"
#include "transport/quic/gop_sender.hpp"
#include "transport/quic/refusal_burst.hpp"
#include "vorla_framework/transport/connect_config.hpp"
#include "vorla_framework/transport/error.hpp"
#include "vorla_framework/transport/quic/inbound.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"
#include "vorla_framework/transport/quic/session.hpp"
#include "vorla_framework/transport/quic/udp_io.hpp"
#include "vorla_framework/transport/transport_event.hpp"

namespace vorla_framework::transport::quic {

class ConnectionRun final : public SessionEvents, public GopStreamOps {
 public:
  ConnectionRun(ConnectConfig config, std::shared_ptr<TransportEventSink> events, std::shared_ptr<ClientTls> tls,
                std::deque<SharedBytes> controls);
  ~ConnectionRun() override;

  void start();
  void send_control(SharedBytes record);
  void send_datagram(SharedBytes datagram);
  void send_video(VideoFrameOut frame);
  // Closes the connection; the run ends with Status 0.
  void shutdown();
  // Closes the connection for a newer connect; the run ends without posting
  // anything more.
  void supersede();
  void join();

  bool established() const { return established_.load(std::memory_order_acquire); }
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  // The latest smoothed round-trip time in microseconds; 0 = none.
  std::uint64_t rtt_micros() const { return rtt_us_.load(std::memory_order_relaxed); }
  // Why the run failed, once ended(): the text of its "connection error" log
  // line and the kind of failure. Nothing when it closed cleanly, was
  // replaced, or was stopped by an exception (logged on its own).
  const std::optional<Error>& failure() const { return failure_; }

 private:
  // A control record or a video frame, in the order they were sent.
  using Command = std::variant<SharedBytes, VideoFrameOut>;

  // Queues a command for the I/O thread and wakes it.
  void enqueue(Command command);
  // The run: serve_connection, then the outcome (log line and status).
  void run_connection();
  // The I/O thread's edge: an exception that ended the run fails the
  // connection.
  void end_by_exception(std::string_view what);
  base::Result<void, Error> serve_connection();
  base::Result<void, Error> loop();
  void take_inbox();
  // Hands a frame to the sender of its (track key, layer) pair.
  void route_video_frames(VideoFrameOut frame);
  base::Result<void, Error> progress();
  // Ends a connection whose server selected no offered application protocol.
  base::Result<void, Error> refuse_alpn();
  base::Result<void, Error> write_controls(bool& wrote);
  base::Result<void, Error> on_quic_error(int rv);
  // The run's error: `why` behind "handshake: " or, once the handshake has
  // completed, "connection lost: ".
  base::Result<void, Error> fail(ErrorKind kind, const std::string& why) const;
  base::Result<void, Error> fail_socket(int err) const;
  void send_packet(std::span<const std::uint8_t> packet);
  // Writes what the session can send now into the send batch and sends it.
  int flush_session();
  void close_now();
  void post(TransportEvent event);
  void wake();
  void arm_timer();
  void sample_rtt(Timestamp ts);
  void log_refusal_summary(const RefusalBurst::Summary& burst);

  // SessionEvents
  void on_handshake_completed() override;
  void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) override;
  void on_stream_closed(std::int64_t id) override;
  void on_stream_reset(std::int64_t id, std::uint64_t app_error) override;
  void on_datagram(std::span<const std::uint8_t> data) override;
  void on_datagram_refused(std::size_t size, const DatagramRefusal& refusal) override;
  void on_datagram_sent() override;

  // GopStreamOps
  Session::Opened open_uni() override { return session_->open_uni(); }
  base::Result<void, Error> write(std::int64_t id, SharedBytes bytes) override {
    return session_->write(id, std::move(bytes));
  }
  bool write_pending(std::int64_t id) const override { return session_->write_pending(id); }
  std::optional<std::string> write_error(std::int64_t id) const override { return session_->write_error(id); }
  void reset(std::int64_t id, std::uint64_t code) override { session_->reset(id, code); }
  void finish(std::int64_t id) override { (void)session_->finish(id); }
  void release(std::int64_t id) override { session_->release(id); }

  const ConnectConfig config_;
  std::shared_ptr<TransportEventSink> events_;
  std::shared_ptr<ClientTls> tls_;
  base::NamedThread thread_;

  // Shared with other threads.
  std::mutex mu_;
  std::deque<Command> inbox_;
  std::deque<SharedBytes> datagram_inbox_;
  int eventfd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex post_mu_;  // makes superseded_'s check and the event write one step
  std::atomic<bool> superseded_{false};
  std::atomic<bool> established_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint64_t> rtt_us_{0};
  std::optional<Error> failure_;  // written by the I/O thread before ended_

  // I/O thread only.
  int socket_ = -1;
  int epoll_ = -1;
  int timerfd_ = -1;
  ExpiryTimer timer_;
  SendBatch sends_;
  RecvBatch receives_;
  std::unique_ptr<Session> session_;
  std::optional<std::string> alpn_refused_;  // the handshake completed without an offered protocol
  std::deque<SharedBytes> controls_;
  std::optional<std::int64_t> control_stream_;
  std::map<std::pair<std::uint64_t, std::uint8_t>, GopSender> pairs_;
  InboundStreams inbound_;
  Timestamp next_rtt_sample_ = UINT64_MAX;
  // A refused-datagram burst is summed up in one line at most once a second.
  RefusalBurst refusals_{NGTCP2_SECONDS};
  bool send_failed_ = false;
  int send_errno_ = 0;
};

}  // namespace vorla_framework::transport::quic
