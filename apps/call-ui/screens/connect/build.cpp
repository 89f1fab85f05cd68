// The connect screen's layout: its centred root and the card `mount_connect_views`
// builds on it from the connect view and the connection status.

#include "screens/connect/view.hpp"

#include <string>
#include <utility>

#include "screens/form.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_engine/config.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/world/flow/compose.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace call::views::connect {

namespace compose = ::vorla_framework::world::flow::compose;

namespace {

namespace flow = vorla_framework::world::flow;
namespace th = vorla_framework::widgets::theme;

constexpr float CARD_WIDTH = 360.0F;
constexpr float CARD_GAP = 12.0F;
constexpr float GROUP_GAP = 4.0F;
// The spacer is a child of the card in its own right, so the card's gap applies on both sides of
// it: title and host group end up 12 + 4 + 12 = 28 px apart.
constexpr float TITLE_SPACER = 4.0F;

// What the form's fields start with.
struct FormTexts {
  std::string host, port, hash;
};

// Defaults are filled in for display only and nothing is written to the view. A stored port of 0
// shows as 9433 and an empty host as the engine's default, while an empty hash stays empty because
// it is optional.
FormTexts form_texts(const ConnectView* view) {
  if (view == nullptr) {
    return {std::string(quon_engine::DEFAULT_HOST), std::to_string(SHOWN_DEFAULT_PORT), std::string()};
  }
  const std::string_view host = view->host();
  return {host.empty() ? std::string(quon_engine::DEFAULT_HOST) : std::string(host),
          std::to_string(view->port() == 0 ? SHOWN_DEFAULT_PORT : view->port()), std::string(view->cert_hash())};
}

// Takes the field's outer root, the entity to be laid out. The editor entity, which holds the
// typed text, is kept apart for `ConnectScreen`.
ecs::Entity spawn_caption_group(ecs::Commands& commands, const th::Theme& theme, const std::string& caption,
                                ecs::Entity field_root) {
  const ecs::Entity label = compose::content_label(theme, caption).spawn(commands);
  return compose::flow_node(commands, compose::gap(compose::column(), GROUP_GAP), {label, field_root});
}

}  // namespace

// Leaves the root empty apart from its marker; `mount_connect_views` finds it by that marker and
// adds the card.
ecs::Entity spawn_connect_root(ecs::Commands& commands) {
  const ecs::Entity root = spawn_centred_root(commands);
  commands.entity(root).insert(ConnectRoot{});
  return root;
}

// Handles each root once: the query leaves out roots that have a `ConnectScreen`, and the last
// step of the loop inserts one.
void mount_connect_views(
    ecs::Query<ecs::Entity, ecs::With<ConnectRoot>, ecs::Without<ConnectScreen>> roots,
    ecs::Query<ecs::Opt<const ConnectView&>, ecs::Opt<const ConnectionState&>, ecs::With<AppShell>> shell,
    ecs::Res<vorla_framework::l10n::Localizations> localizations,
    ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Res<th::Theme> theme,
    ecs::Res<vorla_framework::widgets::icon::IconFamily> icons,
    ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes, ecs::Commands commands) {
  if (roots.is_empty()) return;
  auto single = shell.single();
  // Without a single app shell nothing is spawned, and the roots still lack `ConnectScreen`, so a
  // later run can pick them up.
  if (!single) return;
  auto [view_opt, state_opt] = *single;
  // Both shell components are optional. With no `ConnectView` the form is still built, from the
  // defaults `form_texts` gives for null.
  const ConnectView* view = view_opt ? &*view_opt : nullptr;
  const ConnectionStatus status =
      quon_call_engine::state::session::connection_status(state_opt ? &*state_opt : nullptr);
  const FormTexts form = form_texts(view);
  const std::string endpoint = endpoint_text(view);
  const vorla_framework::l10n::Catalog texts = config->catalog(localizations->locale);
  namespace field = vorla_framework::widgets::field;
  namespace button = vorla_framework::widgets::button;

  for (const ecs::Entity root : roots) {
    const auto spawn_field = [&](const std::string& initial, std::string_view key, bool numeric) {
      const std::string caption = texts.text(key);
      field::Field f(initial);
      f.set_hint(caption).set_accessible_label(caption);
      // The hint does not replace validation: the text is still checked by `parse_port_text` when
      // the button is pressed.
      if (numeric) f.set_input_hints(field::TextInputHints{true, false});
      return f.spawn_parts(commands, *meshes, *theme);
    };
    const ecs::Entity title = compose::content_label(*theme, texts.text("connect.title"))
                                  .set_font_size(theme->type_scale[2].size)
                                  .spawn(commands);
    compose::UiFlow spacer_flow = compose::column();
    spacer_flow.height = compose::FlowLength::px(TITLE_SPACER);
    const ecs::Entity spacer = compose::flow_node(commands, spacer_flow, {});
    const field::FieldParts host = spawn_field(form.host, "connect.host", false);
    const field::FieldParts port = spawn_field(form.port, "connect.port", true);
    const field::FieldParts hash = spawn_field(form.hash, "connect.cert_hash", false);
    const ecs::Entity host_group = spawn_caption_group(commands, *theme, texts.text("connect.host"), host.root);
    const ecs::Entity port_group = spawn_caption_group(commands, *theme, texts.text("connect.port"), port.root);
    const ecs::Entity hash_group = spawn_caption_group(commands, *theme, texts.text("connect.cert_hash"), hash.root);
    // Presses are directed to the root because `connect_requested` looks up `ConnectScreen` on the
    // event's entity. Label and disabled state come from the current status, since
    // `project_connection` acts only when the status component changes and would not correct a
    // wrong start.
    const ecs::Entity connect_button =
        button::spawn_native_button(button::NativeButton(texts.text(button_key(status)))
                                        .set_action_target(root)
                                        .set_disabled(status == ConnectionStatus::Connecting),
                                    commands, button::NativeButtonContext{*theme, &*icons, std::nullopt});
    // Starts hidden whatever the form holds; only a press decides whether the entry is valid.
    const ecs::Entity invalid = spawn_message_line(commands, *theme, texts.text("connect.invalid_endpoint"), false);
    // Spawned even when nothing has failed, with an empty text and hidden, so that
    // `project_connection` has a label to fill in later.
    const ecs::Entity failure =
        spawn_message_line(commands, *theme, failure_text(texts, status, endpoint), status == ConnectionStatus::Failed);

    compose::UiFlow card = compose::gap(compose::column(), CARD_GAP);
    card.width = compose::FlowLength::px(CARD_WIDTH);
    commands.entity(root).add_child(compose::flow_node(
        commands, card, {title, spacer, host_group, port_group, hash_group, connect_button, invalid, failure}));
    // The initialiser follows the member order of `ConnectScreen`. Six of the members are plain
    // entities, so swapping two would compile and make the press read the wrong field. The insert
    // also takes the root out of the mount query.
    commands.entity(root).insert(
        ConnectScreen{texts, host.editor, port.editor, hash.editor, connect_button, invalid, failure});
  }
}

}  // namespace call::views::connect
