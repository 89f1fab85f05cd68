#include "quon_engine/features/connect/handle.hpp"

#include <string>
#include <utility>

#include "vorla_framework/media/runtime/core/trace.hpp"

namespace quon_engine::features::connect::handle {

namespace connect_view = ::fenk_protocol::entity::state::view::connect;
namespace tr = ::vorla_framework::transport;

tr::ConnectConfig connect_config(const connect_view::ConnectView& view) {
  using View = connect_view::ConnectView;
  tr::ConnectConfig config;
  config.host = std::string(view.host());
  config.port = view.port();
  config.cert_hash_hex = std::string(view.cert_hash());
  // A pinned certificate is the test service's own, issued for the loopback
  // name; without a pin the host is verified against the trust anchors.
  config.server_name = config.cert_hash_hex.empty() ? config.host : std::string("localhost");
  config.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
  // The block goes by the stored lengths: a text that is not UTF-8 reads as
  // empty but keeps the block.
  if (view.text_length(View::WEBRTC_FINGERPRINT) != 0 && view.text_length(View::WEBRTC_ICE_UFRAG) != 0 &&
      view.text_length(View::WEBRTC_ICE_PASS) != 0 && view.webrtc_port() != 0) {
    config.webrtc = tr::WebRtcParams{std::string(view.webrtc_fingerprint()), std::string(view.webrtc_ice_ufrag()),
                                     std::string(view.webrtc_ice_pass()), view.webrtc_port()};
  }
  return config;
}

void handle_connect(
    ecs::On<common::event::ConnectRequest>, ecs::ResMut<tr::TransportService> transport,
    ecs::Single<const connect_view::ConnectView&,
                ecs::Mut<fenk_protocol::entity::state::app::connection::ConnectionState>, ecs::With<common::shell::AppShell>>
        shell) {
  vorla_framework::media::runtime::core::trace::mark("connect requested");
  auto& [view, state] = shell.get();
  state->set_endpoint(view.host(), view.port(), view.cert_hash());
  transport->connect(connect_config(view));
}

}  // namespace quon_engine::features::connect::handle
