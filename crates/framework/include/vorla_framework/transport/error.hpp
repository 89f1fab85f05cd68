#pragma once
// The error of a transport operation: a kind that callers branch on and the
// human text that the transport logs.

#include <cstdint>
#include <string>

namespace vorla_framework::transport {

enum class ErrorKind : std::uint8_t {
  InvalidArgument,  // the caller handed over something unusable (no event sink)
  Tls,              // the TLS library, the trust anchors or a session's set-up failed,
                    // or the peer ended the handshake with a TLS alert
  Resolve,          // the host name gave no address
  Socket,           // the local UDP socket or its event loop failed
  Refused,          // nothing listens on the server's port (its host refused the datagrams)
  Certificate,      // we refused the server's certificate (pinned hash, path or name)
  Alpn,             // the server shares none of the offered application protocols
  Timeout,          // no answer in time: the handshake, or an idle connection
  Closed,           // the peer closed the connection (with an error code, or
                    // before the handshake completed)
  Protocol,         // QUIC failed: a library error or a peer's transport error
  Stream,           // a stream can no longer be written (closed, reset or finished)
};

struct Error {
  ErrorKind kind = ErrorKind::Protocol;
  std::string message;
};

}  // namespace vorla_framework::transport
