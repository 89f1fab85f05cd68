#pragma once
// `AnchoredMenuPlugin`: the anchored menus' fifteen observers, the update
// group (keyboard navigation and the projections, before the world
// buttons' systems) and the post-layout pair (placement and reveal), each
// running only while some entity carries `AnchoredMenuState`.
//
// Finish stops start-up at the first missing prerequisite:
// "AnchoredMenuPlugin requires CorePlugin", "... ModalPlugin",
// "... WorldButtonPlugin", "... OverlayLayoutPlugin", "... ThemePlugin".

#include "ecs/plugin.hpp"

namespace vorla_framework::widgets::menu::anchored {

class AnchoredMenuPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::menu::anchored
