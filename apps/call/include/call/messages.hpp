#pragma once
// The call application's localisation set-up: the locale "en" with the call
// UI's English catalogue, which holds every text of the application.
//
// `MessagesPlugin` replaces `LocalizationsConfig` whole with the locale "en"
// and no sources, and adds the call UI's `MessagesPlugin` (which appends the
// catalogue at PreStartup) unless it is already added; its finish step stops
// start-up with "MessagesPlugin requires L10nPlugin" when the localisation
// plugin is missing.

#include <string>

#include "ecs/plugin.hpp"

namespace call::messages {

class MessagesPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "call::messages::MessagesPlugin"; }
};

}  // namespace call::messages
