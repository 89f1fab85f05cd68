#pragma once
// The settings dialog's shell: its plugin, the actions of its tab bar,
// navigation rail and depth switch, the observers that switch tab, depth
// and open state, the status line at its foot, and the settings root that
// the in-call screen mounts.
//
// Observers change `SettingsRoot` only when a field changes (and only then
// mark it changed); the synchronisation (`sync::synchronize`) sees the new
// tab or depth in the root's signature and rebuilds the dialog. Lookups
// that fail end a handler silently. Main thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "screens/settings/page.hpp"
#include "quon_engine/features/call/transcribe/plugin.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace quon_call_ui::settings {

using CallMetricsState = ::fenk_protocol::entity::state::app::call::metrics::CallMetricsState;
using TranscribeSettings = ::quon_engine::features::call::transcribe::kv::Settings;

// What an action entity of the dialog's navigation does: show a tab, or set
// the depth of a tab.
struct RootAction {
  enum Kind : std::uint8_t { Simple = 0, Advanced = 1, ShowTab = 2 };
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  Kind kind = ShowTab;
  // ShowTab: the tab shown; Simple / Advanced: the tab whose depth it sets.
  SettingsTab tab = SettingsTab::Camera;
};

// On the footer label: the tab whose status line it shows.
struct SettingsFooterText {
  SettingsTab tab = SettingsTab::Camera;
};

// On the dialog panel: the root it presents and the action a dismissal
// activates.
struct SettingsDialogClose {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  ecs::Entity close_action = ecs::Entity::PLACEHOLDER;
};

struct ShowSettingsTab : ecs::EntityEvent {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  SettingsTab tab = SettingsTab::Camera;
};
// Only tabs with depth take the flag.
struct ShowSettingsDepth : ecs::EntityEvent {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  SettingsTab tab = SettingsTab::Camera;
  bool advanced = false;
};
struct SetSettingsDialogOpen : ecs::EntityEvent {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  bool open = false;
};

// Adds the page plugins (appearance, devices, panes, permissions, quality,
// statistics, transcription), the observers below, the footer system in
// `SettingsProjection` and the synchronisation after the set.
class SettingsPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::SettingsPlugin"; }
};

// Queues SettingsRoot {no signature, the actions, no content, no size, all
// depths simple, `open`, `tab`} on `node`, OwnedBy `node` on each action
// entity given, then CallDevicesUpdateIntent.
void insert_settings_root(ecs::Commands& commands, ecs::Entity node, SettingsTab tab,
                          std::optional<ecs::Entity> close_action, std::optional<ecs::Entity> picker_action, bool open);

// Texts of the status line, their units the catalogue's "common.unit.*".
// kbps: "999 kbps", "1 Mbps", "2.5 Mbps" (one decimal, ties to even).
std::string video_rate_text(std::uint16_t kbps, const vorla_framework::l10n::Catalog& catalog);
// bits per second: "999 bps", "1 kbps", "1.23 Mbps".
std::string bit_rate_text(std::uint32_t bps, const vorla_framework::l10n::Catalog& catalog);
// The camera, screen and microphone lines tell what the first sending
// track of that kind reported over the last metrics window (its encoder's
// picture height, frame rate and measured bit rate), or that nothing of
// that kind is being sent.
std::string footer_text(SettingsTab tab, const TranscriptionSettings& transcription, const CallMetrics& metrics,
                        const vorla_framework::l10n::Catalog& catalog);

void activate(ecs::On<vorla_framework::widgets::button::ButtonActivated> event, ecs::Query<const RootAction&> actions,
              ecs::Query<ecs::Mut<SettingsRoot>> roots);
void show_tab(ecs::On<ShowSettingsTab> event, ecs::Query<ecs::Mut<SettingsRoot>> roots);
void show_depth(ecs::On<ShowSettingsDepth> event, ecs::Query<ecs::Mut<SettingsRoot>> roots);
void set_dialog_open(ecs::On<SetSettingsDialogOpen> event, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                     ecs::Commands commands);
void dismiss_dialog(ecs::On<vorla_framework::world::dialog::DialogPanelDismissed> event,
                    ecs::Query<const SettingsDialogClose&> panels, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                    ecs::Commands commands);

// Every update: rewrites each footer label (and its accessible label) whose
// status line changed; on a change of the built-in summariser's availability
// (one message a run) clears every root's signature.
void sync_settings_footer(
    ecs::Query<const CallSettingState&, const CallMetricsState&, ecs::With<quon_engine::features::common::shell::AppShell>>
        shell,
    ecs::Query<const SettingsFooterText&, ecs::Mut<vorla_framework::world::text::LabelValue>,
               ecs::Opt<ecs::Mut<ecs::std_plugins::AccessibilityNode>>>
        labels,
    ecs::Query<ecs::Mut<SettingsRoot>> roots, ecs::Option<ecs::Res<vorla_framework::l10n::Localizations>> locale,
    ecs::Option<ecs::Res<vorla_framework::l10n::LocalizationsConfig>> config,
    ecs::Option<ecs::Res<TranscribeSettings>> store,
    ecs::Option<ecs::MessageReader<quon_engine::features::call::transcribe::settings::BuiltinAvailabilityChanged>> availability,
    ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog);

// The transcription settings from the store, or the defaults without one.
TranscriptionSettings load_transcription(const ecs::Option<ecs::Res<TranscribeSettings>>& store);

}  // namespace quon_call_ui::settings
