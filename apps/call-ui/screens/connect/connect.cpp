/*
 * Builds the connect form under a marked root entity, takes the endpoint typed into it, and keeps
 * its button and failure line in step with the connection status. Mounting needs the marked root
 * and the app shell; it stores the widget entities and the catalogue in `ConnectScreen`, where the
 * press handler and the status follower look them up. The shell's `ConnectView` carries the
 * endpoint both ways: it seeds the fields, and a valid press writes it back before
 * `ConnectRequest` is triggered. `ConnectionState` is only read here, to choose the button's label
 * and enabled state and the failure line.
 */
#include "screens/connect/view.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "screens/centred_root.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/l10n/text.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace call::views::connect {

namespace {

QUON_LOG_TARGET("call::views::connect")

namespace flow = vorla_framework::world::flow;
namespace text = vorla_framework::world::text;
namespace th = vorla_framework::widgets::theme;
using vorla_framework::world::display::BindCommandDisplay;
using vorla_framework::world::display::DisplayValue;
using vorla_framework::world::node::SceneComponents;
using vorla_framework::world::ui_layout::flow::FlowLength;

constexpr float CARD_WIDTH = 360.0F;
constexpr float CARD_GAP = 12.0F;
constexpr float GROUP_GAP = 4.0F;
// Height of an empty child between title and host group. The card's gap is added on either side of
// it, which makes 12 + 4 + 12 = 28 between the two.
constexpr float TITLE_SPACER = 4.0F;

// What the form's fields start with.
struct FormTexts {
  std::string host, port, hash;
};

// Turns the stored endpoint into starting texts, replacing an empty host and a port of 0 by
// defaults. The view itself is left as it was, so `endpoint_text` on the same view can be empty
// while the form shows a host.
FormTexts form_texts(const ConnectView* view) {
  if (view == nullptr) {
    return {std::string(quon_engine::DEFAULT_HOST), std::to_string(SHOWN_DEFAULT_PORT), std::string()};
  }
  const std::string_view host = view->host();
  return {host.empty() ? std::string(quon_engine::DEFAULT_HOST) : std::string(host),
          std::to_string(view->port() == 0 ? SHOWN_DEFAULT_PORT : view->port()), std::string(view->cert_hash())};
}

// Gives an empty string for every status but Failed, so callers can assign the result
// unconditionally and a stale message is cleared.
std::string failure_text(const vorla_framework::l10n::Catalog& texts, ConnectionStatus status,
                         const std::string& endpoint) {
  if (status != ConnectionStatus::Failed) return {};
  return vorla_framework::l10n::text::format(texts, "connect.failure", {{"endpoint", endpoint}});
}

// Spawns the caption above a field that already exists; `field_root` is the field's outer entity,
// not the editor whose text is read on a press.
ecs::Entity spawn_caption_group(ecs::Commands& commands, const th::Theme& theme, const std::string& caption,
                                ecs::Entity field_root) {
  const ecs::Entity label = text::apply_theme_font_family(text::NativeLabel(caption), theme).spawn(commands);
  return flow::spawn_flow_node<SceneComponents>(
      flow::new_column().set_gap(GROUP_GAP).push_child(label).push_child(field_root), commands);
}

// A message line in the error colour, shown while its `DisplayValue` is.
ecs::Entity spawn_message_line(ecs::Commands& commands, const th::Theme& theme, std::string line, bool shown) {
  const ecs::Entity label = text::apply_theme_font_family(text::NativeLabel(std::move(line)), theme)
                                .set_color(vorla_framework::world::panel::linear_color(theme.error))
                                .spawn(commands);
  // The label carries its own `DisplayValue` and is bound to itself, so a system holding just the
  // label entity can show or hide the line by writing `shown`.
  commands.entity(label).insert(DisplayValue{shown, 0});
  BindCommandDisplay{label, label, false}.queue(commands);
  return label;
}

}  // namespace

// Normalises letter case for a full SHA-256 pin and passes other input through, the empty one
// included. The caller trims first: a stray space would make 65 characters and leave the capitals
// in place.
std::string pin_text(std::string_view hash) {
  constexpr std::size_t SHA256_HEX_DIGITS = 64;
  std::string out(hash);
  // Going through unsigned char keeps bytes above 127 from reaching isxdigit as negative values,
  // which would be undefined.
  const bool all_hex = std::all_of(out.begin(), out.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (out.size() == SHA256_HEX_DIGITS && all_hex) {
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  }
  return out;
}

// Uses 0 as the single answer for unusable input, so a typed "0" is refused by the caller in the
// same way as "abc" or an empty field.
std::uint16_t parse_port_text(std::string_view raw) {
  std::string_view s = base::utf8::trim_white_space(raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Three separate refusals: no digits or a number too large for unsigned, characters left over as
  // in "443x", and values above 65535. The last must be tested before narrowing, or 65979 would
  // pass as 443.
  if (error != std::errc{} || end != s.data() + s.size() || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

// Reads the stored values, not the defaults the form shows: host "localhost" with port 9433 gives
// "localhost:9433", and a stored port of 0 would appear as 0.
std::string endpoint_text(const ConnectView* view) {
  if (view == nullptr || view->host().empty()) return {};
  return std::string(view->host()) + ":" + std::to_string(view->port());
}

// The returned views refer to string literals, so they stay valid for as long as the program runs.
std::string_view button_key(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connecting: return "connect.connecting";
    case ConnectionStatus::Connected: return "connect.connected";
    case ConnectionStatus::Idle:
    case ConnectionStatus::Failed: break;
  }
  return "connect.action";
}

ecs::Entity spawn_connect_root(ecs::Commands& commands) {
  const ecs::Entity root = spawn_centred_root(commands);
  commands.entity(root).insert(ConnectRoot{});
  return root;
}

// Mounts each marked root that has no `ConnectScreen` yet. Field texts, status and catalogue are
// read once before the loop and shared by the roots mounted in that run.
void mount_connect_views(
    ecs::Query<ecs::Entity, ecs::With<ConnectRoot>, ecs::Without<ConnectScreen>> roots,
    ecs::Query<ecs::Opt<const ConnectView&>, ecs::Opt<const ConnectionState&>, ecs::With<AppShell>> shell,
    ecs::Res<vorla_framework::l10n::Localizations> localizations,
    ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Res<th::Theme> theme,
    ecs::Res<vorla_framework::widgets::icon::IconFamily> icons,
    ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes, ecs::Commands commands) {
  if (roots.is_empty()) return;
  auto single = shell.single();
  // Returning here leaves the roots unmarked as mounted, so they remain candidates for the next
  // run.
  if (!single) return;
  auto [view_opt, state_opt] = *single;
  const ConnectView* view = view_opt ? &*view_opt : nullptr;
  const ConnectionStatus status =
      quon_call_engine::state::session::connection_status(state_opt ? &*state_opt : nullptr);
  const FormTexts form = form_texts(view);
  const std::string endpoint = endpoint_text(view);
  const vorla_framework::l10n::Catalog texts = config->catalog(localizations->locale);
  namespace field = vorla_framework::widgets::field;
  namespace button = vorla_framework::widgets::button;

  for (const ecs::Entity root : roots) {
    // One catalogue key serves as both the hint and the accessible label of a field; the visible
    // caption is added separately by `spawn_caption_group`.
    const auto spawn_field = [&](const std::string& initial, std::string_view key, bool numeric) {
      const std::string caption = texts.text(key);
      field::Field f(initial);
      f.set_hint(caption).set_accessible_label(caption);
      if (numeric) f.set_input_hints(field::TextInputHints{true, false});
      return f.spawn_parts(commands, *meshes, *theme);
    };
    const ecs::Entity title = text::apply_theme_font_family(text::NativeLabel(texts.text("connect.title")), *theme)
                                  .set_font_size(theme->type_scale[2].size)
                                  .spawn(commands);
    const ecs::Entity spacer =
        flow::spawn_flow_node<SceneComponents>(flow::new_column().set_height(TITLE_SPACER), commands);
    const field::FieldParts host = spawn_field(form.host, "connect.host", false);
    const field::FieldParts port = spawn_field(form.port, "connect.port", true);
    const field::FieldParts hash = spawn_field(form.hash, "connect.cert_hash", false);
    const ecs::Entity host_group = spawn_caption_group(commands, *theme, texts.text("connect.host"), host.root);
    const ecs::Entity port_group = spawn_caption_group(commands, *theme, texts.text("connect.port"), port.root);
    const ecs::Entity hash_group = spawn_caption_group(commands, *theme, texts.text("connect.cert_hash"), hash.root);
    // The action target is the root, where `ConnectScreen` is inserted below; with another target
    // `connect_requested` would find no screen and drop the press.
    const ecs::Entity connect_button =
        button::spawn_native_button(button::NativeButton(texts.text(button_key(status)))
                                        .set_action_target(root)
                                        .set_disabled(status == ConnectionStatus::Connecting),
                                    commands, button::NativeButtonContext{*theme, &*icons, std::nullopt});
    const ecs::Entity invalid = spawn_message_line(commands, *theme, texts.text("connect.invalid_endpoint"), false);
    const ecs::Entity failure =
        spawn_message_line(commands, *theme, failure_text(texts, status, endpoint), status == ConnectionStatus::Failed);

    flow::FlowBuilder card = flow::new_column().set_width(CARD_WIDTH).set_gap(CARD_GAP);
    for (const ecs::Entity child : {title, spacer, host_group, port_group, hash_group, connect_button, invalid, failure}) {
      // `push_child` is called on the moved builder and its result assigned back, which keeps the
      // chain going. The list's order is the order down the card.
      card = std::move(card).push_child(child);
    }
    commands.entity(root).add_child(flow::spawn_flow_node<SceneComponents>(std::move(card), commands));
    // Inserted last, once the entities it names have been spawned. It marks the root as mounted
    // and supplies what the later systems look up; the editors, not the field roots, go in because
    // they hold the text.
    commands.entity(root).insert(
        ConnectScreen{texts, host.editor, port.editor, hash.editor, connect_button, invalid, failure});
  }
}

// Reacts to a changed status only. A change of `ConnectView` alone leaves the failure line with
// the endpoint it was given at the last status change.
void project_connection(
    ecs::Query<const ConnectionState&, ecs::With<AppShell>, ecs::Changed<ConnectionState>> changed,
    ecs::Query<const ConnectView&, ecs::With<AppShell>> views, ecs::Query<const ConnectScreen&> screens,
    ecs::Query<ecs::Mut<text::LabelValue>> labels, ecs::Query<ecs::Mut<DisplayValue>> displays,
    ecs::Commands commands) {
  auto state = changed.single();
  if (!state) return;
  const ConnectionStatus status = quon_call_engine::state::session::connection_status(&*state);
  auto view = views.single();
  const std::string endpoint = endpoint_text(view ? &*view : nullptr);
  namespace button = vorla_framework::widgets::button;
  for (const ConnectScreen& screen : screens) {
    // The label is looked up in the catalogue kept by this screen, so it stays in the language the
    // rest of the card was built with.
    commands.trigger(button::SetButtonLabel::on(screen.connect_button, screen.texts.text(button_key(status))));
    commands.entity(screen.connect_button).insert(button::NativeButtonEnabled{status != ConnectionStatus::Connecting});
    if (auto label = labels.get(screen.failure_label)) (*label)->text = failure_text(screen.texts, status, endpoint);
    if (auto display = displays.get(screen.failure_label)) (*display)->shown = status == ConnectionStatus::Failed;
  }
}

// Reads the three editors, validates them together and writes to the record only if all pass, so a
// refused entry leaves the stored endpoint untouched.
void connect_requested(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                       ecs::Query<const ConnectScreen&> screens,
                       ecs::Query<const vorla_framework::widgets::field::TextValue&> values,
                       ecs::Query<ecs::Mut<ConnectView>, ecs::With<AppShell>> views,
                       ecs::Query<ecs::Mut<DisplayValue>> displays, ecs::Commands commands) {
  auto screen = screens.get(event->entity);
  if (!screen) return;
  // A field without a `TextValue` reads as empty text. For host or port that makes the entry
  // invalid; for the hash it means no pin.
  const auto text_of = [&](ecs::Entity field) {
    auto value = values.get(field);
    return value ? value->value : std::string();
  };
  const std::uint16_t port = parse_port_text(text_of(screen->port_field));
  bool valid = false;
  if (auto view = views.single()) {
    const std::string host_text = text_of(screen->host_field);
    const std::string hash_text = text_of(screen->cert_hash_field);
    const std::string_view host = base::utf8::trim_white_space(host_text);
    const std::string_view hash = base::utf8::trim_white_space(hash_text);
    // A host or hash the record cannot hold (over 256 bytes) is refused like
    // an empty host: storing it empty would dial the wrong endpoint.
    constexpr std::size_t RECORD_TEXT_LIMIT = 256;
    if (port != 0 && !host.empty() && host.size() <= RECORD_TEXT_LIMIT && hash.size() <= RECORD_TEXT_LIMIT) {
      auto& record = *view;
      record->set_text(ConnectView::HOST, host);
      record->set_port(port);
      record->set_text(ConnectView::CERT_HASH, pin_text(hash));
      commands.trigger(quon_engine::features::common::event::ConnectRequest{});
      valid = true;
    } else {
      log().warn("connect: no endpoint entered — nothing to dial");
    }
  }
  // `valid` is still false when no `ConnectView` was found, so the line is shown in that case too.
  if (auto display = displays.get(screen->invalid_endpoint_label)) (*display)->shown = !valid;
}

}  // namespace call::views::connect
