// The pre-call screen's layout: its centred root and the card
// `mount_precall_views` builds on it from the call view, the session and
// the stored name.

#include "screens/precall/view.hpp"

#include <string>
#include <utility>

#include "screens/form.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/widgets/settings/widget_controls.hpp"
#include "vorla_framework/world/flow/compose.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace call::views::precall {

namespace compose = ::vorla_framework::world::flow::compose;

namespace {

namespace flow = vorla_framework::world::flow;
namespace text = vorla_framework::world::text;
namespace th = vorla_framework::widgets::theme;

constexpr float CARD_WIDTH = 420.0F;
constexpr float CARD_PADDING = 24.0F;
constexpr float CARD_GAP = 16.0F;
// Spacing inside the join pane, tighter than the card's own gap, so that the code field, its
// button and the two message lines read as one group.
constexpr float JOIN_GAP = 8.0F;
// The card's gap applies on both sides of the spacer, so the camera row and the create button
// stand 16 + 8 + 16 = 40 apart.
constexpr float SPACER_HEIGHT = 8.0F;

}  // namespace

// The root starts with PrecallRoot alone. That makes it match the query of mount_precall_views,
// which builds the card on a later run.
ecs::Entity spawn_precall_root(ecs::Commands& commands) {
  const ecs::Entity root = spawn_centred_root(commands);
  commands.entity(root).insert(PrecallRoot{});
  return root;
}

// Builds the card once for each root: the query takes roots without PrecallScreen, and inserting
// that component at the end removes the root from later runs.
void mount_precall_views(ecs::Query<ecs::Entity, ecs::With<PrecallRoot>, ecs::Without<PrecallScreen>> roots,
                         ecs::Query<ecs::Opt<const CallView&>, ecs::Opt<const CallSessionState&>, ecs::With<AppShell>> shell,
                         ecs::Option<ecs::Res<AnonIdentity>> identity,
                         ecs::Res<vorla_framework::l10n::LocalizationsConfig> config,
                         ecs::Res<vorla_framework::l10n::Localizations> localizations, ecs::Res<th::Theme> theme,
                         ecs::Res<vorla_framework::widgets::icon::IconFamily> icons,
                         ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes,
                         ecs::Commands commands) {
  // Most runs have nothing to mount and stop here, before the catalog is looked up or the name is
  // copied.
  if (roots.is_empty()) return;
  auto single = shell.single();
  // Without a shell the roots stay unmounted and still match the query, so the next run tries
  // again.
  if (!single) return;
  // Both records are optional on the shell. Without a call view the card starts on the create tab
  // with both switches off; without a session the not-found line starts hidden.
  const auto& [view, session] = *single;
  const bool not_found = call_not_found(session ? &*session : nullptr);
  const bool join_tab = view && view->join_tab() != 0;
  const bool microphone = view && view->microphone() != 0;
  const bool camera = view && view->camera() != 0;
  const vorla_framework::l10n::Catalog texts = config->catalog(localizations->locale);
  const std::string name = display_name(identity ? &**identity : nullptr);

  namespace button = vorla_framework::widgets::button;
  namespace field = vorla_framework::widgets::field;
  namespace row = vorla_framework::widgets::settings::row;
  const button::NativeButtonContext buttons{*theme, &*icons, std::nullopt};

  for (const ecs::Entity root : roots) {
    // The root is the action target of the strip, the fields and the buttons, because the handlers
    // look up PrecallScreen on the entity that the event names.
    const ecs::Entity tabs = vorla_framework::widgets::tab::spawn_tab_strip(
        vorla_framework::widgets::tab::new_tab_strip({texts.text("precall.create_tab"), texts.text("precall.join_tab")})
            .set_selected(join_tab ? 1 : 0)
            .set_action(root),
        commands, *theme);
    const ecs::Entity title = compose::content_label(*theme, texts.text("precall.title"))
                                  .set_font_size(theme->type_scale[2].size)
                                  .spawn(commands);
    field::Field name_field(name);
    name_field.set_hint(texts.text("precall.name_hint"))
        .set_accessible_label(texts.text("precall.name_hint"))
        .set_max_length(DISPLAY_NAME_MAX)
        .set_on_change(root);
    // The two parts have different uses: the root is laid out in the card, while the editor is
    // kept in PrecallScreen as the entity whose text is read and edited.
    const field::FieldParts name_parts = name_field.spawn_parts(commands, *meshes, *theme);
    const auto switch_row = [&](std::string_view key, bool on, PrecallToggle toggle) {
      const ecs::Entity r = row::spawn_switch_row(commands, *theme, vorla_framework::widgets::settings::switch_control(),
                                                  texts.text(key), on);
      // The tag goes on the row, the entity on which switch_changed looks it up. Without it the
      // switch would move but send no command.
      commands.entity(r).insert(toggle);
      return r;
    };
    const ecs::Entity microphone_row = switch_row("precall.microphone", microphone, PrecallToggle::Microphone);
    const ecs::Entity camera_row = switch_row("precall.camera", camera, PrecallToggle::Camera);
    compose::UiFlow spacer_flow = compose::column();
    spacer_flow.height = compose::FlowLength::px(SPACER_HEIGHT);
    const ecs::Entity spacer = compose::flow_node(commands, spacer_flow, {});
    const ecs::Entity create_button = button::spawn_native_button(
        button::NativeButton(texts.text("precall.create")).set_action_target(root), commands, buttons);
    // Starts opposite to the join pane below, so exactly one of the two is shown from the start.
    // Later changes go through set_shown, which needs a DisplayValue on the entity.
    bind_own_display(commands, create_button, !join_tab);

    // Starts empty, as no record holds a join code. It also reports its changes to the root, where
    // field_changed tells it from the name field.
    field::Field code_field("");
    code_field.set_hint(texts.text("precall.join_code_hint"))
        .set_accessible_label(texts.text("precall.join_code_hint"))
        .set_on_change(root);
    const field::FieldParts code_parts = code_field.spawn_parts(commands, *meshes, *theme);
    const ecs::Entity join_button = button::spawn_native_button(
        button::NativeButton(texts.text("precall.join")).set_action_target(root), commands, buttons);
    const ecs::Entity invalid_code =
        text::apply_theme_font_family(text::NativeLabel(texts.text("precall.invalid_code")), *theme)
            .set_color(vorla_framework::world::panel::linear_color(theme->error))
            .spawn(commands);
    // Hidden until a press of the join button finds a code that does not parse.
    bind_own_display(commands, invalid_code, false);
    // Takes its first state from the session read above, so a screen mounted after the call has
    // already failed shows the line without waiting for another session change.
    const ecs::Entity failure = spawn_message_line(commands, *theme, texts.text("precall.call_not_found"), not_found);
    // Both message lines are children of the join pane, so they disappear with it on the create
    // tab whatever their own display state.
    const ecs::Entity join_pane =
        compose::flow_node(commands, compose::gap(compose::full_width(compose::column()), JOIN_GAP),
                           {code_parts.root, join_button, invalid_code, failure});
    bind_own_display(commands, join_pane, join_tab);

    compose::UiFlow card = compose::gap(compose::padding(compose::column(), CARD_PADDING), CARD_GAP);
    card.width = compose::FlowLength::px(CARD_WIDTH);
    commands.entity(root).add_child(compose::flow_node(
        commands, card, {tabs, title, name_parts.root, microphone_row, camera_row, spacer, create_button, join_pane}));
    // The create tab has no container of its own: the create button is stored as both pane and
    // button, so hiding the create pane hides just that button. The title, name field and switches
    // stay visible on both tabs.
    commands.entity(root).insert(PrecallScreen{tabs, create_button, create_button, join_pane, join_button,
                                               microphone_row, camera_row, name_parts.editor, code_parts.editor,
                                               invalid_code, failure});
  }
}

}  // namespace call::views::precall
