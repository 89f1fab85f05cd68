// The connect screen's press: `connect_requested` checks the form, stores
// it in the connect view and asks for the connection; the port and pin
// texts it stores by.

#include "screens/connect/view.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "quon_engine/features/common/event.hpp"

namespace call::views::connect {

namespace {

// The record's limits, the port rule and the pin's letter case are all settled in this file,
// before anything reaches `ConnectView`.
QUON_LOG_TARGET("call::views::connect")

using vorla_framework::world::display::DisplayValue;

}  // namespace

// Only a text of exactly 64 hex digits is rewritten. A 63-digit text, or one with colons between
// the pairs, comes back with its capitals intact; nothing is refused here.
std::string pin_text(std::string_view hash) {
  constexpr std::size_t SHA256_HEX_DIGITS = 64;
  std::string out(hash);
  // The cast is needed because char may be signed, and handing isxdigit a negative value, such as
  // a byte of a non-ASCII letter, is undefined.
  const bool all_hex = std::all_of(out.begin(), out.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (out.size() == SHA256_HEX_DIGITS && all_hex) {
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  }
  return out;
}

std::uint16_t parse_port_text(std::string_view raw) {
  std::string_view s = base::utf8::trim_white_space(raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  unsigned value = 0;
  // from_chars accepts neither leading white space nor a plus sign, hence the steps above. One "+"
  // is stripped, so "+443" gives 443 and "++443" gives 0.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end check refuses trailing text such as "80a". The range check has to come before the
  // cast, which would turn 65537 into 1.
  if (error != std::errc{} || end != s.data() + s.size() || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

void connect_requested(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                       ecs::Query<const ConnectScreen&> screens,
                       ecs::Query<const vorla_framework::widgets::field::TextValue&> values,
                       ecs::Query<ecs::Mut<ConnectView>, ecs::With<AppShell>> views,
                       ecs::Query<ecs::Mut<DisplayValue>> displays, ecs::Commands commands) {
  // The mount makes the screen's root the button's action target, so the event names the entity
  // that carries `ConnectScreen`. An activation on an entity without one ends here.
  auto screen = screens.get(event->entity);
  if (!screen) return;
  const auto text_of = [&](ecs::Entity field) {
    auto value = values.get(field);
    return value ? value->value : std::string();
  };
  const std::uint16_t port = parse_port_text(text_of(screen->port_field));
  bool valid = false;
  if (auto view = views.single()) {
    // These strings are kept in variables because the trimmed views below point into them.
    const std::string host_text = text_of(screen->host_field);
    const std::string hash_text = text_of(screen->cert_hash_field);
    const std::string_view host = base::utf8::trim_white_space(host_text);
    const std::string_view hash = base::utf8::trim_white_space(hash_text);
    // A host or hash the record cannot hold (over 256 bytes) is refused like
    // an empty host: storing it empty would dial the wrong endpoint.
    constexpr std::size_t RECORD_TEXT_LIMIT = 256;
    if (port != 0 && !host.empty() && host.size() <= RECORD_TEXT_LIMIT && hash.size() <= RECORD_TEXT_LIMIT) {
      auto& record = *view;
      // `ConnectRequest` is built without data, so the endpoint has to be in the record before the
      // trigger.
      record->set_text(ConnectView::HOST, host);
      record->set_port(port);
      record->set_text(ConnectView::CERT_HASH, pin_text(hash));
      commands.trigger(quon_engine::features::common::event::ConnectRequest{});
      valid = true;
    } else {
      log().warn("connect: no endpoint entered — nothing to dial");
    }
  }
  // Reached after good and bad presses alike, so a valid entry hides the line an earlier bad one
  // left showing.
  if (auto display = displays.get(screen->invalid_endpoint_label)) (*display)->shown = !valid;
}

}  // namespace call::views::connect
