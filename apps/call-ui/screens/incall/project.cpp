// The in-call screen's projection: the systems that write a changed state
// onto the mounted widgets: the refresh, the retheme of what the tree took
// from the theme once, and the statistics pacing. The state itself, records
// to `InCallState` and its texts (pure), is in state.cpp.

#include "screens/incall/view.hpp"

#include "ecs/relationship.hpp"
#include "vorla_framework/world/flow/compose.hpp"
#include "screens/incall/captions/overlay.hpp"
#include "screens/incall/tile.hpp"
#include "screens/control_bar/view.hpp"
#include "vorla_framework/focus/focus.hpp"

namespace quon_call_ui::active {

namespace compose = ::vorla_framework::world::flow::compose;

namespace display = ::vorla_framework::world::display;
namespace text = ::vorla_framework::world::text;
namespace th = ::vorla_framework::widgets::theme;

namespace {

// Carries changed records and theme colours onto widgets that are already mounted. refresh_changed
// computes the next InCallState for each root, compares it with the stored one and touches only
// the parts whose inputs differ; simple values are written in place, while the captions and the
// control bar are respawned through replace_mounted_child. The retheme systems recolour surfaces,
// texts and copy buttons when the theme changes. Throughout, values are compared before they are
// written, mostly past change detection, so that unchanged widgets do not wake the systems that
// watch them.
template <class Labels>
void set_label(Labels& labels, ecs::Entity e, const std::string& value) {
  if (auto found = labels.get(e)) {
    auto& label = *found;
    if (label.bypass_change_detection().text != value) label.get_mut().text = value;
  }
}

}  // namespace

void replace_mounted_child(ecs::Commands& commands, const ecs::Query<const MountedChild&>& hosts, ecs::Entity host,
                           std::optional<ecs::Entity> child) {
  // A host without a MountedChild is taken as a first mount: nothing is despawned and the child is
  // simply added.
  if (auto current = hosts.get(host)) {
    const MountedChild& mounted = *current;
    if (mounted.child) {
      // The focused control of a rebuilt part (a switch just pressed by
      // keyboard) is focused again in its new build.
      if (child) commands.queue(vorla_framework::focus::CarryFocus{*mounted.child, *child});
      // Queued after CarryFocus on purpose: the old child must still exist when the focus is moved
      // from it to the new build.
      commands.entity(*mounted.child).try_despawn();
    }
  }
  if (child) commands.entity(host).add_child(*child);
  // The record is written even when there is no child. Otherwise it would go on naming the
  // despawned entity, and the next call would try to carry focus from it.
  commands.entity(host).insert(MountedChild{child});
}

void refresh_changed(ChangedShells changed_shells, ecs::Query<ecs::Entity, ecs::Changed<CallSessionParticipant>> changed_people,
                     ecs::Query<ecs::Entity, ecs::Changed<ActiveCallPresentation>> changed_presentations,
                     ShellRecords shells, ShellDevices devices, ParticipantRecords participants,
                     ecs::Query<ecs::Entity, ecs::Mut<InCallState>, const InCallParts&, const InCallTexts&,
                                ecs::Opt<const ActiveCallPresentation&>>
                         roots,
                     ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
                     ecs::Query<ecs::Mut<ecs::std_plugins::AccessibilityNode>> nodes,
                     ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>> displays,
                     ecs::Query<const MountedChild&> hosts,
                     ecs::Query<const TileBinding&, ecs::Mut<tile::ParticipantTileState>> tiles,
                     ecs::Query<ecs::Mut<::quon_call_ui::tile::TilingInput>> stage_inputs,
                     ecs::Res<vorla_framework::l10n::Localizations> localizations,
                     ecs::Res<vorla_framework::l10n::LocalizationsConfig> config,
                     ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                     ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons,
                     ecs::Option<ecs::Res<vorla_framework::widgets::theme::ThemeSurfacePattern>> pattern,
                     ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction,
                     CaptionSettings caption_settings, ecs::Commands commands) {
  const bool theme_changed = theme.is_changed();
  // The screen is refreshed when a shell record, a participant, a call presentation or the theme
  // changed. A new input of InCallState needs its own term here, or its changes wait until
  // something else opens the gate.
  const bool gate = changed_shells.begin() != changed_shells.end() || changed_people.begin() != changed_people.end() ||
                    changed_presentations.begin() != changed_presentations.end() || theme_changed;
  if (!gate) return;
  const std::optional<CallRecords> records = detail::read_records(shells);
  if (!records) return;
  // Only a rebuilt control bar reads the catalogue and the device records;
  // assembling the catalogue is most of a refresh that does not rebuild it.
  std::optional<vorla_framework::l10n::Catalog> catalog;
  // Like the catalogue, filled by the first root that rebuilds its bar and then shared by the
  // remaining roots of this run.
  std::optional<detail::DeviceView> device_view;
  const Presentation p = detail::presentation_of(*theme, icons, pattern, direction);
  const std::string size = detail::caption_size(caption_settings);
  const auto people = detail::all_participants(participants);

  for (auto [root, state_ref, parts, texts, presentation] : roots) {
    // A reference into the stored component, not a copy: it stays valid as the old state only
    // until `next` is moved in at the end of the loop body.
    const InCallState& old = state_ref.bypass_change_detection();
    const ActiveCallPresentation* shown = presentation ? &*presentation : nullptr;
    // Whether the settings and the picker are open is not derived from the records, so both flags
    // are handed over from the old state and survive the refresh.
    InCallState next = build_incall_state(*records, shown, participant_names(people, shown, records->session, texts),
                                          size, old.settings_open, old.picker_open);
    // A theme change goes on even with an equal state, because the control bar has its colours
    // built in and must be respawned. In that case the comparisons of state fields below find
    // nothing to do.
    if (next == old && !theme_changed) continue;

    if (next.call_code_text != old.call_code_text) {
      set_label(labels, parts.call_code_label, next.call_code_text);
      // The accessibility label is a separate component from the visible text and has to follow
      // it, or a screen reader would go on reading the previous call code.
      if (auto node = nodes.get(parts.call_code_label)) {
        auto& n = *node;
        if (n.bypass_change_detection().label != next.call_code_text) n.get_mut().label = next.call_code_text;
      }
    }
    if (next.presentation_text != old.presentation_text) {
      // An absent text clears the label; the switch between label and placeholder is made
      // separately below.
      set_label(labels, parts.presentation_label, next.presentation_text.value_or(std::string()));
    }
    if (next.presentation_text_absent != old.presentation_text_absent) {
      // Placeholder and label always receive opposite values, so one of the two is displayed and
      // never both.
      display::SetCommandDisplay{next.presentation_text_absent}.queue(commands, parts.presentation_placeholder);
      display::SetCommandDisplay{!next.presentation_text_absent}.queue(commands, parts.presentation_label);
    }
    if (next.recording != old.recording) {
      if (auto shown_value = displays.get(parts.recording_badge)) {
        auto& d = *shown_value;
        d.get_mut().shown = recording_badge_shown(next.recording);
      }
      set_label(labels, parts.recording_label, recording_text(next.recording, texts));
    }
    if (captions::transcript_differs(old.transcript, next.transcript)) {
      replace_mounted_child(commands, hosts, parts.captions_host,
                            captions::spawn_captions_overlay(commands, *theme, next.transcript, texts.captions));
    }
    // Lists the state fields that rebuild the bar. The captions count only as on or off, so a new
    // caption line does not respawn it. A field newly shown by the bar has to be added here.
    const bool bar_changed = next.recording.active != old.recording.active ||
                             next.layout_choice != old.layout_choice || next.microphone_on != old.microphone_on ||
                             next.camera_on != old.camera_on || next.screen_on != old.screen_on ||
                             next.camera_missing != old.camera_missing ||
                             captions_on(next.transcript) != captions_on(old.transcript);
    if (bar_changed || theme_changed) {
      if (!catalog) catalog = config->catalog(localizations->locale);
      if (!device_view) device_view = detail::read_devices(devices);
      replace_mounted_child(commands, hosts, parts.control_bar_host,
                            control::spawn_control_bar(commands, p, *catalog, root, next, device_view->records()));
    }
    if (next.tracks != old.tracks || next.layout_choice != old.layout_choice ||
        next.focused_tile != old.focused_tile) {
      ::quon_call_ui::tile::TilingInput input = detail::stage_input(next);
      // The stage gets its input only when it differs from the stored one, so a refresh that leads
      // to the same tiling does not mark it as changed.
      if (auto stored = stage_inputs.get(parts.tile_stage)) {
        auto& in = *stored;
        if (!(in.bypass_change_detection() == input)) in.get_mut() = std::move(input);
      }
    }
    for (auto [binding, tile_state] : tiles) {
      // The query yields the tiles of all roots, and each root may project only its own.
      if (binding.owner != root) continue;
      tile::ParticipantTileState projected = project_tile_state(next, binding.key, texts);
      // The image is not part of the projection. It is copied over from the live tile before the
      // comparison; without this, a tile with an image would look different and be written back
      // without it.
      projected.video_image = tile_state.bypass_change_detection().video_image;
      if (!(projected == tile_state.bypass_change_detection())) tile_state.get_mut() = std::move(projected);
    }
    // Must come last: it replaces the value `old` refers to and leaves `next` moved from. The
    // tiles above still needed `next`.
    state_ref.get_mut() = std::move(next);
  }
}

// Recolours the parts that took their colours once, when they were built. The badge query excludes
// backgrounds, which keeps the two queries that write ReactiveSurface from ever reaching the same
// entity.
void retheme_screen(
    ecs::Res<th::Theme> theme,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::With<InCallBackground>> backgrounds,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::With<InCallRecordingBadge>,
               ecs::Without<InCallBackground>>
        badges,
    ecs::Query<ecs::Mut<text::Text3dStyle>, ecs::With<InCallTopBarText>> labels) {
  if (!theme.is_changed()) return;
  const auto refill = [](auto& surfaces, const th::ThemeColor& color) {
    // The panel is described but never spawned; it serves only to turn the theme colour into the
    // same kind of fills a built panel has, ready to compare and assign.
    const std::vector<reactive_render::surface::ReactivePaint> fills = compose::panel(compose::column(), 0.0F, color).surface.fills;
    for (auto surface : surfaces) {
      if (!(surface.get().fills == fills)) surface.get_mut().fills = fills;
    }
  };
  refill(backgrounds, theme->screens.surface_variant);
  refill(badges, theme->screens.surface);
  const ecs::std_plugins::Color ink = compose::engine(theme->content);
  for (auto style : labels) {
    if (style.get().color != ink) style.get_mut().color = ink;
  }
}

void retheme_copy_buttons(ecs::Res<th::Theme> theme,
                          ecs::Query<ecs::Mut<vorla_framework::widgets::button::ThemedNativeButton>, ecs::With<InCallCopyButton>>
                              buttons) {
  if (!theme.is_changed()) return;
  // Held as optionals to match the button's inputs, where a colour may be unset; an unset colour
  // compares unequal and is filled in.
  const std::optional<th::ThemeColor> fill = theme->screens.surface;
  const std::optional<th::ThemeColor> icon = control::control_icon_color(*theme, control::ControlRole::Surface);
  for (auto button : buttons) {
    const auto& inputs = button.get().inputs;
    // Both colours must match for a button to be skipped. If only the icon colour is new, both are
    // written again, which marks the button as changed once.
    if (inputs.container_color == fill && inputs.content_color == icon) continue;
    auto& next = button.get_mut().inputs;
    next.container_color = fill;
    next.content_color = icon;
  }
}

void pace_shown_statistics(
    ecs::Query<const vorla_framework::widgets::participant_tile::TileStatsOpen&> tiles,
    ecs::Query<ecs::Entity, ecs::With<settings::stat::MetricText>> figures,
    ecs::Option<ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer>> pacer) {
  if (!pacer) return;
  // Statistics count as shown as soon as one metric text exists or one tile has its statistics
  // open. With two tiles, one open and one closed, the result is true.
  bool shown = !figures.is_empty();
  for (const auto& open : tiles) shown |= open.open;
  // Only the two transitions write to the pacer: shown and not yet paced sets the entry, hidden
  // and still paced removes it. Reading past change detection keeps the steady frames in between
  // from marking the pacer as changed.
  const bool paced = (*pacer).bypass_change_detection().contains<StatisticsPacing>();
  if (shown && !paced) {
    (*pacer)->set<StatisticsPacing>(event_loop_bridge::config::WaitDuration::from_millis(STATISTICS_PACING_MS));
  } else if (!shown && paced) {
    (*pacer)->remove<StatisticsPacing>();
  }
}

}  // namespace quon_call_ui::active
