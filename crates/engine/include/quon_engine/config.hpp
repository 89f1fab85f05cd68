#pragma once
// Configuration read from the environment once, when the engine is built.
//
// A variable counts only when it is set, valid UTF-8 and not empty; a bad
// value falls back to its default without an error.
//
//   WEBTRANSPORT_HOSTNAME  host of ConnectView (default DEFAULT_HOST; a value
//                          over 256 bytes stores the empty host)
//   WEBTRANSPORT_PORT      port (decimal, optional "+", 0..65535; else 1433)
//   WEBTRANSPORT_CERT_HASH, WEBRTC_FINGERPRINT, WEBRTC_ICE_UFRAG,
//   WEBRTC_ICE_PASS        texts of up to 256 bytes (longer: empty)
//   WEBRTC_PORT            written only when present and valid
//   QUON_INSTANCE_NAMESPACE  1..64 of [A-Za-z0-9_-]
//   XDG_DATA_HOME, APPDATA, HOME  base of the key-value store

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fenk_protocol/entity/state.hpp"

namespace quon_engine {

// The public relay that a client dials when no host is configured.
inline constexpr std::string_view DEFAULT_HOST = "relay.quon.call";
inline constexpr std::uint16_t DEFAULT_PORT = 1433;

// The value of an environment variable when it counts as present.
std::optional<std::string> env_value(const char* name);
// Decimal digits with an optional leading "+", 0..65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

fenk_protocol::entity::state::view::connect::ConnectView connect_view_from_env();
std::optional<std::string> instance_namespace();
// The instance name: "quon-call", or "quon-call-" and the namespace.
std::string instance_name(const std::optional<std::string>& ns);
// base / instance_name / "kv"; nothing is created.
std::filesystem::path kv_store_dir(std::string_view instance_name);

}  // namespace quon_engine
