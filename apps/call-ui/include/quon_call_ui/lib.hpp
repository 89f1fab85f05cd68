#pragma once
// CallUiPlugin: the call UI's own plugins (its message catalogue first, then
// the settings dialog, the tile stage, the in-call screen last), after inserting the default
// CallSettingsLayout unless the application provided one. Its finish step
// stops start-up with "CallUiPlugin requires ParticipantTilePlugin to
// project live tile state" when the participant tile plugin is missing.

#include <string>

#include "ecs/plugin.hpp"

namespace quon_call_ui {

class CallUiPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::CallUiPlugin"; }
};

}  // namespace quon_call_ui
