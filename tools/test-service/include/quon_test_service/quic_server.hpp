#pragma once
// The QUIC core of the local test service: a server on one UDP socket that
// speaks the client transport's wire (unidirectional streams with a kind
// byte and length-prefixed frames, media datagrams). It accepts connections
// of QUIC version 1 (a client's Initial of any other version is answered
// with a Version Negotiation packet), up to max_connections at a time,
// records what they send, and, under the control of its owner
// (a test, a benchmark or the service's main), echoes records back, sends
// streams and datagrams, closes connections or goes silent on them. With
// serve_calls it holds calls (CallRegistry), accounts (AccountRegistry) and
// their profiles, presence and friends (SocialRegistry): every control record
// goes through the ServiceRouter to the one module of its tag, and what it
// answers goes out, each record on a stream of its own, in order; a
// connection that ends, however it ends, leaves its calls and may end its
// account's presence.
//
// All its QUIC work runs on one I/O thread. The control methods may be
// called from any thread: they queue the work for that thread and return.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "quon_test_service/account_registry.hpp"
#include "quon_test_service/call_registry.hpp"
#include "quon_test_service/media_relay.hpp"
#include "quon_test_service/media_http.hpp"
#include "quon_test_service/conversation_registry.hpp"
#include "quon_test_service/social_registry.hpp"
#include "quon_test_service/energy_registry.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/error.hpp"
#include "vorla_framework/transport/quic/session_settings.hpp"

namespace quon_test_service {

struct ServerOptions {
  std::string host = "127.0.0.1";  // a loopback address
  std::uint16_t port = 0;          // 0: any free port
  Certificate certificate;
  std::vector<std::string> alpn = {"moq-00"};  // empty: the server negotiates no application protocol
  vorla_framework::transport::quic::SessionSettings settings;
  bool echo_control = false;    // send every received control frame back on a control stream
  bool echo_datagrams = false;  // send every received datagram back
  bool record = true;           // keep received bytes for inspection (off in benchmarks)
  // Live connections at most. A new client beyond it takes the place of the
  // oldest connection still in its handshake, or is ignored when every
  // connection is established.
  std::size_t max_connections = 1024;
  // Echoed control streams a connection may have waiting for the client's
  // stream credit or for the send window, in bytes; a record that would
  // pass it is not echoed (counted in echoes_dropped(), logged once per run
  // of drops), except into an empty queue, which takes a record of any size.
  std::size_t echo_queue_bytes = 1 << 20;
  // Hold calls: answer the call requests and push what changed to the
  // members (see CallRegistry).
  bool serve_calls = false;
  CallRegistryOptions calls;
  // With serve_calls the service also holds accounts: sign-up codes,
  // invites, account creation and device sessions (see AccountRegistry).
  AccountRegistryOptions accounts;
  // Call records a connection may have waiting for the client's stream
  // credit or the send window, in bytes. A call record is never dropped: a
  // client that lets more than this pile up is disconnected (and so leaves
  // its calls).
  std::size_t call_queue_bytes = 8 << 20;
  // The media relay between the members of a call (with serve_calls).
  MediaRelayOptions relay;
  // With serve_calls: media over HTTPS on the TCP port of the QUIC port's
  // number, with the same certificate (MediaHttpServer), and the upload and
  // GIF requests (MediaRegistry). start fails when that TCP port is taken.
  bool serve_media = false;
  std::string gif_dir;  // the GIF catalogue's folder; empty: none
  // The energy ledger (with serve_calls).
  EnergyRegistryOptions energy;
};

// What one client connection did, as seen by the server.
struct StreamRecord {
  std::vector<std::uint8_t> bytes;  // everything received, kind byte included
  bool fin = false;
  std::optional<std::uint64_t> reset_code;  // the peer reset the stream
};
struct Frame {
  std::int64_t stream = -1;
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> bytes;
};
struct ConnectionRecord {
  bool established = false;
  bool closed = false;
  std::string close_reason;
  std::map<std::int64_t, StreamRecord> streams;  // streams the client opened
  std::vector<Frame> frames;                     // their frames, in arrival order
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::map<std::int64_t, std::uint64_t> stop_sending;  // our streams the client stopped, with the code
};
// With recording off, a connection that ends before its handshake completes
// leaves no record, and only the newest CLOSED_RECORDS_KEPT closed
// connections keep theirs.
struct ServerState {
  // By connection number, from 1. A datagram whose first packet opens no
  // connection takes no number.
  std::map<std::uint64_t, ConnectionRecord> connections;
};
inline constexpr std::size_t CLOSED_RECORDS_KEPT = 1024;

class QuicServer {
 public:
  // Fails with Tls or Certificate when the credentials cannot be set up,
  // Address when the host is no IP literal, Socket when the socket or its
  // event loop cannot be opened.
  static base::Result<std::unique_ptr<QuicServer>, Error> start(ServerOptions options);
  // Stops the I/O thread; open connections are closed with code 0.
  ~QuicServer();

  std::uint16_t port() const { return port_; }
  const std::string& host() const { return options_.host; }
  std::string cert_hash() const { return options_.certificate.sha256_hex(); }
  // With serve_media: "https://<host>:<port>/media" and the store behind it.
  const std::string& media_base() const { return media_base_; }
  std::shared_ptr<MediaStore> media_store() const { return media_store_; }

  // Waits until `done` holds for the recorded state, or the timeout passes.
  bool wait_for(const std::function<bool(const ServerState&)>& done, std::chrono::milliseconds timeout) const;
  // Reads the recorded state under the server's lock.
  void inspect(const std::function<void(const ServerState&)>& read) const;

  // Opens a stream to the client of connection `conn` and writes `bytes`,
  // then ends it when `fin`.
  void send_stream(std::uint64_t conn, std::vector<std::uint8_t> bytes, bool fin = true);
  // A stream of the kind byte and one frame holding `record`.
  void send_frame(std::uint64_t conn, std::uint8_t kind, std::vector<std::uint8_t> record);
  void send_datagram(std::uint64_t conn, std::vector<std::uint8_t> datagram);
  // Closes the connection with an application error code (0: clean).
  void close_connection(std::uint64_t conn, std::uint64_t app_error);
  // Forgets the connection without a word: the client hears nothing more.
  void go_silent(std::uint64_t conn);
  // A new platform invite from the accounts (serve_calls), minted on the
  // service's thread; none without accounts.
  std::optional<PlatformInvite> mint_invite();
  // Pins a message of a conversation for member `by` and tells the members
  // (ConversationRegistry::pin); false without a conversation service or
  // when the message is not the conversation's.
  bool pin_message(std::uint64_t conversation, std::uint64_t message, std::uint64_t by);
  // Tests: signs connection `conn` in without the sign-up steps, to a new
  // account (account 0) or with a further session of `account`; none
  // without accounts.
  std::optional<AccountRegistry::SignedIn> seed_sign_in(std::uint64_t conn, std::uint64_t account = 0);
  // Tests: an account's energy balance and ledger entries; none without
  // the energy ledger.
  std::optional<std::pair<std::int64_t, std::size_t>> energy_of(std::uint64_t account);

  // Totals over all connections, kept even when recording is off.
  std::uint64_t frames_received() const { return frames_received_.load(); }
  std::uint64_t datagrams_received() const { return datagrams_received_.load(); }
  std::uint64_t bytes_received() const { return bytes_received_.load(); }
  // Control records not echoed because their connection's echo queue was full.
  std::uint64_t echoes_dropped() const { return echoes_dropped_.load(); }
  // Connections alive now, in their handshake or established.
  std::size_t live_connections() const { return live_connections_.load(); }
  // Calls open now (serve_calls).
  std::size_t open_calls() const { return open_calls_.load(); }

 private:
  class Impl;
  explicit QuicServer(ServerOptions options);
  void post(std::function<void(Impl&)> work);

  ServerOptions options_;
  std::uint16_t port_ = 0;
  std::string media_base_;
  std::shared_ptr<MediaStore> media_store_;
  std::unique_ptr<Impl> impl_;
  std::atomic<std::uint64_t> frames_received_{0};
  std::atomic<std::uint64_t> datagrams_received_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::atomic<std::uint64_t> echoes_dropped_{0};
  std::atomic<std::size_t> live_connections_{0};
  std::atomic<std::size_t> open_calls_{0};
  mutable std::mutex state_mu_;
  mutable std::condition_variable state_cv_;
  ServerState state_;
  friend class Impl;
};

}  // namespace quon_test_service
