#pragma once
// The error of the test service's set-up: a kind that callers branch on and
// the human text that the service prints.

#include <cstdint>
#include <string>

namespace quon_test_service {

enum class ErrorKind : std::uint8_t {
  Tls,          // the TLS library refused a step (key, certificate, signature, credentials)
  File,         // a certificate or key file cannot be read
  Certificate,  // a given certificate or key does not parse or does not fit
  Address,      // the listen address is not an IP literal
  Socket,       // the UDP socket or its event loop cannot be set up
};

struct Error {
  ErrorKind kind = ErrorKind::Tls;
  std::string message;
};

}  // namespace quon_test_service
