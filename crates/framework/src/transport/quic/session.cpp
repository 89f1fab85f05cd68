#include "vorla_framework/transport/quic/session.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <array>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "base/check.hpp"

namespace vorla_framework::transport::quic {

namespace {

constexpr std::size_t CID_LEN = 18;
constexpr std::size_t MAX_PACKET = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;  // 1452
// A flush writes at most this many packets before it lets the owner read
// again, so a large backlog cannot starve acknowledgements.
constexpr int MAX_PACKETS_PER_FLUSH = 64;
// Ended peer streams whose credit is returned together.
constexpr std::size_t CREDIT_BATCH = 16;
// Short header (1), packet number (up to 4), AEAD tag (16), DATAGRAM frame
// type (1) and length (up to 4): what a datagram costs besides its payload
// and the destination connection id. A datagram within the limit this leaves
// always fits an otherwise empty packet, so the queue's head never waits for
// a packet that cannot come.
constexpr std::size_t DATAGRAM_OVERHEAD = 1 + 4 + 16 + 1 + 4;
// The address set as the user data of a peer stream whose credit went back.
char credited_mark = 0;
// The TLS alert a server sends when it shares none of the offered
// application protocols (RFC 7301).
constexpr std::uint64_t TLS_ALERT_NO_APPLICATION_PROTOCOL = 120;

void random_bytes(std::uint8_t* dest, std::size_t len) {
  const int rv = gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
  // GnuTLS's generator failing is not recoverable: connection ids and
  // tokens would be predictable.
  QUON_CHECK(rv == 0, "quic: random generator failed");
}

Session* self(void* user) { return static_cast<Session*>(user); }

// One CONNECTION_CLOSE packet carrying `ccerr`; empty when none can be written.
std::vector<std::uint8_t> write_close(ngtcp2_conn* conn, ngtcp2_path& path,
                                      const ngtcp2_connection_close_error& ccerr, Timestamp ts) {
  std::vector<std::uint8_t> buf(MAX_PACKET);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &path, &pi, buf.data(), buf.size(), &ccerr, ts);
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

base::Err<Error> stream_error(std::string text) { return base::Err{Error{ErrorKind::Stream, std::move(text)}}; }

}  // namespace

Timestamp now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Timestamp>(ts.tv_sec) * NGTCP2_SECONDS + static_cast<Timestamp>(ts.tv_nsec);
}

Session::Session(SessionEvents& events, gnutls_session_t tls) : events_(events), tls_(tls) {}

Session::~Session() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

Session* Session::from_tls(gnutls_session_t tls) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(tls));
  return ref ? static_cast<Session*>(ref->user_data) : nullptr;
}

ngtcp2_conn* Session::get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Session*>(ref->user_data)->conn_; }

base::Result<std::unique_ptr<Session>, Error> Session::client(const Addresses& addrs, gnutls_session_t tls,
                                                            const SessionSettings& settings,
                                                            SessionEvents& events) {
  return create(false, addrs, nullptr, tls, settings, events);
}

base::Result<std::unique_ptr<Session>, Error> Session::server(const Addresses& addrs, const ngtcp2_pkt_hd& hd,
                                                            gnutls_session_t tls, const SessionSettings& settings,
                                                            SessionEvents& events) {
  return create(true, addrs, &hd, tls, settings, events);
}

base::Result<std::unique_ptr<Session>, Error> Session::create(bool is_server, const Addresses& addrs,
                                                            const ngtcp2_pkt_hd* hd, gnutls_session_t tls,
                                                            const SessionSettings& settings,
                                                            SessionEvents& events) {
  std::unique_ptr<Session> s(new Session(events, tls));
  s->conn_ref_.get_conn = &Session::get_conn;
  s->conn_ref_.user_data = s.get();
  gnutls_session_set_ptr(tls, &s->conn_ref_);

  ngtcp2_path_storage_init(&s->path_, &addrs.local.sa, addrs.local_len, &addrs.remote.sa, addrs.remote_len,
                           nullptr);

  ngtcp2_callbacks cb{};
  if (is_server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = &Session::cb_rand;
  cb.get_new_connection_id = &Session::cb_new_cid;
  cb.remove_connection_id = &Session::cb_remove_cid;
  cb.handshake_completed = &Session::cb_handshake_completed;
  cb.recv_stream_data = &Session::cb_recv_stream_data;
  cb.acked_stream_data_offset = &Session::cb_acked_stream_data;
  cb.stream_open = &Session::cb_stream_open;
  cb.stream_close = &Session::cb_stream_close;
  cb.stream_reset = &Session::cb_stream_reset;
  cb.extend_max_local_streams_uni = &Session::cb_extend_max_streams;
  cb.extend_max_stream_data = &Session::cb_extend_max_stream_data;
  cb.recv_datagram = &Session::cb_recv_datagram;

  ngtcp2_settings st;
  ngtcp2_settings_default(&st);
  st.initial_ts = now();
  st.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  st.initial_rtt = 333 * NGTCP2_MILLISECONDS;
  st.max_tx_udp_payload_size = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;  // path MTU discovery up to 1452

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_bidi = settings.max_streams_bidi;
  params.initial_max_streams_uni = settings.max_streams_uni;
  params.initial_max_stream_data_bidi_local = settings.stream_window;
  params.initial_max_stream_data_bidi_remote = settings.stream_window;
  params.initial_max_stream_data_uni = settings.stream_window;
  params.initial_max_data = settings.connection_window;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(settings.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  params.max_datagram_frame_size = settings.max_datagram_frame_size;

  ngtcp2_cid scid;
  scid.datalen = CID_LEN;
  random_bytes(scid.data, CID_LEN);

  int rv;
  if (is_server) {
    params.original_dcid = hd->dcid;
    params.stateless_reset_token_present = 1;
    random_bytes(params.stateless_reset_token, sizeof(params.stateless_reset_token));
    rv = ngtcp2_conn_server_new(&s->conn_, &hd->scid, &scid, &s->path_.path, hd->version, &cb, &st, &params,
                                nullptr, s.get());
  } else {
    ngtcp2_cid dcid;
    dcid.datalen = CID_LEN;
    random_bytes(dcid.data, CID_LEN);
    rv = ngtcp2_conn_client_new(&s->conn_, &dcid, &scid, &s->path_.path, NGTCP2_PROTO_VER_V1, &cb, &st, &params,
                                nullptr, s.get());
  }
  if (rv != 0) {
    s->tls_ = nullptr;  // the caller keeps the TLS session when we fail
    gnutls_session_set_ptr(tls, nullptr);
    return base::Err{Error{ErrorKind::Protocol, ngtcp2_strerror(rv)}};
  }
  ngtcp2_conn_set_tls_native_handle(s->conn_, tls);
  if (settings.keep_alive.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(
        s->conn_, static_cast<ngtcp2_duration>(settings.keep_alive.count()) * NGTCP2_MILLISECONDS);
  }
  if (is_server) s->events_.on_new_cid(scid);
  return s;
}

// ---- packets and timers ---------------------------------------------------

int Session::read_packet(std::span<const std::uint8_t> packet, Timestamp ts) {
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path_.path, &pi, packet.data(), packet.size(), ts);
  apply_deferred();
  // A stream blocked by flow control is retried after every packet: the
  // credit may have come as MAX_STREAM_DATA (which clears it at once) or as
  // connection-wide MAX_DATA (which names no stream).
  for (auto& [id, s] : out_) s.blocked = false;
  return rv;
}

int Session::handle_expiry(Timestamp ts) {
  int rv = ngtcp2_conn_handle_expiry(conn_, ts);
  apply_deferred();
  return rv;
}

Timestamp Session::expiry() const { return ngtcp2_conn_get_expiry(conn_); }

void Session::apply_deferred() {
  for (auto [id, code] : deferred_stop_sending_) ngtcp2_conn_shutdown_stream_read(conn_, id, code);
  deferred_stop_sending_.clear();
}

std::optional<DatagramRefusal> Session::datagram_refusal(std::size_t size) {
  using Kind = DatagramRefusal::Kind;
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
  if (!remote || remote->max_datagram_frame_size == 0) {
    return DatagramRefusal{Kind::Unsupported, 0, "peer does not support datagrams"};
  }
  std::size_t path_max = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  std::size_t dcid = ngtcp2_conn_get_dcid(conn_)->datalen;
  std::size_t limit = path_max > DATAGRAM_OVERHEAD + dcid ? path_max - DATAGRAM_OVERHEAD - dcid : 0;
  if (size > limit) {
    return DatagramRefusal{Kind::ExceedsPath, 0,
                           fmt::format("datagram of {} bytes exceeds the {} bytes the path allows", size, limit)};
  }
  if (size + 1 + 4 > remote->max_datagram_frame_size) {
    return DatagramRefusal{Kind::ExceedsPeerLimit, 0,
                           fmt::format("datagram of {} bytes exceeds the peer's limit of {} bytes", size,
                                       remote->max_datagram_frame_size)};
  }
  return std::nullopt;
}

Session::OutStream* Session::next_sendable() {
  // Oldest stream first: stream ids grow with opening order, so control
  // records leave in the order they were queued and pack into shared packets.
  for (auto& [id, s] : out_) {
    if (s.closed || s.error || s.blocked) continue;
    if (s.sent < s.queued || (s.fin && !s.fin_sent)) {
      sending_id_ = id;
      return &s;
    }
  }
  return nullptr;
}

int Session::flush(const PacketWriter& writer, Timestamp ts) {
  std::array<std::uint8_t, MAX_PACKET> buf;
  ngtcp2_pkt_info pi{};
  for (int packets = 0; packets < MAX_PACKETS_PER_FLUSH; ++packets) {
    ngtcp2_ssize nwrite = 0;
    bool head_datagram_tried = false;
    for (;;) {
      // Datagrams first: they carry audio and are worthless when late.
      if (!dgrams_.empty() && handshake_completed() && !head_datagram_tried) {
        const SharedBytes& d = dgrams_.front();
        if (auto refusal = datagram_refusal(d.size())) {
          std::size_t size = d.size();
          dgrams_.pop();
          events_.on_datagram_refused(size, *refusal);
          continue;
        }
        ngtcp2_vec vec{const_cast<std::uint8_t*>(d.data()), d.size()};
        int accepted = 0;
        nwrite = ngtcp2_conn_writev_datagram(conn_, &path_.path, &pi, buf.data(), buf.size(), &accepted,
                                             NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &vec, 1, ts);
        if (accepted) {
          dgrams_.pop();
          events_.on_datagram_sent();
        }
        if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
        if (nwrite == NGTCP2_ERR_INVALID_STATE || nwrite == NGTCP2_ERR_INVALID_ARGUMENT) {
          std::size_t size = d.size();
          dgrams_.pop();
          int code = static_cast<int>(nwrite);
          events_.on_datagram_refused(size, DatagramRefusal{DatagramRefusal::Kind::WriteError, code,
                                                            ngtcp2_strerror(code)});
          continue;
        }
        if (nwrite < 0) return static_cast<int>(nwrite);
        head_datagram_tried = true;
        break;
      }

      OutStream* s = handshake_completed() ? next_sendable() : nullptr;
      if (s) {
        std::int64_t id = sending_id_;
        std::array<ngtcp2_vec, 16> vecs;
        std::size_t nvec = 0;
        std::uint64_t pos = s->chunks_start;
        std::uint64_t offered = 0;
        for (const SharedBytes& c : s->chunks) {
          std::uint64_t end = pos + c.size();
          if (end > s->sent) {
            std::uint64_t skip = s->sent > pos ? s->sent - pos : 0;
            vecs[nvec++] = {const_cast<std::uint8_t*>(c.data()) + skip, static_cast<std::size_t>(c.size() - skip)};
            offered += c.size() - skip;
            if (nvec == vecs.size()) break;
          }
          pos = end;
        }
        bool all = s->sent + offered == s->queued;  // every unsent byte is offered
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (s->fin && all) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        ngtcp2_ssize ndatalen = -1;
        nwrite = ngtcp2_conn_writev_stream(conn_, &path_.path, &pi, buf.data(), buf.size(), &ndatalen, flags, id,
                                           vecs.data(), nvec, ts);
        if (ndatalen >= 0) {
          s->sent += static_cast<std::uint64_t>(ndatalen);
          if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->queued) s->fin_sent = true;
        }
        if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
        if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          s->blocked = true;
          continue;
        }
        if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
          s->error = ngtcp2_strerror(static_cast<int>(nwrite));
          continue;
        }
        if (nwrite < 0) return static_cast<int>(nwrite);
        break;
      }

      nwrite = ngtcp2_conn_write_pkt(conn_, &path_.path, &pi, buf.data(), buf.size(), ts);
      if (nwrite < 0) return static_cast<int>(nwrite);
      break;
    }
    if (nwrite == 0) break;  // nothing more, or congestion-limited
    if (!writer(path_.path, {buf.data(), static_cast<std::size_t>(nwrite)})) break;
  }
  // Pacing spaces the packets of a backlog. Its next send time is part of
  // the expiry, so setting it after a flush that left nothing behind would
  // only wake the owner a few microseconds later for nothing; the bytes
  // written still count towards the next backlog's spacing.
  if ((!dgrams_.empty() && handshake_completed()) || (handshake_completed() && next_sendable())) {
    ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  }
  return 0;
}

std::vector<std::uint8_t> Session::close_packet(std::uint64_t app_error, Timestamp ts) {
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return {};
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  if (handshake_completed()) {
    ngtcp2_connection_close_error_set_application_error(&ccerr, app_error, nullptr, 0);
  } else if (app_error != 0) {
    // Before the handshake an application code cannot be sent; the close
    // must still read as an error (APPLICATION_ERROR), never as NO_ERROR.
    ngtcp2_connection_close_error_set_transport_error(&ccerr, NGTCP2_APPLICATION_ERROR, nullptr, 0);
  }
  return write_close(conn_, path_.path, ccerr, ts);
}

std::vector<std::uint8_t> Session::error_close_packet(int liberr, Timestamp ts) {
  if (liberr == NGTCP2_ERR_DRAINING || liberr == NGTCP2_ERR_IDLE_CLOSE || liberr == NGTCP2_ERR_CLOSING) return {};
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return {};
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
  if (liberr == NGTCP2_ERR_CRYPTO && alert != 0) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
  }
  return write_close(conn_, path_.path, ccerr, ts);
}

// ---- streams --------------------------------------------------------------

Session::Opened Session::open_uni() {
  std::int64_t id = -1;
  int rv = ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return {OpenOutcome::Blocked, -1, {}};
  if (rv != 0) return {OpenOutcome::Failed, -1, ngtcp2_strerror(rv)};
  out_[id];
  return {OpenOutcome::Opened, id, {}};
}

base::Result<void, Error> Session::write(std::int64_t id, SharedBytes bytes) {
  auto it = out_.find(id);
  if (it == out_.end()) return stream_error(std::string("stream not found"));
  OutStream& s = it->second;
  if (s.error) return stream_error(*s.error);
  if (s.closed) return stream_error(std::string("stream closed"));
  if (s.fin) return stream_error(std::string("stream already finished"));
  if (bytes.empty()) return base::ok;
  s.queued += bytes.size();
  unacked_ += bytes.size();
  s.chunks.push_back(std::move(bytes));
  return base::ok;
}

base::Result<void, Error> Session::finish(std::int64_t id) {
  auto it = out_.find(id);
  if (it == out_.end()) return stream_error(std::string("stream not found"));
  OutStream& s = it->second;
  if (s.error) return stream_error(*s.error);
  if (s.closed) return stream_error(std::string("stream closed"));
  s.fin = true;
  return base::ok;
}

void Session::reset(std::int64_t id, std::uint64_t app_error) {
  auto it = out_.find(id);
  if (it == out_.end()) return;
  OutStream& s = it->second;
  if (!s.closed) ngtcp2_conn_shutdown_stream_write(conn_, id, app_error);
  s.reset_by_us = true;
  if (!s.error) s.error = fmt::format("stream reset with code {}", app_error);
  s.chunks.clear();
  abandon_unacked(s);
}

void Session::abandon_unacked(OutStream& s) {
  unacked_ -= s.queued - s.acked;
  s.acked = s.queued;
}

bool Session::write_pending(std::int64_t id) const {
  auto it = out_.find(id);
  if (it == out_.end()) return false;
  const OutStream& s = it->second;
  if (s.error || s.closed) return false;
  bool unsent = s.sent < s.queued || (s.fin && !s.fin_sent);
  return unsent && (s.blocked || unacked_ > SEND_WINDOW);
}

std::optional<std::string> Session::write_error(std::int64_t id) const {
  auto it = out_.find(id);
  if (it == out_.end()) return std::string("stream not found");
  const OutStream& s = it->second;
  if (s.error) return s.error;
  if (s.closed && (s.sent < s.queued || (s.fin && !s.fin_sent))) return std::string("stream closed");
  return std::nullopt;
}

void Session::release(std::int64_t id) {
  auto it = out_.find(id);
  if (it == out_.end()) return;
  it->second.released = true;
  forget_if_done(id);
}

void Session::forget_if_done(std::int64_t id) {
  auto it = out_.find(id);
  if (it != out_.end() && it->second.released && it->second.closed) out_.erase(it);
}

void Session::credit_remote_uni(std::int64_t id, void* stream_user) {
  if (ngtcp2_conn_is_local_stream(conn_, id) || ngtcp2_is_bidi_stream(id)) return;
  // The peer gets one more stream for each of its streams that has ended.
  // ngtcp2 0.12 never closes a remote unidirectional stream (its close
  // condition waits for an acknowledged FIN or reset that a receive-only
  // stream never sends), so the credit is given when the stream's end (FIN
  // or reset) arrives, and at close on libraries that do close it.
  // Each stream is credited once; the mark lives in QUIC's own stream state
  // (its user data), so the session keeps nothing per peer stream: a stream
  // may end twice (finished, then reset) and QUIC's state of an ended stream
  // outlives any set of ours.
  if (stream_user == &credited_mark) return;
  // (A reset that comes before any data finds no stream state to mark; QUIC
  // then keeps none, and nothing more of that stream can arrive.)
  ngtcp2_conn_set_stream_user_data(conn_, id, &credited_mark);
  // Credit goes back in batches: each MAX_STREAMS frame is a packet the
  // peer must wake for, and the peer keeps most of its 100 streams meanwhile.
  if (++pending_credit_ >= CREDIT_BATCH) {
    ngtcp2_conn_extend_max_streams_uni(conn_, pending_credit_);
    pending_credit_ = 0;
  }
}

void Session::stop_sending(std::int64_t id, std::uint64_t app_error) {
  deferred_stop_sending_.emplace_back(id, app_error);
}

// ---- datagrams ------------------------------------------------------------

void Session::queue_datagram(SharedBytes datagram) { dgrams_.push(std::move(datagram)); }

bool Session::handshake_completed() const { return ngtcp2_conn_get_handshake_completed(conn_) != 0; }

std::chrono::nanoseconds Session::smoothed_rtt() const {
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  return std::chrono::nanoseconds(stat.smoothed_rtt);
}

Session::PeerClose Session::peer_close() const {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
  std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reason ? ccerr.reasonlen : 0);
  switch (ccerr.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
      if (ccerr.error_code == 0) return {true, "closed by peer", ErrorKind::Closed};
      return {false, fmt::format("closed by peer with application error {}", ccerr.error_code), ErrorKind::Closed};
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
      return {false, "idle timeout", ErrorKind::Timeout};
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
      return {false, "version negotiation failed", ErrorKind::Protocol};
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT:
    default:
      if (ccerr.error_code == NGTCP2_NO_ERROR) return {true, "closed by peer", ErrorKind::Closed};
      if ((ccerr.error_code & ~0xffull) == NGTCP2_CRYPTO_ERROR) {
        const std::uint64_t alert = ccerr.error_code & 0xff;
        return {false, fmt::format("closed by peer with tls alert {}", alert),
                alert == TLS_ALERT_NO_APPLICATION_PROTOCOL ? ErrorKind::Alpn : ErrorKind::Tls};
      }
      return {false, fmt::format("closed by peer with transport error {:#x}", ccerr.error_code),
              ErrorKind::Protocol};
  }
}

// ---- callbacks ------------------------------------------------------------

int Session::cb_handshake_completed(ngtcp2_conn*, void* user) {
  self(user)->events_.on_handshake_completed();
  return 0;
}

int Session::cb_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                 const std::uint8_t* data, std::size_t len, void* user, void* stream_user) {
  const bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
  self(user)->events_.on_stream_data(id, {data, len}, fin);
  if (fin) self(user)->credit_remote_uni(id, stream_user);
  // The data is consumed at once (the reader buffers it under its own caps),
  // so the flow-control credit goes back to the peer immediately.
  ngtcp2_conn_extend_max_stream_offset(conn, id, len);
  ngtcp2_conn_extend_max_offset(conn, len);
  return 0;
}

int Session::cb_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len,
                                  void* user, void*) {
  auto& out = self(user)->out_;
  auto it = out.find(id);
  if (it == out.end()) return 0;
  OutStream& s = it->second;
  std::uint64_t acked = offset + len;
  if (acked > s.acked && acked <= s.queued) {
    self(user)->unacked_ -= acked - s.acked;
    s.acked = acked;
  }
  while (!s.chunks.empty() && s.chunks_start + s.chunks.front().size() <= acked) {
    s.chunks_start += s.chunks.front().size();
    s.chunks.pop_front();
  }
  return 0;
}

int Session::cb_stream_open(ngtcp2_conn*, std::int64_t, void*) { return 0; }

int Session::cb_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t app_error,
                             void* user, void* stream_user) {
  Session* s = self(user);
  auto it = s->out_.find(id);
  if (it != s->out_.end()) {
    OutStream& st = it->second;
    if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) && !st.reset_by_us) {
      // QUIC resets a stream the peer asked us to stop sending on.
      if (!st.error) st.error = fmt::format("stream stopped by peer with code {}", app_error);
      s->events_.on_stream_stop_sending(id, app_error);
    }
    it->second.closed = true;
    it->second.chunks.clear();
    s->abandon_unacked(it->second);
    s->forget_if_done(id);
  } else {
    s->credit_remote_uni(id, stream_user);
  }
  s->events_.on_stream_closed(id);
  return 0;
}

int Session::cb_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t app_error, void* user,
                             void* stream_user) {
  self(user)->events_.on_stream_reset(id, app_error);
  self(user)->credit_remote_uni(id, stream_user);
  return 0;
}

int Session::cb_extend_max_streams(ngtcp2_conn*, std::uint64_t, void* user) {
  self(user)->events_.on_send_credit();
  return 0;
}

int Session::cb_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user, void*) {
  Session* s = self(user);
  auto it = s->out_.find(id);
  if (it != s->out_.end()) it->second.blocked = false;
  s->events_.on_send_credit();
  return 0;
}

int Session::cb_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* user) {
  self(user)->events_.on_datagram({data, len});
  return 0;
}

void Session::cb_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

int Session::cb_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* user) {
  cid->datalen = cidlen;
  random_bytes(cid->data, cidlen);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  self(user)->events_.on_new_cid(*cid);
  return 0;
}

int Session::cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
  self(user)->events_.on_retired_cid(*cid);
  return 0;
}

}  // namespace vorla_framework::transport::quic
