// The in-call screen's layout: the root, the tree every new root is given
// once (`mount_incall_views`) and the reads of the app shell's records the
// mount and the refresh share. The plugin that registers the screen is in
// plugin.cpp.

#include "screens/incall/view.hpp"

#include "vorla_framework/world/flow/compose.hpp"
#include "screens/incall/captions/overlay.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "screens/control_bar/view.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/tooltip/tooltip.hpp"

namespace quon_call_ui::active {

namespace compose = ::vorla_framework::world::flow::compose;

namespace display = ::vorla_framework::world::display;
namespace text = ::vorla_framework::world::text;
namespace th = ::vorla_framework::widgets::theme;

namespace detail {

// Builds the in-call screen in two stages: a bare root is spawned first, and a later run of
// `mount_incall_views` finds it, gathers the records and gives it its tree. The helpers in
// `detail` reduce queries and optional resources to plain values, with defaults where something is
// absent. The tree is built from a finished `InCallState`, and the entities that need reaching
// later are returned as `InCallParts`. State, parts and texts are then inserted on the root, and
// the presence of the parts keeps it from being mounted again.
std::optional<CallRecords> read_records(const ShellRecords& shells) {
  std::optional<CallRecords> out;
  std::size_t n = 0;
  for (auto [session, record, transcript, metrics, view] : shells) {
    // One shell gives its records, with null for each component it lacks. A second shell makes the
    // choice ambiguous, so the result is empty, the same as for no shell at all. The pointers are
    // borrowed from the query and must not be kept beyond the caller's run.
    if (n++ > 0) return std::nullopt;
    out = CallRecords{session ? &*session : nullptr, record ? &*record : nullptr, transcript ? &*transcript : nullptr,
                      metrics ? &*metrics : nullptr, view ? &*view : nullptr};
  }
  return out;
}

DeviceView read_devices(const ShellDevices& shells) {
  DeviceView out;
  std::size_t n = 0;
  for (auto [settings, devices, live] : shells) {
    // As with the records, a second shell discards what the first one gave. Here the caller gets a
    // default view rather than an empty optional, so it cannot tell two shells from none.
    if (n++ > 0) return DeviceView{};
    if (settings) out.settings = *settings;
    if (devices) out.devices = *devices;
    if (live) out.live = *live;
  }
  return out;
}

std::vector<const CallSessionParticipant*> all_participants(const ParticipantRecords& participants) {
  std::vector<const CallSessionParticipant*> out;
  // These are borrowed addresses of the components, so the list is for use within the same system
  // run.
  for (const CallSessionParticipant& p : participants) out.push_back(&p);
  return out;
}

// Without a settings resource the size falls back to "m".
std::string caption_size(const CaptionSettings& settings) { return settings ? (*settings)->caption_size() : "m"; }

Presentation presentation_of(const th::Theme& theme, const ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>>& icons,
                             const ecs::Option<ecs::Res<th::ThemeSurfacePattern>>& pattern,
                             const ecs::Option<ecs::Res<vorla_framework::direction::Directionality>>& direction) {
  // Absent icons and pattern become null, which users of the presentation must check for; an
  // absent direction becomes left to right.
  return Presentation{theme, icons ? &**icons : nullptr, pattern ? &**pattern : nullptr,
                      direction ? (*direction)->value : vorla_framework::direction::LayoutDirection::LeftToRight,
                      std::nullopt};
}

}  // namespace detail

namespace {

ecs::Entity host_column(ecs::Commands& c, compose::UiFlow flow) {
  const ecs::Entity host = compose::flow_node(c, flow, {});
  // The empty record makes the host match the `MountedChild` query that `handle_action` passes on
  // when it swaps overlay content, even before anything has been mounted.
  c.entity(host).insert(MountedChild{});
  return host;
}

// A label of the top bar: in the theme's content colour, which
// `retheme_screen` keeps in step with the theme (the labels themselves stay).
ecs::Entity top_bar_label(ecs::Commands& c, const th::Theme& theme, const std::string& value) {
  const ecs::Entity e = compose::content_label(theme, value).spawn(c);
  c.entity(e).insert(InCallTopBarText{});
  return e;
}

// Builds one root's tree; returns its parts.
InCallParts build_tree(ecs::Commands& c, ecs::Entity root, const InCallState& state, const Presentation& p,
                       const vorla_framework::l10n::Catalog& catalog, const InCallTexts& texts,
                       const DeviceRecords& devices) {
  const th::Theme& theme = p.theme;
  // The tree grows from the leaves up, because each container is handed child entities that must
  // already have ids.
  InCallParts parts;
  parts.call_code_label = top_bar_label(c, theme, state.call_code_text);
  ecs::std_plugins::AccessibilityNode code_node;
  code_node.role = ecs::std_plugins::Role::Label;
  // The code is also given to assistive technology as a label, from the same text as the visible
  // one.
  code_node.label = state.call_code_text;
  c.entity(parts.call_code_label).insert(std::move(code_node));
  // The label is created even when there is no presentation text, so the part exists in either
  // case; its visibility is set further down.
  parts.presentation_label = top_bar_label(c, theme, state.presentation_text.value_or(std::string()));
  parts.recording_label = top_bar_label(c, theme, recording_text(state.recording, texts));

  vorla_framework::widgets::icon::IconDescription dot;
  dot.code_point = 0xE061;
  dot.size = 12;
  dot.color = compose::engine(theme.error);
  // Stands in when the presentation has no icon family, since the pointer may be null and the call
  // below takes a family.
  const vorla_framework::widgets::icon::IconFamily no_icons;
  const ecs::Entity record_dot =
      vorla_framework::widgets::icon::spawn_icon_label(dot, theme, p.icons ? *p.icons : no_icons).label.spawn(c);
  const ecs::Entity recording_row =
      compose::flow_node(c, compose::gap(compose::centred_items(compose::row()), 6.0F), {record_dot, parts.recording_label});
  parts.recording_badge = compose::panel(compose::row(), theme.panel_radius, theme.screens.surface)
                              .set_axis_padding(8.0F, 4.0F)
                              .set_child(recording_row)
                              .spawn(c);
  c.entity(parts.recording_badge)
      .insert(display::DisplayValue{recording_badge_shown(state.recording), 0}, InCallRecordingBadge{});
  display::BindCommandDisplay{parts.recording_badge, parts.recording_badge, false}.queue(c);

  // The action carries the root, which is how the handler finds the call code to copy.
  const ecs::Entity copy_action = spawn_action(c, root, ActionCode::CopyCallCode);
  const std::string copy_text = catalog.text("incall.copy_code");
  vorla_framework::widgets::button::NativeButton copy_button = vorla_framework::widgets::button::new_icon_button(0xE14D)
                                                                 .set_container_color(theme.screens.surface)
                                                                 .set_accessible_label(copy_text)
                                                                 .set_action_target(copy_action)
                                                                 .set_themed(true);
  // An empty result means the theme brings its own icon colour, so the button is left to take it.
  if (const auto icon = control::control_icon_color(theme, control::ControlRole::Surface)) {
    copy_button = std::move(copy_button).set_content_color(*icon);
  }
  const ecs::Entity copy = vorla_framework::widgets::button::spawn_native_button(
      std::move(copy_button), c, vorla_framework::widgets::button::NativeButtonContext{theme, p.icons, p.now});
  c.entity(copy).insert(vorla_framework::world::tooltip::CommandTooltip{copy_text}, InCallCopyButton{});
  const ecs::Entity caption = top_bar_label(c, theme, catalog.text("incall.call_label"));
  parts.presentation_placeholder =
      compose::flow_node(c, compose::gap(compose::centred_items(compose::row()), 6.0F), {caption, parts.call_code_label, copy});
  // The two calls use one flag and its negation, so exactly one side starts out displayed. With
  // the text absent, the call code and its copy button show; with it present, the presentation
  // label does. Changing one without the other would show both or neither.
  display::SetCommandDisplay{state.presentation_text_absent}.queue(c, parts.presentation_placeholder);
  display::SetCommandDisplay{!state.presentation_text_absent}.queue(c, parts.presentation_label);
  const ecs::Entity header = compose::flow_node(c, compose::gap(compose::centred_items(compose::row()), 6.0F),
                                           {parts.presentation_placeholder, parts.presentation_label, parts.recording_badge});
  const ecs::Entity top_bar =
      compose::panel(compose::centred(compose::full_width(compose::column())), 0.0F, std::nullopt)
          .set_padding(12.0F)
          .set_child(header)
          .spawn(c);

  // The tile stage: a growing flow item that starts from the same input the
  // refresh writes later.
  ::quon_call_ui::tile::TilingInput input = detail::stage_input(state);
  parts.tile_stage = ::quon_call_ui::tile::spawn_tiling_stage(c, std::move(input.tiles), input.layout);
  // Ties the stage back to its root, so code that starts from the stage can find the screen it
  // belongs to.
  c.entity(parts.tile_stage).insert(TileOwner{root});
  compose::UiFlow stage_flow = compose::column();
  stage_flow.width = compose::FlowLength::percent(1.0F);
  stage_flow.height = compose::FlowLength::percent(1.0F);
  stage_flow.grow = 1;
  // A zero minimum in both directions, here and on the column around the stage, lets the tiles
  // give up space in a small window instead of holding it open at their content's size.
  stage_flow.min_width = compose::FlowLength::px(0.0F);
  stage_flow.min_height = compose::FlowLength::px(0.0F);
  c.entity(parts.tile_stage).insert(stage_flow);
  compose::UiFlow stage_column = compose::full_width(compose::column());
  stage_column.grow = 1;
  stage_column.min_width = compose::FlowLength::px(0.0F);
  stage_column.min_height = compose::FlowLength::px(0.0F);
  stage_column.padding_left = stage_column.padding_right = compose::FlowLength::px(16.0F);
  const ecs::Entity stage_holder = compose::flow_node(c, stage_column, {parts.tile_stage});

  parts.captions_host = host_column(c, compose::full_width(compose::column()));
  const ecs::Entity overlay = captions::spawn_captions_overlay(c, theme, state.transcript, texts.captions);
  // This replaces the empty record from `host_column`. The child and the record have to name the
  // same entity, or a later replacement would work on the wrong one.
  c.entity(parts.captions_host).add_child(overlay).insert(MountedChild{overlay});

  compose::UiFlow bar_host = compose::full_width(compose::column());
  // With neither growth nor shrinking, the bar keeps its own height, and the stage column, which
  // grows by 1, takes the space that is left.
  bar_host.grow = 0;
  bar_host.shrink = 0;
  parts.control_bar_host = host_column(c, bar_host);
  const ecs::Entity bar = control::spawn_control_bar(c, p, catalog, root, state, devices);
  // As with the captions, the record is updated along with the child, so that a newly built bar
  // can take this one's place.
  c.entity(parts.control_bar_host).add_child(bar).insert(MountedChild{bar});

  // The overlay host starts empty and is filled by `mount_settings_content` when an overlay is
  // presented.
  parts.overlay_host = host_column(c, compose::full(compose::column()));

  const ecs::Entity main_column = compose::flow_node(
      c, compose::full(compose::column()), {top_bar, stage_holder, parts.captions_host, parts.control_bar_host});
  // Both layers are pinned to all four edges and cover the same area, so an open overlay does not
  // push the main column aside.
  for (ecs::Entity layer : {main_column, parts.overlay_host}) {
    vorla_framework::world::overlay::OverlayLayer(layer).left(0).right(0).top(0).bottom(0).spawn(c, p.direction);
  }
  vorla_framework::world::overlay::OverlayNode node = vorla_framework::world::overlay::OverlayNode::new_node();
  node.width(compose::FlowLength::percent(1.0F)).height(compose::FlowLength::percent(1.0F));
  // Everything on the screen sits just above the background: a skin's
  // sheet slices on the background would otherwise tie in depth with the
  // controls and may be drawn over them.
  node.depth = 0.001F;
  const ecs::Entity overlay_node = vorla_framework::world::overlay::spawn_overlay_node(node, c);
  c.entity(overlay_node).add_child(main_column).add_child(parts.overlay_host);
  compose::NativePanel background_panel = compose::panel(compose::full(compose::column()), 0.0F, theme.screens.surface_variant);
  background_panel.skin = vorla_framework::world::panel::SkinnedSurface{3, std::nullopt};  // a skin's background sheet
  const ecs::Entity background = std::move(background_panel).set_child(overlay_node).spawn(c);
  c.entity(background).insert(InCallBackground{});
  // The background is the one child the root gets here; everything else hangs below it.
  c.entity(root).add_child(background);
  return parts;
}

}  // namespace

ecs::Entity spawn_incall_root(ecs::Commands& commands) {
  // The root starts with just its layout and marker. That combination, `InCallRoot` without
  // `InCallParts`, is what the mount system looks for, so the content appears once that system has
  // run.
  const ecs::Entity root = compose::flow_node(commands, compose::full(compose::column()), {});
  commands.entity(root).insert(InCallRoot{});
  return root;
}

void mount_incall_views(ecs::Query<ecs::Entity, ecs::Opt<const ActiveCallPresentation&>, ecs::With<InCallRoot>,
                                   ecs::Without<InCallParts>>
                            roots,
                        ShellRecords shells, ShellDevices devices, ParticipantRecords participants,
                        ecs::Res<vorla_framework::l10n::Localizations> localizations,
                        ecs::Res<vorla_framework::l10n::LocalizationsConfig> config,
                        ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                        ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons,
                        ecs::Option<ecs::Res<vorla_framework::widgets::theme::ThemeSurfacePattern>> pattern,
                        ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction,
                        CaptionSettings caption_settings, ecs::Commands commands) {
  // Leaves before any records, texts or names are gathered when no root is waiting.
  if (roots.begin() == roots.end()) return;
  // With no shell, or more than one, the records are all null and the screen is still mounted.
  const CallRecords records = detail::read_records(shells).value_or(CallRecords{});
  const detail::DeviceView device_view = detail::read_devices(devices);
  const vorla_framework::l10n::Catalog catalog = config->catalog(localizations->locale);
  const InCallTexts texts = incall_texts(catalog);
  const Presentation p = detail::presentation_of(*theme, icons, pattern, direction);
  const std::string size = detail::caption_size(caption_settings);
  // Gathered once for all new roots; the names are worked out per root below, because each can
  // have its own presentation.
  const auto people = detail::all_participants(participants);
  for (auto [root, presentation] : roots) {
    const ActiveCallPresentation* shown = presentation ? &*presentation : nullptr;
    // The state has to be complete before the tree is built, since the labels, tiles, captions and
    // control bar all read their first values from it.
    InCallState state = build_incall_state(records, shown, participant_names(people, shown, records.session, texts),
                                           size, false, false);
    const InCallParts parts = build_tree(commands, root, state, p, catalog, texts, device_view.records());
    // The state is moved only after `build_tree` has finished reading it, while the texts are
    // copied because the next root needs them too. All three go in together, so `handle_action`,
    // which asks for state and parts, does not meet a root that has one without the other.
    commands.entity(root).insert(std::move(state), parts, texts);
  }
}

}  // namespace quon_call_ui::active
