#include "call/messages.hpp"

#include <memory>
#include <vector>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "quon_call_ui/messages.hpp"
#include "vorla_framework/l10n/plugin.hpp"

namespace call::messages {

void MessagesPlugin::build(ecs::App& app) {
  namespace l10n = vorla_framework::l10n;
  const l10n::Locale en = l10n::Locale::language_only("en");
  app.insert_resource(l10n::LocalizationsConfig({en}, {}));
  // The call UI's catalogue carries the application's texts; the call UI
  // plugin may have added it already.
  if (!app.is_plugin_added<quon_call_ui::messages::MessagesPlugin>()) {
    app.add_plugins(quon_call_ui::messages::MessagesPlugin{});
  }
}

void MessagesPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<vorla_framework::l10n::L10nPlugin>()) base::fatal("MessagesPlugin requires L10nPlugin");
}

}  // namespace call::messages
