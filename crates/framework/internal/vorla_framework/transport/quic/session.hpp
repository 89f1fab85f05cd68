#pragma once
// One QUIC connection over ngtcp2, shared by the client transport and the
// local test service: outbound unidirectional streams with their retained
// send buffers, inbound stream data, the datagram send buffer, packet writing
// and timers. It owns no socket and no thread: its owner reads packets into
// it, asks it to flush packets out through a PacketWriter and drives its
// expiry timer. Every method must be called on the owner's one I/O thread
// (ngtcp2 is not thread-safe).
//
// Internal tier: used by vorla_framework::transport and tools/test-service
// only; it exposes ngtcp2 and GnuTLS, which stay out of the public headers.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/transport/error.hpp"
#include "vorla_framework/transport/quic/datagram_queue.hpp"
#include "vorla_framework/transport/quic/session_settings.hpp"
#include "vorla_framework/transport/shared_bytes.hpp"

namespace vorla_framework::transport::quic {

using Timestamp = std::uint64_t;  // nanoseconds of the monotonic clock
Timestamp now();

// The datagram send buffer: 1 MiB; a full buffer sheds its oldest datagrams.
inline constexpr std::size_t DATAGRAM_SEND_BUFFER = 1'048'576;
// Unacknowledged stream bytes a connection holds before writes wait.
inline constexpr std::uint64_t SEND_WINDOW = 10'000'000;

// Why QUIC refused a queued datagram. A burst of refusals is one kind (and,
// for a write error, one code); `text` describes this datagram and may carry
// figures, such as the path's current limit, that change within a burst.
struct DatagramRefusal {
  enum class Kind : std::uint8_t { Unsupported, ExceedsPath, ExceedsPeerLimit, WriteError };
  Kind kind = Kind::Unsupported;
  int code = 0;  // the QUIC library's error for WriteError
  std::string text;

  bool same_cause(const DatagramRefusal& other) const { return kind == other.kind && code == other.code; }
};

// What the session reports to its owner, on the I/O thread, from inside
// read_packet, handle_expiry and flush. The owner must not call back into the
// session's stream operations from on_stream_data; it may queue work and do it
// after the call returns.
class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  virtual void on_handshake_completed() {}
  // Data of a stream the peer opened, in order, possibly empty with fin.
  virtual void on_stream_data(std::int64_t /*id*/, std::span<const std::uint8_t> /*data*/, bool /*fin*/) {}
  // The peer reset a stream it opened.
  virtual void on_stream_reset(std::int64_t /*id*/, std::uint64_t /*app_error*/) {}
  // The peer asked us to stop sending on a stream we opened (STOP_SENDING);
  // reported once QUIC has answered it with a reset and closed the stream.
  virtual void on_stream_stop_sending(std::int64_t /*id*/, std::uint64_t /*app_error*/) {}
  // A stream, either direction, is closed and forgotten by QUIC.
  virtual void on_stream_closed(std::int64_t /*id*/) {}
  virtual void on_datagram(std::span<const std::uint8_t> /*data*/) {}
  // More local unidirectional streams may be opened, or a blocked stream may
  // take more data. (The owner's next flush retries in any case.)
  virtual void on_send_credit() {}
  // A queued datagram was refused by QUIC and dropped.
  virtual void on_datagram_refused(std::size_t /*size*/, const DatagramRefusal& /*refusal*/) {}
  virtual void on_datagram_sent() {}
  // A connection id was issued or retired (servers route packets by them).
  virtual void on_new_cid(const ngtcp2_cid& /*cid*/) {}
  virtual void on_retired_cid(const ngtcp2_cid& /*cid*/) {}
};

// Writes one UDP packet to the session's path; false stops the flush.
using PacketWriter = std::function<bool(const ngtcp2_path& path, std::span<const std::uint8_t> packet)>;

class Session {
 public:
  struct Addresses {
    ngtcp2_sockaddr_union local{};
    ngtcp2_socklen local_len = 0;
    ngtcp2_sockaddr_union remote{};
    ngtcp2_socklen remote_len = 0;
  };

  // A client connection. `tls` must be a GnuTLS client session configured
  // for QUIC; the session takes ownership of it and points its user pointer
  // at the ngtcp2 connection reference. Failures are of kind Protocol.
  static base::Result<std::unique_ptr<Session>, Error> client(const Addresses& addrs, gnutls_session_t tls,
                                                              const SessionSettings& settings,
                                                              SessionEvents& events);
  // A server connection for a client's first Initial packet `hd`.
  static base::Result<std::unique_ptr<Session>, Error> server(const Addresses& addrs, const ngtcp2_pkt_hd& hd,
                                                              gnutls_session_t tls, const SessionSettings& settings,
                                                              SessionEvents& events);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session that a GnuTLS session belongs to (for certificate verifiers).
  static Session* from_tls(gnutls_session_t tls);

  // Feeds one received packet. Returns 0 or an ngtcp2 error code; a fatal code
  // ends the connection (see failure()).
  int read_packet(std::span<const std::uint8_t> packet, Timestamp ts);
  // Runs the connection's timers once they are due. 0 or an ngtcp2 error code.
  int handle_expiry(Timestamp ts);
  // When the next timer is due (UINT64_MAX: none).
  Timestamp expiry() const;
  // Writes every packet that can be sent now. Returns 0 or an ngtcp2 error code.
  int flush(const PacketWriter& writer, Timestamp ts);
  // Writes one CONNECTION_CLOSE packet: application code `app_error` once the
  // handshake has completed, a transport error before. Empty when none can be
  // written (already closing or draining).
  std::vector<std::uint8_t> close_packet(std::uint64_t app_error, Timestamp ts);
  // A close packet for a failure returned by read_packet/handle_expiry/flush.
  std::vector<std::uint8_t> error_close_packet(int liberr, Timestamp ts);

  // Outbound unidirectional streams.
  enum class OpenOutcome { Opened, Blocked, Failed };
  struct Opened {
    OpenOutcome outcome = OpenOutcome::Failed;
    std::int64_t id = -1;
    std::string error;
  };
  Opened open_uni();
  // Queues bytes at the end of the stream. They are handed to QUIC by flush
  // and kept until acknowledged. Fails (kind Stream) on a stream that is
  // finished, reset or broken.
  base::Result<void, Error> write(std::int64_t id, SharedBytes bytes);
  // Ends the stream after its queued bytes.
  base::Result<void, Error> finish(std::int64_t id);
  // Abandons the stream's send side with an application error code.
  void reset(std::int64_t id, std::uint64_t app_error);
  // Whether a write on the stream is still waiting: it has unsent bytes and
  // either the peer's flow control blocks it or the connection already holds
  // more than SEND_WINDOW unacknowledged bytes. A writer that waits for this
  // to turn false before its next write sees back-pressure the way a buffered
  // stream write would. Streams are sent oldest first (lowest id), so the
  // records of successive streams go out in the order they were written.
  bool write_pending(std::int64_t id) const;
  // Why writing to the stream can no longer succeed, if it cannot.
  std::optional<std::string> write_error(std::int64_t id) const;
  // The writer is done with the stream: it lives on inside the session until
  // QUIC has delivered or abandoned it.
  void release(std::int64_t id);
  // Asks the peer to stop sending on a stream it opened (STOP_SENDING).
  void stop_sending(std::int64_t id, std::uint64_t app_error);
  // Streams the session keeps its own state for: the streams it opened, until
  // QUIC has delivered or abandoned them and their writer released them.
  // Streams the peer opened cost the session nothing of its own (whether
  // their credit went back is marked in QUIC's stream state), so a
  // connection that carries a stream per record stays near zero however long
  // it lasts. (QUIC itself, ngtcp2 0.12, keeps each ended peer stream until
  // the connection ends.)
  std::size_t stream_entries() const { return out_.size(); }

  // Queues one datagram; a full send buffer drops the oldest ones.
  void queue_datagram(SharedBytes datagram);

  bool handshake_completed() const;
  // Smoothed round-trip time.
  std::chrono::nanoseconds smoothed_rtt() const;
  // Set by a certificate verifier to explain a refused handshake.
  void set_tls_failure(std::string text) { tls_failure_ = std::move(text); }
  const std::string& tls_failure() const { return tls_failure_; }
  // A description of how the peer closed the connection, whether that was a
  // clean close (no error), and the kind of failure it stands for otherwise.
  struct PeerClose {
    bool clean = false;
    std::string text;
    ErrorKind kind = ErrorKind::Closed;
  };
  PeerClose peer_close() const;

  const ngtcp2_path& path() const { return path_.path; }
  // Checks the server certificate during the handshake (clients): 0 accepts,
  // anything else refuses. Called by the credentials' verify function.
  std::function<int(gnutls_session_t)> verify_peer;
  ngtcp2_conn* conn() { return conn_; }

 private:
  struct OutStream {
    std::deque<SharedBytes> chunks;  // not yet acknowledged, oldest first
    std::uint64_t chunks_start = 0;  // stream offset of chunks.front()
    std::uint64_t queued = 0;        // total bytes queued
    std::uint64_t sent = 0;          // bytes handed to QUIC
    std::uint64_t acked = 0;         // bytes acknowledged (or abandoned)
    bool fin = false;                // finish() called
    bool fin_sent = false;
    bool blocked = false;            // flow control: wait for credit
    bool closed = false;             // QUIC closed the stream
    bool released = false;           // the writer is done with it
    bool reset_by_us = false;
    std::optional<std::string> error;
  };

  Session(SessionEvents& events, gnutls_session_t tls);
  static base::Result<std::unique_ptr<Session>, Error> create(bool is_server, const Addresses& addrs,
                                                              const ngtcp2_pkt_hd* hd, gnutls_session_t tls,
                                                              const SessionSettings& settings,
                                                              SessionEvents& events);
  void forget_if_done(std::int64_t id);
  void abandon_unacked(OutStream& s);
  // `stream_user` is the stream's QUIC user data, as the callback got it.
  void credit_remote_uni(std::int64_t id, void* stream_user);
  OutStream* next_sendable();
  // Nothing when the datagram may be written, otherwise why not.
  std::optional<DatagramRefusal> datagram_refusal(std::size_t size);
  void apply_deferred();

  // ngtcp2 callbacks.
  static int cb_handshake_completed(ngtcp2_conn*, void* user);
  static int cb_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t offset,
                                 const std::uint8_t* data, std::size_t len, void* user, void* stream_user);
  static int cb_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len,
                                  void* user, void* stream_user);
  static int cb_stream_open(ngtcp2_conn*, std::int64_t id, void* user);
  static int cb_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t app_error,
                             void* user, void* stream_user);
  static int cb_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t final_size, std::uint64_t app_error,
                             void* user, void* stream_user);
  static int cb_extend_max_streams(ngtcp2_conn*, std::uint64_t max_streams, void* user);
  static int cb_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t max_data, void* user,
                                       void* stream_user);
  static int cb_recv_datagram(ngtcp2_conn*, std::uint32_t flags, const std::uint8_t* data, std::size_t len,
                              void* user);
  static void cb_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx* ctx);
  static int cb_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* user);
  static int cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user);
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);

  SessionEvents& events_;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_conn* conn_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  ngtcp2_path_storage path_{};
  std::map<std::int64_t, OutStream> out_;
  std::int64_t sending_id_ = -1;  // the stream next_sendable() picked
  DatagramQueue dgrams_{DATAGRAM_SEND_BUFFER};
  std::uint64_t unacked_ = 0;  // queued stream bytes not yet acknowledged or abandoned
  std::vector<std::pair<std::int64_t, std::uint64_t>> deferred_stop_sending_;
  std::size_t pending_credit_ = 0;             // credited but not yet extended
  std::string tls_failure_;
};

}  // namespace vorla_framework::transport::quic
