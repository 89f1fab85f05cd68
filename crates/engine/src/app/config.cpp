/*
 * Turns environment variables into the engine's start-up configuration: the first connect view,
 * the instance namespace and the directory of the key-value store. Most readings go through
 * `env_value`, which folds unset, empty and non-UTF-8 values into "absent", so each caller needs a
 * single fallback. The functions keep no state and read the environment afresh on each call.
 */
#include "quon_engine/config.hpp"

#include <cstdlib>

#include "base/utf8.hpp"

namespace quon_engine {

namespace connect = fenk_protocol::entity::state::view::connect;

std::optional<std::string> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  std::string value(raw);
  if (!base::utf8::valid(value)) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // One leading plus is accepted: "+443" gives 443, while "+" alone is refused by the empty test
  // below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps the sum far from 32-bit overflow: it is at most 65535 before
    // the next digit, so at most 655359 after it.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

connect::ConnectView connect_view_from_env() {
  auto view = connect::ConnectView::default_();
  const auto host = env_value("WEBTRANSPORT_HOSTNAME");
  view.set_text(connect::ConnectView::HOST, host ? std::string_view(*host) : DEFAULT_HOST);
  std::uint16_t port = DEFAULT_PORT;
  // Text that is no port falls back to the default, but "0" parses and is kept as 0.
  if (auto text = env_value("WEBTRANSPORT_PORT")) port = parse_port(*text).value_or(DEFAULT_PORT);
  view.set_port(port);
  const std::pair<const char*, std::size_t> texts[] = {
      {"WEBTRANSPORT_CERT_HASH", connect::ConnectView::CERT_HASH},
      {"WEBRTC_FINGERPRINT", connect::ConnectView::WEBRTC_FINGERPRINT},
      {"WEBRTC_ICE_UFRAG", connect::ConnectView::WEBRTC_ICE_UFRAG},
      {"WEBRTC_ICE_PASS", connect::ConnectView::WEBRTC_ICE_PASS},
  };
  for (const auto& [name, offset] : texts) {
    if (auto value = env_value(name)) view.set_text(offset, *value);
  }
  if (auto text = env_value("WEBRTC_PORT")) {
    if (auto p = parse_port(*text)) view.set_webrtc_port(*p);
  }
  return view;
}

std::optional<std::string> instance_namespace() {
  const char* raw = std::getenv("QUON_INSTANCE_NAMESPACE");
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  // Only 1 to 64 ASCII letters, digits, "_" or "-" pass, so a name built from this holds no path
  // separator or dot when `kv_store_dir` uses it as a directory.
  if (value.empty() || value.size() > 64) return std::nullopt;
  for (char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return std::nullopt;
  }
  return value;
}

std::string instance_name(const std::optional<std::string>& ns) {
  return ns ? "quon-call-" + *ns : std::string("quon-call");
}

std::filesystem::path kv_store_dir(std::string_view instance_name) {
  // An empty variable counts as unset: an empty base would make the store
  // relative to the working directory.
  std::filesystem::path base;
  // The first usable variable wins: XDG_DATA_HOME=/data with the instance "quon-call-dev" gives
  // /data/quon-call-dev/kv.
  if (auto xdg = env_value("XDG_DATA_HOME")) {
    base = *xdg;
  } else if (auto appdata = env_value("APPDATA")) {
    base = *appdata;
  } else if (auto home = env_value("HOME")) {
    base = std::filesystem::path(*home) / ".local/share";
  } else {
    std::error_code ec;
    // The error-code overload reports failure through `ec` instead of throwing.
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / std::string(instance_name) / "kv";
}

}  // namespace quon_engine
