/*
 * Carries one QUIC client connection on its own I/O thread, from the address lookup to the final
 * status event. Other threads put work into locked inboxes or set the stop flag, then write to an
 * eventfd; sockets, session and streams are worked on by the I/O thread. Each turn of its loop
 * takes the inboxes, writes streams, flushes packets, arms one timer and sleeps in epoll. The
 * session reports back through the on_ callbacks, which become events for the sink. Start comes
 * first, and the thread must be joined before the object goes.
 */
#include "transport/quic/connection_run.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "transport/quic/log.hpp"
#include "vorla_framework/transport/framing.hpp"

namespace vorla_framework::transport::quic {

namespace {

// The timer is also armed for these samples, so they continue on a quiet connection.
constexpr Timestamp RTT_SAMPLE_PERIOD = 500 * NGTCP2_MILLISECONDS;
// The TLS alert no_application_protocol (RFC 7301).
constexpr std::uint8_t TLS_ALERT_NO_APPLICATION_PROTOCOL = 120;
// Receive batches read per wake before the loop sends again, so a flood of
// datagrams cannot hold back acknowledgements.
constexpr int MAX_BATCHES_PER_WAKE = 16;

std::string address_text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    // The brackets separate the address from the port, as in [::1]:443.
    return fmt::format("[{}]:{}", host, ntohs(a->sin6_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(a->sin_port));
}

base::Err<Error> error(ErrorKind kind, std::string text) { return base::Err{Error{kind, std::move(text)}}; }

// A refused datagram comes back as ECONNREFUSED on the connected socket.
ErrorKind socket_error_kind(int err) { return err == ECONNREFUSED ? ErrorKind::Refused : ErrorKind::Socket; }

std::string alpn_text(const std::vector<std::vector<std::uint8_t>>& alpn) {
  std::vector<std::string> names;
  for (const auto& p : alpn) names.emplace_back(p.begin(), p.end());
  return fmt::format("{}", names);
}

// Resolves host and port to one address: IP literals directly, names through
// the system resolver (only its first answer is used).
base::Result<Session::Addresses, Error> resolve(const std::string& host, std::uint16_t port) {
  Session::Addresses a;
  if (host.empty()) return error(ErrorKind::Resolve, "resolve: empty host name");
  // Literals are tried first, so they need no resolver. Text that inet_pton rejects, such as an
  // IPv6 address with a scope suffix, goes on to getaddrinfo.
  if (inet_pton(AF_INET6, host.c_str(), &a.remote.in6.sin6_addr) == 1) {
    a.remote.in6.sin6_family = AF_INET6;
    a.remote.in6.sin6_port = htons(port);
    a.remote_len = sizeof(sockaddr_in6);
    return a;
  }
  if (inet_pton(AF_INET, host.c_str(), &a.remote.in.sin_addr) == 1) {
    a.remote.in.sin_family = AF_INET;
    a.remote.in.sin_port = htons(port);
    a.remote_len = sizeof(sockaddr_in);
    return a;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) {
    // For EAI_SYSTEM the real cause is in errno; the other codes have texts of their own.
    return error(ErrorKind::Resolve,
                 fmt::format("resolve: {}", rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  }
  const addrinfo* first = nullptr;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
      first = ai;
      break;
    }
  }
  if (!first) {
    freeaddrinfo(res);
    return error(ErrorKind::Resolve, "no address for host");
  }
  std::memcpy(&a.remote, first->ai_addr, first->ai_addrlen);
  a.remote_len = static_cast<ngtcp2_socklen>(first->ai_addrlen);
  // The lookup was made without a service, so the returned address has no port yet.
  if (first->ai_family == AF_INET6) {
    a.remote.in6.sin6_port = htons(port);
  } else {
    a.remote.in.sin_port = htons(port);
  }
  freeaddrinfo(res);
  return a;
}

}  // namespace

ConnectionRun::ConnectionRun(ConnectConfig config, std::shared_ptr<TransportEventSink> events,
                             std::shared_ptr<ClientTls> tls, std::deque<SharedBytes> controls)
    : config_(std::move(config)), events_(std::move(events)), tls_(std::move(tls)), controls_(std::move(controls)) {
  // Created here and not on the I/O thread, so that a wake before or during the address lookup is
  // not lost. A failure shows up later, when serve_connection checks the descriptor.
  eventfd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ConnectionRun::~ConnectionRun() {
  // An owner that lets go of a live run without shutting it down would
  // otherwise wait here forever for a thread nobody told to stop.
  if (thread_.joinable()) shutdown();
  join();
  // Closed only after the join, because the I/O thread polls and reads it until it ends.
  if (eventfd_ >= 0) close(eventfd_);
}

void ConnectionRun::start() {
  auto thread = base::NamedThread::spawn("quic-io", [this] {
    // An exception that left the thread function would end the whole process; here it becomes a
    // failed status.
    try {
      run_connection();
    } catch (const std::exception& e) {
      end_by_exception(e.what());
    } catch (...) {
      end_by_exception("unknown exception");
    }
  });
  if (!thread) {
    // With no thread to report it, the failure is posted from the caller's thread, so the sink
    // still hears of the end.
    end_by_exception("no I/O thread: " + thread.error());
    return;
  }
  thread_ = std::move(*thread);
}

void ConnectionRun::end_by_exception(std::string_view what) {
  log().error("connection run stopped by an exception: {}", what);
  rtt_us_.store(0);
  post({TransportEvent::Status{STATUS_FAILED}});
  ended_.store(true, std::memory_order_release);
}

void ConnectionRun::join() { thread_.join(); }

void ConnectionRun::wake() {
  std::uint64_t one = 1;
  // The result can be ignored: the write adds to a counter, several wakes merge into one readable
  // event, and a counter too full to add to is already readable.
  [[maybe_unused]] ssize_t n = ::write(eventfd_, &one, sizeof one);
}

void ConnectionRun::enqueue(Command command) {
  bool was_empty;
  {
    std::lock_guard lock(mu_);
    // Only the step from empty to filled needs a wake. The I/O thread takes both queues in one
    // locked swap, so whatever is added behind the first item goes with it.
    was_empty = inbox_.empty() && datagram_inbox_.empty();
    inbox_.push_back(std::move(command));
  }
  if (was_empty) wake();
}

void ConnectionRun::send_control(SharedBytes record) { enqueue(std::move(record)); }

void ConnectionRun::send_datagram(SharedBytes datagram) {
  bool was_empty;
  {
    std::lock_guard lock(mu_);
    was_empty = inbox_.empty() && datagram_inbox_.empty();
    datagram_inbox_.push_back(std::move(datagram));
    // The session keeps at most DATAGRAM_SEND_BUFFER bytes; a thread that
    // falls behind must not make the inbox grow without bound either.
    while (datagram_inbox_.size() > 4096) datagram_inbox_.pop_front();
  }
  if (was_empty) wake();
}

void ConnectionRun::send_video(VideoFrameOut frame) { enqueue(std::move(frame)); }

void ConnectionRun::shutdown() {
  // Set before the wake, so that the loop sees the flag when it comes round.
  stop_.store(true);
  wake();
}

void ConnectionRun::supersede() {
  {
    // Once this returns, no post() of this run is in progress or to come.
    std::lock_guard lock(post_mu_);
    superseded_.store(true);
  }
  stop_.store(true);
  wake();
}

void ConnectionRun::post(TransportEvent event) {
  // The check and the write are one step: a run superseded in between would
  // post after the newer connect's Status 1 and speak for the new connection.
  std::lock_guard lock(post_mu_);
  // Relaxed is enough, since the flag is set under the same mutex.
  if (superseded_.load(std::memory_order_relaxed)) return;  // a newer connection owns the engine's view
  // Runs with post_mu_ held, so a sink that blocks here also holds up supersede().
  events_->write(std::move(event));
}

// Clears up after every way out of serve_connection and posts the last status, so the early
// returns there need no cleanup of their own.
void ConnectionRun::run_connection() {
  auto result = serve_connection();
  session_.reset();
  // The eventfd is left out because other threads may still call wake(); the destructor closes it.
  for (int* fd : {&socket_, &epoll_, &timerfd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  rtt_us_.store(0);
  established_.store(false, std::memory_order_release);
  if (superseded_) {
    log().info("connection closed: replaced by a new connection");
  } else if (result) {
    log().info("connection closed");
    post({TransportEvent::Status{STATUS_CLOSED}});
  } else {
    log().error("connection error: {}, {}", result.error().message, to_text(config_));
    failure_ = std::move(result.error());
    post({TransportEvent::Status{STATUS_FAILED}});
  }
  // Stored last and with release order: a thread that reads true with acquire order also sees
  // failure_ and the cleared descriptors.
  ended_.store(true, std::memory_order_release);
}

// Success means a stop request or a clean close by the peer; anything else is an error for
// run_connection to report.
base::Result<void, Error> ConnectionRun::serve_connection() {
  auto resolved = resolve(config_.host, config_.port);
  if (!resolved) return base::Err{std::move(resolved.error())};
  Session::Addresses addrs = *resolved;
  // The system resolver blocks and does not notice the stop flag, so a stop during the lookup
  // takes effect here.
  if (stop_) return base::ok;

  const int family = addrs.remote.sa.sa_family;
  socket_ = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return error(ErrorKind::Socket, fmt::format("endpoint: {}", std::strerror(errno)));
  // Every dial has its own UDP socket on any local port.
  if (family == AF_INET6) {
    addrs.local.in6.sin6_family = AF_INET6;
    addrs.local.in6.sin6_addr = in6addr_any;
    addrs.local_len = sizeof(sockaddr_in6);
  } else {
    addrs.local.in.sin_family = AF_INET;
    addrs.local.in.sin_addr.s_addr = htonl(INADDR_ANY);
    addrs.local_len = sizeof(sockaddr_in);
  }
  const std::string bind_text = family == AF_INET6 ? "[::]:0" : "0.0.0.0:0";
  if (bind(socket_, &addrs.local.sa, addrs.local_len) != 0) {
    return error(ErrorKind::Socket, fmt::format("endpoint: {}", std::strerror(errno)));
  }
  // Connecting a UDP socket sends nothing. It fixes the peer, so the kernel drops datagrams from
  // other addresses, reports a refused port as an error, and lets send work without an address.
  if (::connect(socket_, &addrs.remote.sa, addrs.remote_len) != 0) {
    return error(ErrorKind::Socket, fmt::format("endpoint: {}", std::strerror(errno)));
  }
  socklen_t local_len = sizeof(addrs.local);
  // By now the kernel has chosen the real source address and port, which replace the wildcard
  // address in the session's path.
  if (getsockname(socket_, &addrs.local.sa, &local_len) != 0) {
    return error(ErrorKind::Socket, fmt::format("endpoint: {}", std::strerror(errno)));
  }
  addrs.local_len = local_len;

  auto tls = tls_->make_session(config_);
  if (!tls) return error(ErrorKind::Tls, fmt::format("tls config: {}", tls.error().message));
  auto session = Session::client(addrs, *tls, SessionSettings{}, *this);
  if (!session) {
    // The TLS handle still belongs to this function when no session could be made from it.
    gnutls_deinit(*tls);
    return error(ErrorKind::Protocol, fmt::format("connect: {}", session.error().message));
  }
  session_ = std::move(*session);
  // Must come before the first packet is processed, because a session without a check has its
  // server certificate refused.
  ClientTls::attach(*session_, config_);

  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  timerfd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (epoll_ < 0 || timerfd_ < 0 || eventfd_ < 0) return error(ErrorKind::Socket, fmt::format("endpoint: {}", std::strerror(errno)));
  timer_ = ExpiryTimer(timerfd_);
  for (int fd : {socket_, timerfd_, eventfd_}) {
    epoll_event ev{};
    // Level-triggered: datagrams left over after the batch limit make the next epoll_wait return
    // at once.
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      return error(ErrorKind::Socket, fmt::format("endpoint: {}", std::strerror(errno)));
    }
  }

  log().debug("dialing host={} port={} addr={} bind={} alpn={}", config_.host, config_.port,
              address_text(&addrs.remote.sa), bind_text, alpn_text(config_.alpn));
  return loop();
}

// Stop, inbox and output come before the wait in each turn, so work queued before the first turn
// is handled without a wake.
base::Result<void, Error> ConnectionRun::loop() {
  for (;;) {
    if (stop_) {
      close_now();
      return base::ok;
    }
    take_inbox();
    if (auto r = progress(); !r) return r;
    // Armed after the flush, since sending packets moves the session's next deadline.
    arm_timer();

    std::array<epoll_event, 4> evs;
    int n = epoll_wait(epoll_, evs.data(), static_cast<int>(evs.size()), -1);
    if (n < 0) {
      // A signal only starts the turn again, which also looks at the stop flag.
      if (errno == EINTR) continue;
      return error(ErrorKind::Socket, fmt::format("connection lost: epoll: {}", std::strerror(errno)));
    }
    for (int i = 0; i < n; ++i) {
      int fd = evs[static_cast<std::size_t>(i)].data.fd;
      if (fd == socket_) {
        for (int batch = 0; batch < MAX_BATCHES_PER_WAKE; ++batch) {
          int got = receives_.receive(socket_);
          // A negative result carries the errno.
          if (got < 0) return fail_socket(-got);
          for (std::size_t k = 0; k < receives_.size(); ++k) {
            // The session's callbacks run inside this call, so events may be posted and ALPN
            // refused before it returns.
            int rv = session_->read_packet(receives_.datagram(k), now());
            if (rv != 0) return on_quic_error(rv);
          }
          if (static_cast<std::size_t>(got) < RecvBatch::CAPACITY) break;  // nothing more queued
        }
      } else if (fd == timerfd_) {
        timer_.fired();
      } else {
        // Reading sets the counter back to zero; otherwise epoll would report it again without
        // end.
        std::uint64_t drained;
        [[maybe_unused]] ssize_t r = ::read(fd, &drained, sizeof drained);
      }
    }
    Timestamp ts = now();
    // Compared with the clock after every wake, whichever descriptor caused it, so a deadline
    // passed while datagrams were being read is handled in the same turn.
    if (session_->expiry() <= ts) {
      if (int rv = session_->handle_expiry(ts); rv != 0) return on_quic_error(rv);
    }
    if (established() && ts >= next_rtt_sample_) sample_rtt(ts);
  }
}

// The prefix tells whether the dial never came up or a working connection broke.
base::Result<void, Error> ConnectionRun::fail(ErrorKind kind, const std::string& why) const {
  return error(kind, session_->handshake_completed() ? "connection lost: " + why : "handshake: " + why);
}

base::Result<void, Error> ConnectionRun::fail_socket(int err) const {
  return fail(socket_error_kind(err), std::strerror(err));
}

base::Result<void, Error> ConnectionRun::on_quic_error(int rv) {
  // A certificate our verifier refused explains a failed handshake better
  // than the library's code or the alert that answered it.
  const std::string& refused = session_->tls_failure();
  if (rv == NGTCP2_ERR_DRAINING) {
    Session::PeerClose pc = session_->peer_close();
    // A clean close counts as success only after the handshake; before that, the dial has failed
    // whatever the peer's code says.
    if (session_->handshake_completed() && pc.clean) return base::ok;
    if (!refused.empty()) return fail(ErrorKind::Certificate, refused);
    if (pc.kind == ErrorKind::Alpn) {
      return fail(ErrorKind::Alpn, fmt::format("server does not speak the expected protocol: it shares none of the "
                                               "offered application protocols (ALPN {}), {}",
                                               alpn_text(config_.alpn), pc.text));
    }
    return fail(pc.kind, pc.text);
  }
  // On an idle timeout the connection is already gone on both sides, so no close packet is
  // written.
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    return fail(ErrorKind::Timeout, session_->handshake_completed() ? "idle timeout" : "timed out");
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) return fail(ErrorKind::Timeout, "timed out");
  // We are the side that ends the connection in the remaining cases, so the peer is told before
  // the error is returned, even when the cause is a refused certificate.
  auto pkt = session_->error_close_packet(rv, now());
  if (!pkt.empty()) send_packet(pkt);
  if (!refused.empty()) return fail(ErrorKind::Certificate, refused);
  return fail(ErrorKind::Protocol, ngtcp2_strerror(rv));
}

// Swapping the queues out keeps the lock short; senders do not wait while the items are handled.
void ConnectionRun::take_inbox() {
  std::deque<Command> inbox;
  std::deque<SharedBytes> datagrams;
  {
    std::lock_guard lock(mu_);
    inbox.swap(inbox_);
    datagrams.swap(datagram_inbox_);
  }
  const bool up = established();
  for (Command& c : inbox) {
    if (auto* record = std::get_if<SharedBytes>(&c)) {
      // Control records are kept until the connection is up, whereas video frames and datagrams
      // that arrive before then are discarded in this function.
      controls_.push_back(std::move(*record));
    } else if (auto* frame = std::get_if<VideoFrameOut>(&c)) {
      if (up) route_video_frames(std::move(*frame));  // media never waits for a connection
    }
  }
  if (up) {
    for (SharedBytes& d : datagrams) session_->queue_datagram(std::move(d));
  }
}

void ConnectionRun::route_video_frames(VideoFrameOut frame) {
  auto key = std::make_pair(frame.track_key, frame.layer);
  // The first frame of a track and layer creates its sender; later frames find the same one, so
  // each combination keeps its own queue.
  auto it = pairs_.try_emplace(key, frame.track_key, frame.layer).first;
  it->second.push(std::move(frame.record), frame.keyframe);
}

// Sends each control record on a stream of its own, one at a time. QUIC gives no order between
// streams, so the next one is opened only when the previous one has nothing left to write.
base::Result<void, Error> ConnectionRun::write_controls(bool& wrote) {
  for (;;) {
    if (control_stream_) {
      if (auto e = session_->write_error(*control_stream_)) return error(ErrorKind::Stream, "write: " + *e);
      if (session_->write_pending(*control_stream_)) return base::ok;
      session_->release(*control_stream_);
      control_stream_.reset();
    }
    if (controls_.empty()) return base::ok;
    // Opened before a record is taken from the queue: if the peer's limit blocks the stream, the
    // record stays in front for a later turn.
    Session::Opened opened = session_->open_uni();
    if (opened.outcome == Session::OpenOutcome::Blocked) return base::ok;  // the peer's stream limit
    if (opened.outcome == Session::OpenOutcome::Failed) return error(ErrorKind::Stream, "open_uni: " + opened.error);
    SharedBytes record = std::move(controls_.front());
    controls_.pop_front();
    if (auto w = session_->write(opened.id, SharedBytes(framing::encode_control_stream(record.span()))); !w) {
      return error(ErrorKind::Stream, "write: " + w.error().message);
    }
    if (auto f = session_->finish(opened.id); !f) return error(ErrorKind::Stream, "write: " + f.error().message);
    control_stream_ = opened.id;
    // Tells progress() that there is new data to flush.
    wrote = true;
  }
}

// Returns the session's error only. Socket errors go into send_failed_ and send_errno_, which the
// caller must check as well.
int ConnectionRun::flush_session() {
  // The packets of one flush leave together, in one sendmmsg per batch.
  auto note = [this](int err) {
    // Only the first error is kept, as the later ones are likely to follow from it.
    if (err != 0 && !send_failed_) {
      send_failed_ = true;
      send_errno_ = err;
    }
  };
  int rv = session_->flush(
      [&](const ngtcp2_path&, std::span<const std::uint8_t> packet) {
        sends_.add(socket_, nullptr, 0, packet);
        note(sends_.take_error());
        // Returning false after a send error stops the session from producing more packets.
        return !send_failed_;
      },
      now());
  // Sends the packets still waiting in a batch that was not full.
  note(sends_.send(socket_));
  return rv;
}

base::Result<void, Error> ConnectionRun::progress() {
  // Set by a callback during packet reading and acted on here, before any stream is written.
  if (alpn_refused_) return refuse_alpn();
  // A flush can empty a stream and make room for the next one, so writing and flushing repeat
  // until a round starts nothing new. The cap returns control to the loop, which also has to read.
  for (int round = 0; round < 16; ++round) {
    bool wrote = false;
    if (established()) {
      if (auto r = write_controls(wrote); !r) return r;
      for (auto& [key, pair] : pairs_) {
        auto before = pair.current_stream();
        pair.pump(*this);
        // A different current stream means that the pair has opened or ended one, which calls for
        // another round.
        if (pair.current_stream() != before) wrote = true;
      }
    }
    if (int rv = flush_session(); rv != 0) return on_quic_error(rv);
    // Looked at after the session's own error, which therefore takes precedence.
    if (send_failed_) return fail_socket(send_errno_);
    if (!wrote) break;
  }
  return base::ok;
}

// Sends one packet outside the batches; here it carries the closing packets. The socket is
// connected, so no address is given.
void ConnectionRun::send_packet(std::span<const std::uint8_t> packet) {
  ssize_t n = ::send(socket_, packet.data(), packet.size(), 0);
  if (n >= 0) return;
  // A full socket buffer loses the packet like the network would; QUIC
  // retransmits what mattered.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR) return;
  send_failed_ = true;
  send_errno_ = errno;
}

// Order matters: a connection that has sent its close can send no more stream data, so the video
// senders finish and flush first.
void ConnectionRun::close_now() {
  if (!session_) return;
  if (established()) {
    // Each pair writes what is queued for it and finishes its stream; what
    // fits the congestion window leaves before the close.
    for (auto& [key, pair] : pairs_) {
      pair.stop();
      pair.pump(*this);
    }
    (void)flush_session();
  }
  auto pkt = session_->close_packet(0, now());
  if (!pkt.empty()) send_packet(pkt);
}

void ConnectionRun::arm_timer() {
  // Until the connection is established no sample is due, and UINT64_MAX leaves the session's
  // deadline to decide. Afterwards the earlier one wins: a deadline 900 ms away and a sample 200
  // ms away arm the timer for 200 ms.
  Timestamp due = std::min(session_->expiry(), established() ? next_rtt_sample_ : UINT64_MAX);
  timer_.arm(due);
}

void ConnectionRun::sample_rtt(Timestamp ts) {
  // The division turns nanoseconds into microseconds: 25,000,000 becomes 25,000.
  rtt_us_.store(static_cast<std::uint64_t>(session_->smoothed_rtt().count() / 1000), std::memory_order_relaxed);
  // Counted from the actual sample and not from when it was due, so a late turn is not followed by
  // a burst of samples.
  next_rtt_sample_ = ts + RTT_SAMPLE_PERIOD;
}

// ---- session events ---------------------------------------------------------

base::Result<void, Error> ConnectionRun::refuse_alpn() {
  // The close carries the alert a server sends for the same refusal
  // (no_application_protocol), so the server learns why.
  ngtcp2_connection_close_error ccerr;
  // QUIC carries a TLS alert as error 0x100 plus the alert number, so alert 120 goes out as 0x178.
  ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, TLS_ALERT_NO_APPLICATION_PROTOCOL, nullptr, 0);
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(session_->conn(), &ps.path, nullptr, buf.data(), buf.size(),
                                                      &ccerr, now());
  // If no close packet can be built, the refusal is still returned.
  if (n > 0) send_packet({buf.data(), static_cast<std::size_t>(n)});
  return error(ErrorKind::Alpn, "handshake: " + *alpn_refused_);
}

void ConnectionRun::on_handshake_completed() {
  // QUIC requires an application protocol (RFC 9001 §8.1): a server that
  // selected none is refused before the connection counts as established.
  auto* tls = static_cast<gnutls_session_t>(ngtcp2_conn_get_tls_native_handle(session_->conn()));
  if (auto refused = alpn_refusal(tls, config_.alpn)) {
    // Only noted here: ngtcp2 must not be asked to write packets from within its own callback, so
    // progress() sends the close.
    alpn_refused_ = std::move(*refused);
    return;
  }
  log().info("handshake OK addr={}", address_text(session_->path().remote.addr));
  // Stored before the event is posted, so a listener that reacts to the status already finds the
  // connection established.
  established_.store(true, std::memory_order_release);
  next_rtt_sample_ = 0;  // the first sample is taken at once
  post({TransportEvent::Status{STATUS_ESTABLISHED}});
}

void ConnectionRun::on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) {
  // Stream data arrives in arbitrary pieces, so the handler runs once for each completed frame and
  // not once per call. Any kind other than video is posted as control.
  bool keep = inbound_.on_data(id, data, fin, [this](std::uint8_t kind, std::vector<std::uint8_t> frame) {
    if (kind == framing::KIND_VIDEO) {
      post({TransportEvent::Media{SharedBytes(std::move(frame))}});
    } else {
      post({TransportEvent::Control{std::move(frame)}});
    }
  });
  // The reader has given up on this stream, so the peer is asked to stop sending on it.
  if (!keep) session_->stop_sending(id, 0);
}

void ConnectionRun::on_stream_closed(std::int64_t id) { inbound_.on_closed(id); }

// A reset stream's partial frame is worthless; QUIC may keep the stream
// itself until the connection ends, the reader must not.
void ConnectionRun::on_stream_reset(std::int64_t id, std::uint64_t) { inbound_.on_closed(id); }

void ConnectionRun::on_datagram(std::span<const std::uint8_t> data) {
  // Copied because the bytes belong to the received packet and are valid only during the callback.
  post({TransportEvent::Media{SharedBytes::copy_of(data)}});
}

void ConnectionRun::on_datagram_refused(std::size_t, const DatagramRefusal& refusal) {
  // Refusals are logged by burst: a warning at the start and a summary with the count at the end.
  // One that neither starts nor ends a burst writes no line, which keeps a long run of drops from
  // flooding the log.
  RefusalBurst::Step step = refusals_.refused(refusal, now());
  if (step.ended) log_refusal_summary(*step.ended);
  if (step.starts) log().warn("media datagram send failed (dropped): {}", refusal.text);
}

void ConnectionRun::on_datagram_sent() {
  // A datagram that gets through closes the current burst, if there is one.
  if (auto ended = refusals_.end()) log_refusal_summary(*ended);
}

void ConnectionRun::log_refusal_summary(const RefusalBurst::Summary& burst) {
  log().warn("media datagram send failed (dropped): {} ({} datagrams in the burst)", burst.text, burst.count);
}

}  // namespace vorla_framework::transport::quic
