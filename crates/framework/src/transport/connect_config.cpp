/*
 * Renders a connection's settings as one line of text for the log, with free text quoted and the
 * ICE password replaced by a mask.
 */
#include "vorla_framework/transport/connect_config.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vorla_framework::transport {

namespace {

// Texts are written quoted with quotes and backslashes escaped, so a host
// name cannot forge the rest of the log line.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Bytes from 0x80 up must compare as large values; as signed chars they would be negative and
    // be escaped, which would break up UTF-8 text.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string to_text(const ConnectConfig& config) {
  std::string alpn = "[";
  for (std::size_t i = 0; i < config.alpn.size(); ++i) {
    if (i) alpn += ", ";
    // Protocol names are printed as byte values, so "h3" appears as [104, 51].
    alpn += fmt::format("[{}]", fmt::join(config.alpn[i], ", "));
  }
  alpn += "]";

  std::string webrtc = "None";
  if (config.webrtc) {
    const WebRtcParams& w = *config.webrtc;
    // The mask stands in for the real password because the whole text is logged when a connection
    // fails.
    webrtc = fmt::format("Some(WebRtcParams {{ fingerprint: {}, ice_ufrag: {}, ice_pass: {}, port: {} }})",
                         quoted(w.fingerprint), quoted(w.ice_ufrag), ICE_PASS_MASK, w.port);
  }
  return fmt::format(
      "ConnectConfig {{ host: {}, port: {}, server_name: {}, cert_hash_hex: {}, alpn: {}, webrtc: {} }}",
      quoted(config.host), config.port, quoted(config.server_name), quoted(config.cert_hash_hex), alpn,
      webrtc);
}

}  // namespace vorla_framework::transport
