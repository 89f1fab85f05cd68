#pragma once
// The argument of TransportService::connect.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorla_framework::transport {

struct WebRtcParams {
  std::string fingerprint;
  std::string ice_ufrag;
  std::string ice_pass;  // a secret: never written out (see to_text)
  std::uint16_t port = 0;
};

struct ConnectConfig {
  std::string host;                             // host name or IP literal
  std::uint16_t port = 0;                       // UDP port
  std::string server_name;                      // TLS server name; root verification's reference name
  std::string cert_hash_hex;                    // non-empty: pin the leaf certificate's SHA-256
  std::vector<std::vector<std::uint8_t>> alpn;  // offered application protocols, in order
  std::optional<WebRtcParams> webrtc;           // carried along; not used by the connection
};

// The text form of the failure log line: the type name and every field in
// order, texts quoted, alpn as byte lists. The ICE password is replaced by
// ICE_PASS_MASK.
inline constexpr const char* ICE_PASS_MASK = "\"***\"";
std::string to_text(const ConnectConfig& config);

}  // namespace vorla_framework::transport
