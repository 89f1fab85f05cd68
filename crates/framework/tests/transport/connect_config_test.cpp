/*
 * Pins the exact text form of a ConnectConfig, with the ICE password masked and special characters
 * in strings escaped.
 */
#include "vorla_framework/transport/connect_config.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::transport {
namespace {

TEST(ConnectConfig, TextFormListsEveryFieldAndMasksTheIcePassword) {
  ConnectConfig c;
  c.host = "call.example";
  c.port = 4433;
  c.server_name = "call.example";
  // ALPN ids are raw bytes, so they print as numbers: m and o become 109 and 111.
  c.alpn = {{'m', 'o'}};
  c.webrtc = WebRtcParams{"sha-256 AB", "ufrag", "very-secret-pass", 5000};
  std::string text = to_text(c);
  EXPECT_EQ(text,
            "ConnectConfig { host: \"call.example\", port: 4433, server_name: \"call.example\", "
            "cert_hash_hex: \"\", alpn: [[109, 111]], webrtc: Some(WebRtcParams { fingerprint: \"sha-256 AB\", "
            "ice_ufrag: \"ufrag\", ice_pass: \"***\", port: 5000 }) }");
  EXPECT_EQ(text.find("very-secret-pass"), std::string::npos);

  c.webrtc.reset();
  c.host = "evil\"\n";
  text = to_text(c);
  // The quote and the newline are escaped, so a host cannot end its quoted field early or break
  // the line.
  EXPECT_NE(text.find("host: \"evil\\\"\\u{a}\""), std::string::npos);
  EXPECT_NE(text.find("webrtc: None"), std::string::npos);
}

}  // namespace
}  // namespace vorla_framework::transport
