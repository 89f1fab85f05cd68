#pragma once
// The controls the settings and statistics widgets place but do not build:
// switch, slider, text field, dropdown, tab bar, navigation item, list tile
// and hairline. Each is handed in as a small builder, so the rows, the
// scaffold and the statistics lines stay the same whichever control widget
// stands behind them.
//
// Contracts the builders keep:
// - a switch raises `ButtonToggled` on its own entity when the user flips
//   it; `SwitchControl::write` shows a state without raising anything;
// - a slider carries the slider model (`SliderState`, `SliderConfig`) and
//   raises `SliderChangeStarted`, `SliderChanged`, `SliderChangeEnded` on its
//   own entity for user input only;
// - a dropdown delivers the user's choice to its owner itself;
// - a tab bar puts its selection components on the selection entity it is
//   given, with the index and presence it is given.
// A builder that was not given stops the program with "settings widgets
// were given no {} builder" (switch, slider, text field, dropdown, tab bar,
// navigation item, list tile, hairline).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/check.hpp"
#include "ecs/commands.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/world.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::settings {

using PictureHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;

[[noreturn]] inline void missing_builder(const char* which) {
  base::fatal(std::string("settings widgets were given no ") + which + " builder");
}

struct SwitchControl {
  // Spawns a switch showing `on`, named `label` for assistive technologies;
  // returns its entity.
  ecs::Entity (*spawn)(ecs::Commands& commands, const theme::Theme& theme, bool on, const std::string& label) = nullptr;
  // Shows `on` on the switch `control` when it differs; raises nothing.
  void (*write)(ecs::World& world, ecs::Entity control, bool on) = nullptr;
};

struct SliderParams {
  float value = 0.0F;
  float min = 0.0F;
  float max = 1.0F;
  // 0: continuous; otherwise the number of steps over the range.
  uint32_t steps = 0;
  std::optional<PictureHandle> picture;
  // The name assistive technologies read (the row's label).
  std::string label;
};
using SliderBuilder = std::function<ecs::Entity(ecs::Commands&, const theme::Theme&, const SliderParams&)>;

struct FieldParams {
  std::string initial;
  std::string hint;
  bool obscured = false;
  // The entity named as the field's owner.
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
};
using FieldBuilder = std::function<ecs::Entity(ecs::Commands&, const theme::Theme&, const FieldParams&)>;

template <class T>
struct DropdownOption {
  T value;
  std::string label;
  std::optional<std::string> detail;
  bool enabled = true;
};

template <class T>
struct DropdownParams {
  float width = 0.0F;
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  std::vector<DropdownOption<T>> options;
  T current;
  std::string label;  // the row's label, read by assistive tools with the choice
};
template <class T>
using DropdownBuilder = std::function<ecs::Entity(ecs::Commands&, const theme::Theme&, DropdownParams<T>)>;

struct TabItem {
  std::string text;
  std::optional<uint32_t> icon;
  friend bool operator==(const TabItem&, const TabItem&) = default;
};

struct TabBarParams {
  std::vector<TabItem> tabs;
  std::vector<ecs::Entity> actions;
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  size_t index = 0;
  bool selection_present = false;
};
using TabBarBuilder = std::function<ecs::Entity(ecs::Commands&, const theme::Theme&, const TabBarParams&)>;

// One entry of the settings rail, and the content of the header control.
struct NavItem {
  std::string text;
  std::optional<ecs::Entity> action;
  uint32_t icon = 0;
  bool selected = false;
  friend bool operator==(const NavItem&, const NavItem&) = default;
};
using NavItemBuilder = std::function<ecs::Entity(ecs::Commands&, const theme::Theme&, const NavItem&)>;

using ListTileBuilder = std::function<ecs::Entity(ecs::Commands&, const theme::Theme&, const std::string& title,
                                                  std::optional<ecs::Entity> trailing)>;
using HairlineBuilder = std::function<ecs::Entity(ecs::Commands&, const theme::Theme&)>;

}  // namespace vorla_framework::widgets::settings

namespace vorla_framework::widgets::settings {

// The step a slider of `params` moves by: (max - min) / steps, none for a
// continuous slider (steps 0).
inline std::optional<float> slider_step(const SliderParams& params) {
  if (params.steps == 0) return std::nullopt;
  return (params.max - params.min) / static_cast<float>(params.steps);
}

}  // namespace vorla_framework::widgets::settings
