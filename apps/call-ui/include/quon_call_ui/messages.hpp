#pragma once
// The application's English texts: one table of (key, text) pairs, each key
// once, for the connect and pre-call screens, the in-call screen, the
// settings dialog, the share picker and the statistics page.
//
// `MessagesPlugin` adds `configure_catalog` to PreStartup; its finish step
// stops start-up with "MessagesPlugin requires L10nPlugin" when the
// localisation plugin is missing.

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "vorla_framework/l10n/plugin.hpp"

namespace quon_call_ui::messages {

using Entry = std::pair<std::string_view, std::string_view>;

std::span<const Entry> english_messages();

// Appends the table as one more source for "en". A configuration without any
// locale is replaced first by one of the locale "en" and no sources.
void configure_catalog(ecs::ResMut<vorla_framework::l10n::LocalizationsConfig> config);

class MessagesPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::messages::MessagesPlugin"; }
};

}  // namespace quon_call_ui::messages
