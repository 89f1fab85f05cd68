// The connect screen following the connection status: `project_connection`
// relabels the button and shows or hides the failure line; the texts it
// and the mount show.

#include "screens/connect/view.hpp"

#include <string>

#include "quon_call_engine/state/session.hpp"
#include "vorla_framework/l10n/text.hpp"
#include "vorla_framework/widgets/button/native.hpp"

namespace call::views::connect {

namespace {

namespace text = vorla_framework::world::text;
using vorla_framework::world::display::DisplayValue;

}  // namespace

// An empty result means there is no endpoint to name. The port is printed as stored, without the
// default the form would show for 0.
std::string endpoint_text(const ConnectView* view) {
  if (view == nullptr || view->host().empty()) return {};
  return std::string(view->host()) + ":" + std::to_string(view->port());
}

std::string_view button_key(ConnectionStatus status) {
  // Idle and Failed share the plain action label because a press starts an attempt from either.
  // The switch has no default, so compilers that check enum switches can point out a status added
  // later.
  switch (status) {
    case ConnectionStatus::Connecting: return "connect.connecting";
    case ConnectionStatus::Connected: return "connect.connected";
    case ConnectionStatus::Idle:
    case ConnectionStatus::Failed: break;
  }
  return "connect.action";
}

std::string failure_text(const vorla_framework::l10n::Catalog& texts, ConnectionStatus status,
                         const std::string& endpoint) {
  if (status != ConnectionStatus::Failed) return {};
  return vorla_framework::l10n::text::format(texts, "connect.failure", {{"endpoint", endpoint}});
}

// Covers status changes after mounting; the status at mount time is already built into the
// widgets. Screens are looped over, so having none mounted is harmless.
void project_connection(
    ecs::Query<const ConnectionState&, ecs::With<AppShell>, ecs::Changed<ConnectionState>> changed,
    ecs::Query<const ConnectView&, ecs::With<AppShell>> views, ecs::Query<const ConnectScreen&> screens,
    ecs::Query<ecs::Mut<text::LabelValue>> labels, ecs::Query<ecs::Mut<DisplayValue>> displays,
    ecs::Commands commands) {
  auto state = changed.single();
  if (!state) return;
  const ConnectionStatus status = quon_call_engine::state::session::connection_status(&*state);
  auto view = views.single();
  // The endpoint is read at the moment of the change and may be empty if no view exists.
  const std::string endpoint = endpoint_text(view ? &*view : nullptr);
  namespace button = vorla_framework::widgets::button;
  for (const ConnectScreen& screen : screens) {
    commands.trigger(button::SetButtonLabel::on(screen.connect_button, screen.texts.text(button_key(status))));
    commands.entity(screen.connect_button).insert(button::NativeButtonEnabled{status != ConnectionStatus::Connecting});
    // The text is rewritten on each change, not only on failure: leaving Failed empties it, and
    // the next line hides the label.
    if (auto label = labels.get(screen.failure_label)) (*label)->text = failure_text(screen.texts, status, endpoint);
    // Shown for Failed alone, so a new attempt hides the old failure as soon as the status becomes
    // Connecting.
    if (auto display = displays.get(screen.failure_label)) (*display)->shown = status == ConnectionStatus::Failed;
  }
}

}  // namespace call::views::connect
