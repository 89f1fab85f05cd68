#include "quon_test_service/quic_server.hpp"
#include "quon_test_service/media_registry.hpp"

#include "quon_test_service/energy_registry.hpp"
#include "quon_test_service/server_registry.hpp"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "vorla_framework/transport/framing.hpp"
#include "vorla_framework/transport/quic/inbound.hpp"
#include "vorla_framework/transport/quic/session.hpp"
#include "vorla_framework/transport/quic/tls.hpp"
#include "vorla_framework/transport/quic/udp_io.hpp"

namespace quon_test_service {

// Each file keeps its own log(): an inline function of the namespace would
// be one function for the whole library, logging under one target.
namespace {
QUON_LOG_TARGET("quon_test_service")
}  // namespace

namespace quic = vorla_framework::transport::quic;
namespace framing = vorla_framework::transport::framing;
using quic::Session;
using quic::Timestamp;
using vorla_framework::transport::SharedBytes;

namespace {
constexpr std::size_t SERVER_CID_LEN = 18;  // the length of the connection ids the sessions issue
// Receive batches read per wake before the loop sends again (256 datagrams),
// so a flood cannot hold back every connection's acknowledgements.
constexpr int MAX_BATCHES_PER_WAKE = 16;
// A client's first datagram is at least this long (RFC 9000 §14.1); shorter
// ones get no Version Negotiation answer, so the answer can never be larger
// than what provoked it.
constexpr std::size_t MIN_INITIAL_DATAGRAM = 1200;

base::Err<Error> error(ErrorKind kind, std::string text) { return base::Err{Error{kind, std::move(text)}}; }

std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}
}  // namespace

class QuicServer::Impl {
 public:
  struct Conn final : quic::SessionEvents {
    Conn(Impl& s, std::uint64_t n) : server(s), number(n) {}
    Impl& server;
    std::uint64_t number;
    std::unique_ptr<Session> session;
    quic::InboundStreams inbound;
    std::vector<std::string> cids;
    bool established = false;
    struct Pending {
      std::vector<std::uint8_t> bytes;
      bool fin = true;
    };
    std::deque<Pending> pending;
    std::size_t pending_bytes = 0;
    bool echo_dropping = false;       // in a run of echoes refused by a full queue
    bool call_overflow = false;       // its call records passed call_queue_bytes: to be closed
    std::int64_t last_written = -1;   // the newest stream handed to the session
    // Relayed video: the open group-of-pictures stream of each track.
    std::map<std::uint64_t, std::int64_t> gop_streams;

    void on_handshake_completed() override {
      established = true;
      server.half_open.erase(number);
      server.record(number, [](ConnectionRecord& r) { r.established = true; });
    }
    void echo(std::vector<std::uint8_t> frame) {
      std::vector<std::uint8_t> bytes = framing::encode_control_stream(frame);
      // An empty queue takes any record, so one of the largest legal size
      // is echoed even when it alone passes the cap.
      if (pending_bytes > 0 && pending_bytes + bytes.size() > server.options.echo_queue_bytes) {
        ++server.owner.echoes_dropped_;
        if (!echo_dropping) {
          log().warn("connection {}: echo queue full ({} bytes waiting), records are not echoed", number,
                     pending_bytes);
          echo_dropping = true;
        }
        return;
      }
      echo_dropping = false;
      pending_bytes += bytes.size();
      pending.push_back({std::move(bytes), true});
    }
    // A call record for this client: never dropped (see call_queue_bytes).
    void queue_call_record(const std::vector<std::uint8_t>& record) {
      if (call_overflow) return;
      std::vector<std::uint8_t> bytes = framing::encode_control_stream(record);
      if (pending_bytes + bytes.size() > server.options.call_queue_bytes) {
        log().warn("connection {}: {} bytes of call records wait for the client; disconnecting it", number,
                   pending_bytes);
        call_overflow = true;
        return;
      }
      pending_bytes += bytes.size();
      pending.push_back({std::move(bytes), true});
    }
    void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) override {
      server.owner.bytes_received_ += data.size();
      if (server.options.record) {
        server.record(number, [&](ConnectionRecord& r) {
          StreamRecord& s = r.streams[id];
          s.bytes.insert(s.bytes.end(), data.begin(), data.end());
          s.fin = s.fin || fin;
        });
      }
      bool keep = inbound.on_data(id, data, fin, [&](std::uint8_t kind, std::vector<std::uint8_t> frame) {
        if (server.options.echo_control && kind != framing::KIND_VIDEO) echo(frame);
        if (server.registry && kind != framing::KIND_VIDEO) {
          server.deliver(server.router->on_record(number, frame));
        }
        if (server.relay && kind == framing::KIND_VIDEO) server.relay_video(number, frame);
        if (server.options.record) {
          server.record(number, [&](ConnectionRecord& r) { r.frames.push_back({id, kind, std::move(frame)}); });
        }
        ++server.owner.frames_received_;  // last: a reader of the count sees the frame's echo decided
      });
      if (!keep) session->stop_sending(id, 0);
    }
    void on_stream_reset(std::int64_t id, std::uint64_t code) override {
      inbound.on_closed(id);
      if (!server.options.record) return;  // per-stream state would grow with every stream
      server.record(number, [&](ConnectionRecord& r) { r.streams[id].reset_code = code; });
    }
    void on_stream_stop_sending(std::int64_t id, std::uint64_t code) override {
      if (!server.options.record) return;
      server.record(number, [&](ConnectionRecord& r) { r.stop_sending[id] = code; });
    }
    void on_stream_closed(std::int64_t id) override { inbound.on_closed(id); }
    void on_datagram(std::span<const std::uint8_t> data) override {
      ++server.owner.datagrams_received_;
      server.owner.bytes_received_ += data.size();
      if (server.options.echo_datagrams) session->queue_datagram(SharedBytes::copy_of(data));
      if (server.relay) server.relay_datagram(number, data);
      if (server.options.record) {
        server.record(number, [&](ConnectionRecord& r) { r.datagrams.emplace_back(data.begin(), data.end()); });
      }
    }
    void on_datagram_refused(std::size_t size, const quic::DatagramRefusal& refusal) override {
      log().debug("connection {}: datagram of {} bytes refused: {}", number, size, refusal.text);
    }
    void on_new_cid(const ngtcp2_cid& cid) override {
      std::string key = cid_key(cid.data, cid.datalen);
      server.by_cid[key] = this;
      cids.push_back(std::move(key));
    }
    void on_retired_cid(const ngtcp2_cid& cid) override { server.by_cid.erase(cid_key(cid.data, cid.datalen)); }
  };

  Impl(QuicServer& o, const ServerOptions& opts) : owner(o), options(opts) {
    if (options.serve_calls) registry = std::make_unique<CallRegistry>(options.calls);
    if (options.serve_calls) {
      accounts = std::make_unique<AccountRegistry>(options.accounts);
      social = std::make_unique<SocialRegistry>(*accounts);
      servers = std::make_unique<ServerRegistry>(*accounts);
      registry->set_voice_access([s = servers.get()](std::uint64_t conn, std::span<const std::uint8_t> r,
                                                     std::uint64_t server, std::uint64_t channel) {
        return s->voice_access(conn, r, server, channel);
      });
      conversations = std::make_unique<ConversationRegistry>(*accounts);
      router = std::make_unique<ServiceRouter>(*registry, *accounts, *social, *conversations, servers.get());
      energy = std::make_unique<EnergyRegistry>(*accounts, *conversations, options.energy);
      router->add_energy(*energy);
    }
    if (options.serve_calls && options.relay.enabled) relay = std::make_unique<MediaRelay>(options.relay);
  }

  // An audio record: a datagram to every subscriber of its track.
  void relay_datagram(std::uint64_t from, std::span<const std::uint8_t> data) {
    for (std::uint64_t to : relay->recipients(*registry, from, read_media_header(data))) {
      if (relay->lose_datagram()) continue;
      if (Conn* c = find(to)) c->session->queue_datagram(SharedBytes::copy_of(data));
    }
  }

  // A video frame: a key frame resets the subscriber's stream of the
  // previous group of pictures (code 1) and opens a new one; a delta frame follows
  // on the open stream, or is dropped when there is none (it could not be
  // decoded) or the stream is backed up (video is perishable).
  void relay_video(std::uint64_t from, std::span<const std::uint8_t> record) {
    const std::optional<MediaHeader> header = read_media_header(record);
    for (std::uint64_t to : relay->recipients(*registry, from, header)) {
      Conn* c = find(to);
      if (!c || !c->session->handshake_completed()) continue;
      auto open = c->gop_streams.find(header->track_id);
      if (header->key) {
        if (open != c->gop_streams.end()) {
          // The new key frame makes the rest of the old group useless, as
          // the sender's own streams treat it.
          c->session->reset(open->second, 1);
          c->session->release(open->second);
          c->gop_streams.erase(open);
        }
        Session::Opened o = c->session->open_uni();
        if (o.outcome != Session::OpenOutcome::Opened) continue;
        std::vector<std::uint8_t> bytes{framing::KIND_VIDEO};
        const auto frame = framing::encode_frame(record);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        (void)c->session->write(o.id, SharedBytes(std::move(bytes)));
        c->gop_streams[header->track_id] = o.id;
      } else if (open != c->gop_streams.end() && relay->lose_video_frame()) {
        // The rest of this group is lost with the frame.
        c->session->reset(open->second, 1);
        c->session->release(open->second);
        c->gop_streams.erase(open);
      } else if (open != c->gop_streams.end() && !c->session->write_pending(open->second)) {
        (void)c->session->write(open->second, SharedBytes(framing::encode_frame(record)));
      }
    }
  }

  void deliver(const std::vector<Outgoing>& records) {
    for (const Outgoing& o : records) {
      if (Conn* c = find(o.conn)) c->queue_call_record(o.record);
    }
    owner.open_calls_.store(registry->call_count());
  }

  ~Impl() {
    stop.store(true);
    wake();
    thread.join();
    for (int fd : {sock, epoll, eventfd_, timerfd}) {
      if (fd >= 0) close(fd);
    }
    if (cred) gnutls_certificate_free_credentials(cred);
  }

  base::Result<void, Error> open() {
    if (int rv = gnutls_global_init(); rv != 0) return error(ErrorKind::Tls, fmt::format("tls: {}", gnutls_strerror(rv)));
    if (int rv = gnutls_certificate_allocate_credentials(&cred); rv != 0) {
      cred = nullptr;
      return error(ErrorKind::Tls, fmt::format("tls: {}", gnutls_strerror(rv)));
    }
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(options.certificate.cert_pem.data())),
                        static_cast<unsigned>(options.certificate.cert_pem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(options.certificate.key_pem.data())),
                       static_cast<unsigned>(options.certificate.key_pem.size())};
    if (int rv = gnutls_certificate_set_x509_key_mem(cred, &cert, &key, GNUTLS_X509_FMT_PEM); rv < 0) {
      return error(ErrorKind::Certificate, fmt::format("certificate: {}", gnutls_strerror(rv)));
    }
    for (const std::string& p : options.alpn) {
      alpn.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(p.data())), static_cast<unsigned>(p.size())});
    }

    Session::Addresses a;
    if (inet_pton(AF_INET6, options.host.c_str(), &a.local.in6.sin6_addr) == 1) {
      a.local.in6.sin6_family = AF_INET6;
      a.local.in6.sin6_port = htons(options.port);
      a.local_len = sizeof(sockaddr_in6);
    } else if (inet_pton(AF_INET, options.host.c_str(), &a.local.in.sin_addr) == 1) {
      a.local.in.sin_family = AF_INET;
      a.local.in.sin_port = htons(options.port);
      a.local_len = sizeof(sockaddr_in);
    } else {
      return error(ErrorKind::Address, fmt::format("listen address {} is not an IP literal", options.host));
    }
    sock = socket(a.local.sa.sa_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return error(ErrorKind::Socket, fmt::format("socket: {}", std::strerror(errno)));
    int bufsize = 4 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize);
    if (bind(sock, &a.local.sa, a.local_len) != 0) {
      return error(ErrorKind::Socket, fmt::format("bind {}:{}: {}", options.host, options.port, std::strerror(errno)));
    }
    socklen_t len = sizeof(a.local);
    getsockname(sock, &a.local.sa, &len);
    a.local_len = len;
    local = a;
    owner.port_ = ntohs(a.local.sa.sa_family == AF_INET6 ? a.local.in6.sin6_port : a.local.in.sin_port);
    if (auto r = open_media(); !r) return r;

    epoll = epoll_create1(EPOLL_CLOEXEC);
    eventfd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    expiry_timer = quic::ExpiryTimer(timerfd);
    if (epoll < 0 || eventfd_ < 0 || timerfd < 0) {
      return error(ErrorKind::Socket, fmt::format("epoll: {}", std::strerror(errno)));
    }
    for (int fd : {sock, eventfd_, timerfd}) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    auto t = base::NamedThread::spawn("server-io", [this] {
      try {
        run();
      } catch (const std::exception& e) {
        log().error("server i/o thread stopped by an exception: {}", e.what());
      } catch (...) {
        log().error("server i/o thread stopped by an unknown exception");
      }
    });
    if (!t) return error(ErrorKind::Socket, "no server i/o thread: " + t.error());
    thread = std::move(*t);
    return base::ok;
  }

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(eventfd_, &one, sizeof one);
  }

  void post(std::function<void(Impl&)> fn) {
    {
      std::lock_guard lock(work_mu);
      work.push_back(std::move(fn));
    }
    wake();
  }

  template <class F>
  void record(std::uint64_t number, F&& f) {
    {
      std::lock_guard lock(owner.state_mu_);
      f(owner.state_.connections[number]);
    }
    owner.state_cv_.notify_all();
  }

  Conn* find(std::uint64_t number) {
    auto it = conns.find(number);
    return it == conns.end() ? nullptr : it->second.get();
  }

  void send_to(const ngtcp2_path& path, std::span<const std::uint8_t> pkt) {
    ::sendto(sock, pkt.data(), pkt.size(), 0, path.remote.addr, path.remote.addrlen);
  }

  void remove(Conn* c, const std::string& reason, bool silently = false) {
    if (!silently && c->session) {
      auto pkt = c->session->close_packet(0, quic::now());
      if (!pkt.empty()) send_to(c->session->path(), pkt);
    }
    for (const std::string& k : c->cids) by_cid.erase(k);
    const std::uint64_t number = c->number;
    half_open.erase(number);
    if (options.record || c->established) {
      record(number, [&](ConnectionRecord& r) {
        r.closed = true;
        r.close_reason = reason;
      });
      if (!options.record) keep_closed_record(number);
    } else {
      // Anyone can send Initials: in a long-running service a connection
      // that never got through its handshake leaves nothing behind.
      std::lock_guard lock(owner.state_mu_);
      owner.state_.connections.erase(number);
    }
    log().debug("connection {} closed: {}", number, reason);
    conns.erase(number);
    owner.live_connections_.store(conns.size());
    if (router) deliver(router->on_disconnect(number));
  }

  // Without recording the service runs for long: the records of closed
  // connections are kept for the newest CLOSED_RECORDS_KEPT only.
  void keep_closed_record(std::uint64_t number) {
    closed_records.push_back(number);
    if (closed_records.size() <= CLOSED_RECORDS_KEPT) return;
    std::lock_guard lock(owner.state_mu_);
    owner.state_.connections.erase(closed_records.front());
    closed_records.pop_front();
  }

  // Whether a new connection may be tried: at the limit, only when a
  // connection still in its handshake can make room for it.
  bool has_room() {
    if (conns.size() >= options.max_connections && half_open.empty()) {
      if (!refusing) log().warn("{} connections established: new clients are ignored", conns.size());
      refusing = true;
      return false;
    }
    refusing = false;
    return true;
  }

  // Answers a client's first packet of a version other than 1 with the
  // versions the service speaks. `vc` is the packet's long header.
  void negotiate_version(const ngtcp2_version_cid& vc, std::size_t datagram_len, const sockaddr_storage& from,
                         socklen_t from_len) {
    if (datagram_len < MIN_INITIAL_DATAGRAM) return;
    std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> out;
    const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    std::uint8_t unused_random = 0;
    if (gnutls_rnd(GNUTLS_RND_NONCE, &unused_random, 1) != 0) return;
    ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(out.data(), out.size(), unused_random, vc.scid, vc.scidlen,
                                                          vc.dcid, vc.dcidlen, versions, std::size(versions));
    if (n <= 0) return;
    ::sendto(sock, out.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
  }

  void fail(Conn* c, int rv) {
    if (rv == NGTCP2_ERR_DRAINING) {
      remove(c, c->session->peer_close().text, true);
      return;
    }
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      remove(c, "idle timeout", true);
      return;
    }
    auto pkt = c->session->error_close_packet(rv, quic::now());
    if (!pkt.empty()) send_to(c->session->path(), pkt);
    remove(c, ngtcp2_strerror(rv), true);
  }

  void accept(std::span<const std::uint8_t> pkt, const sockaddr_storage& from, socklen_t from_len) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, pkt.data(), pkt.size()) != 0) return;
    if (!has_room()) return;
    gnutls_session_t tls = nullptr;
    if (gnutls_init(&tls, GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0) return;
    if (gnutls_priority_set_direct(tls, quic::QUIC_TLS_PRIORITY, nullptr) != 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(tls) != 0 ||
        gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, cred) != 0 ||
        (!alpn.empty() &&
         gnutls_alpn_set_protocols(tls, alpn.data(), static_cast<unsigned>(alpn.size()), GNUTLS_ALPN_MANDATORY) != 0)) {
      gnutls_deinit(tls);
      return;
    }
    Session::Addresses a = local;
    std::memcpy(&a.remote, &from, from_len);
    a.remote_len = from_len;
    std::uint64_t number = next_number++;
    auto conn = std::make_unique<Conn>(*this, number);
    auto session = Session::server(a, hd, tls, options.settings, *conn);
    if (!session) {
      gnutls_deinit(tls);
      log().warn("new connection refused: {}", session.error().message);
      return;
    }
    conn->session = std::move(*session);
    std::string key = cid_key(hd.dcid.data, hd.dcid.datalen);
    by_cid[key] = conn.get();
    conn->cids.push_back(key);
    Conn* c = conn.get();
    conns.emplace(number, std::move(conn));
    half_open.insert(number);
    owner.live_connections_.store(conns.size());
    record(number, [](ConnectionRecord&) {});
    if (int rv = c->session->read_packet(pkt, quic::now()); rv != 0) {
      fail(c, rv);
      // A first packet that opens no connection (often a late packet of a
      // connection that has just ended, its ids forgotten) leaves no record
      // and gives its number back, so the numbers of real clients do not
      // depend on such strays.
      {
        std::lock_guard lock(owner.state_mu_);
        owner.state_.connections.erase(number);
      }
      if (next_number == number + 1) next_number = number;
      return;
    }
    // Only a connection whose first packet was sound makes room, so garbage
    // cannot push real clients out: the oldest one still in its handshake goes.
    if (conns.size() > options.max_connections) {
      remove(find(*half_open.begin()), "connection limit: evicted before its handshake completed", true);
    }
  }

  void on_packet(std::span<const std::uint8_t> pkt, const sockaddr_storage& from, socklen_t from_len) {
    // A zero-length UDP datagram is legal on the wire but no QUIC packet, and
    // ngtcp2's header decoder requires at least one byte.
    if (pkt.empty()) return;
    ngtcp2_version_cid vc;
    const int decoded = ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), SERVER_CID_LEN);
    if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION) {
      negotiate_version(vc, pkt.size(), from, from_len);
      return;
    }
    if (decoded != 0) return;
    auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
    if (it == by_cid.end()) {
      // ngtcp2 would also take a draft version or version 2 for a new
      // connection; the sessions speak version 1 only (a version 0 long
      // header is itself a Version Negotiation packet, a client never sends one).
      if (vc.version != 0 && vc.version != NGTCP2_PROTO_VER_V1) {
        negotiate_version(vc, pkt.size(), from, from_len);
        return;
      }
      accept(pkt, from, from_len);
      return;
    }
    Conn* c = it->second;
    if (int read = c->session->read_packet(pkt, quic::now()); read != 0) fail(c, read);
  }

  void service(Conn* c) {
    while (!c->pending.empty() && c->session->handshake_completed()) {
      // The session's send window is full: what waits stays in the queue,
      // where the echo cap bounds it.
      if (c->last_written >= 0 && c->session->write_pending(c->last_written)) break;
      Session::Opened o = c->session->open_uni();
      if (o.outcome == Session::OpenOutcome::Blocked) break;
      Conn::Pending p = std::move(c->pending.front());
      c->pending.pop_front();
      c->pending_bytes -= p.bytes.size();
      if (o.outcome == Session::OpenOutcome::Failed) continue;
      (void)c->session->write(o.id, SharedBytes(std::move(p.bytes)));
      if (p.fin) (void)c->session->finish(o.id);
      c->session->release(o.id);
      c->last_written = o.id;
    }
  }

  void flush_all() {
    std::vector<Conn*> overflowed;
    for (auto& [n, c] : conns) {
      if (c->call_overflow) overflowed.push_back(c.get());
    }
    for (Conn* c : overflowed) remove(c, "call records not taken by the client");
    std::vector<std::pair<Conn*, int>> failed;
    for (auto& [n, c] : conns) {
      service(c.get());
      Conn* conn = c.get();
      int rv = conn->session->flush(
          [&](const ngtcp2_path& path, std::span<const std::uint8_t> pkt) {
            sends.add(sock, path.remote.addr, path.remote.addrlen, pkt);
            return true;
          },
          quic::now());
      if (rv != 0) failed.emplace_back(conn, rv);
    }
    // Every connection's packets leave together, in one sendmmsg per batch;
    // a send that fails loses packets the way the network does.
    (void)sends.send(sock);
    (void)sends.take_error();
    for (auto [c, rv] : failed) fail(c, rv);
  }

  void arm_timer() {
    Timestamp due = UINT64_MAX;
    for (auto& [n, c] : conns) due = std::min(due, c->session->expiry());
    expiry_timer.arm(due);
  }

  void run() {
    while (!stop.load()) {
      std::deque<std::function<void(Impl&)>> jobs;
      {
        std::lock_guard lock(work_mu);
        jobs.swap(work);
      }
      for (auto& job : jobs) job(*this);
      flush_all();
      arm_timer();

      std::array<epoll_event, 4> evs;
      int n = epoll_wait(epoll, evs.data(), static_cast<int>(evs.size()), -1);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        int fd = evs[static_cast<std::size_t>(i)].data.fd;
        if (fd == timerfd) {
          expiry_timer.fired();
          continue;
        }
        if (fd != sock) {
          std::uint64_t v;
          [[maybe_unused]] ssize_t r = ::read(fd, &v, sizeof v);
          continue;
        }
        for (int batch = 0; batch < MAX_BATCHES_PER_WAKE; ++batch) {
          int got = receives.receive(sock);
          for (std::size_t k = 0; k < receives.size(); ++k) {
            on_packet(receives.datagram(k), receives.from(k), receives.from_len(k));
          }
          if (got < static_cast<int>(quic::RecvBatch::CAPACITY)) break;  // drained, or an error
        }
      }
      Timestamp ts = quic::now();
      std::vector<std::pair<Conn*, int>> expired;
      for (auto& [num, c] : conns) {
        if (c->session->expiry() <= ts) {
          if (int rv = c->session->handle_expiry(ts); rv != 0) expired.emplace_back(c.get(), rv);
        }
      }
      for (auto [c, rv] : expired) fail(c, rv);
    }
    while (!conns.empty()) remove(conns.begin()->second.get(), "server stopped");
  }

  QuicServer& owner;
  const ServerOptions& options;
  gnutls_certificate_credentials_t cred = nullptr;
  std::vector<gnutls_datum_t> alpn;
  Session::Addresses local;
  int sock = -1, epoll = -1, eventfd_ = -1, timerfd = -1;
  quic::ExpiryTimer expiry_timer;
  quic::SendBatch sends;
  quic::RecvBatch receives;
  base::NamedThread thread;
  std::atomic<bool> stop{false};
  std::mutex work_mu;
  std::deque<std::function<void(Impl&)>> work;
  std::map<std::string, Conn*> by_cid;
  std::map<std::uint64_t, std::unique_ptr<Conn>> conns;
  std::set<std::uint64_t> half_open;         // live connections still in their handshake, oldest first
  std::deque<std::uint64_t> closed_records;  // closed connections whose record is kept, oldest first
  bool refusing = false;                     // in a run of clients ignored at the connection limit
  std::uint64_t next_number = 1;
  std::unique_ptr<CallRegistry> registry;  // with serve_calls
  std::unique_ptr<AccountRegistry> accounts;  // with serve_calls
  std::unique_ptr<SocialRegistry> social;     // with serve_calls
  std::unique_ptr<ServerRegistry> servers;    // with serve_calls
  std::unique_ptr<ConversationRegistry> conversations;  // with serve_calls
  std::unique_ptr<ServiceRouter> router;      // with serve_calls: in front of the three
  std::unique_ptr<EnergyRegistry> energy;     // with serve_calls
  std::unique_ptr<MediaRelay> relay;      // with serve_calls
  std::unique_ptr<MediaHttpServer> media_http;  // with serve_media
  std::unique_ptr<MediaRegistry> media;         // with serve_media

  // Before the I/O thread starts: the router gains the media module.
  base::Result<void, Error> open_media() {
    if (!options.serve_calls || !options.serve_media) return base::ok;
    auto store = std::make_shared<MediaStore>();
    if (!options.gif_dir.empty() && !store->load_gifs(options.gif_dir)) {
      return error(ErrorKind::File, fmt::format("gif catalogue {} cannot be read", options.gif_dir));
    }
    // Any free TCP port: the clients learn it from the media base. The UDP
    // port's number may be held over TCP by another program.
    auto http = MediaHttpServer::start(MediaHttpOptions{options.host, 0, options.certificate}, store);
    if (!http) return base::Err{http.error()};
    media_http = std::move(*http);
    owner.media_base_ = media_http->media_base();
    owner.media_store_ = store;
    const std::string base = owner.media_base_;
    media = std::make_unique<MediaRegistry>(*accounts, servers.get(), store, base,
                                            base.substr(0, base.size() - std::string_view("/media").size()));
    router->attach_media(*media);
    return base::ok;
  }
};

QuicServer::QuicServer(ServerOptions options) : options_(std::move(options)) {}

QuicServer::~QuicServer() { impl_.reset(); }

base::Result<std::unique_ptr<QuicServer>, Error> QuicServer::start(ServerOptions options) {
  std::unique_ptr<QuicServer> s(new QuicServer(std::move(options)));
  s->impl_ = std::make_unique<Impl>(*s, s->options_);
  if (auto r = s->impl_->open(); !r) return base::Err{r.error()};
  return s;
}

void QuicServer::post(std::function<void(Impl&)> work) { impl_->post(std::move(work)); }

bool QuicServer::wait_for(const std::function<bool(const ServerState&)>& done,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_mu_);
  return state_cv_.wait_for(lock, timeout, [&] { return done(state_); });
}

void QuicServer::inspect(const std::function<void(const ServerState&)>& read) const {
  std::lock_guard lock(state_mu_);
  read(state_);
}

void QuicServer::send_stream(std::uint64_t conn, std::vector<std::uint8_t> bytes, bool fin) {
  post([conn, b = std::move(bytes), fin](Impl& s) mutable {
    if (auto* c = s.find(conn)) {
      c->pending_bytes += b.size();
      c->pending.push_back({std::move(b), fin});
    }
  });
}

void QuicServer::send_frame(std::uint64_t conn, std::uint8_t kind, std::vector<std::uint8_t> record) {
  std::vector<std::uint8_t> bytes{kind};
  auto frame = framing::encode_frame(record);
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  send_stream(conn, std::move(bytes), true);
}

void QuicServer::send_datagram(std::uint64_t conn, std::vector<std::uint8_t> datagram) {
  post([conn, d = std::move(datagram)](Impl& s) mutable {
    if (auto* c = s.find(conn)) c->session->queue_datagram(SharedBytes(std::move(d)));
  });
}

void QuicServer::close_connection(std::uint64_t conn, std::uint64_t app_error) {
  post([conn, app_error](Impl& s) {
    Impl::Conn* c = s.find(conn);
    if (!c) return;
    auto pkt = c->session->close_packet(app_error, quic::now());
    if (!pkt.empty()) s.send_to(c->session->path(), pkt);
    s.remove(c, fmt::format("closed by the service with code {}", app_error), true);
  });
}

std::optional<PlatformInvite> QuicServer::mint_invite() {
  auto minted = std::make_shared<std::promise<std::optional<PlatformInvite>>>();
  std::future<std::optional<PlatformInvite>> got = minted->get_future();
  post([minted](Impl& s) {
    minted->set_value(s.accounts ? std::optional<PlatformInvite>(s.accounts->mint_invite()) : std::nullopt);
  });
  return got.get();
}

bool QuicServer::pin_message(std::uint64_t conversation, std::uint64_t message, std::uint64_t by) {
  auto pinned = std::make_shared<std::promise<bool>>();
  std::future<bool> got = pinned->get_future();
  post([=](Impl& s) {
    if (!s.conversations) return pinned->set_value(false);
    const auto out = s.conversations->pin(conversation, message, by);
    s.deliver(out);
    pinned->set_value(!out.empty());
  });
  return got.get();
}

std::optional<AccountRegistry::SignedIn> QuicServer::seed_sign_in(std::uint64_t conn, std::uint64_t account) {
  auto seeded = std::make_shared<std::promise<std::optional<AccountRegistry::SignedIn>>>();
  auto got = seeded->get_future();
  post([=](Impl& s) {
    if (!s.accounts) return seeded->set_value(std::nullopt);
    seeded->set_value(account == 0 ? s.accounts->seed_account(conn) : s.accounts->seed_session(conn, account));
  });
  return got.get();
}

std::optional<std::pair<std::int64_t, std::size_t>> QuicServer::energy_of(std::uint64_t account) {
  auto read = std::make_shared<std::promise<std::optional<std::pair<std::int64_t, std::size_t>>>>();
  auto got = read->get_future();
  post([=](Impl& s) {
    if (!s.energy) return read->set_value(std::nullopt);
    read->set_value(std::pair{s.energy->balance(account), s.energy->ledger_size(account)});
  });
  return got.get();
}

void QuicServer::go_silent(std::uint64_t conn) {
  post([conn](Impl& s) {
    if (Impl::Conn* c = s.find(conn)) s.remove(c, "gone silent", true);
  });
}

}  // namespace quon_test_service
