#pragma once
// Accessibility data. The tree is published by the bridge (over AT-SPI2
// here); the engine side holds the nodes and the flags.
//
// `AccessibilityRequested` is shared with the platform adapter, which sets
// it when an assistive technology asks for the tree (from any thread).
// `ManageAccessibilityUpdates` says whether the engine keeps the tree up
// to date (true) or an application does it itself. Action requests from
// assistive technologies arrive as `ActionRequest` messages. Systems that
// update nodes order against `AccessibilitySystems::Update` in PostUpdate.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ecs/entity.hpp"
#include "ecs/fwd.hpp"
#include "ecs/label.hpp"
#include "ecs/plugin.hpp"

namespace ecs::std_plugins {

enum class Role : uint8_t {
  Unknown, Window, Group, Button, CheckBox, RadioButton, Switch, Slider, SpinButton, TextInput, Label, Image,
  Link, List, ListItem, Menu, MenuItem, Tab, TabList, TabPanel, Dialog, Alert, ProgressIndicator, ScrollBar, Toolbar,
  Tooltip, Grid, Cell, PasswordInput, MultilineTextInput
};

enum class Toggled : uint8_t { False, True, Mixed };
enum class Action : uint8_t {
  Click, Focus, Blur, Collapse, Expand, Increment, Decrement, SetValue, ScrollIntoView, ShowContextMenu,
  CustomAction
};

// An action a node offers beyond the standard ones, named by its
// description.
struct CustomAction {
  int32_t id = 0;
  std::string description;
  friend bool operator==(const CustomAction&, const CustomAction&) = default;
};

struct AccessibilityNode {
  Role role = Role::Unknown;
  std::optional<std::string> label;
  // The text of a text input (masked for a password input).
  std::optional<std::string> value;
  std::vector<Entity> children;
  std::optional<double> numeric_value;
  std::optional<double> min_numeric_value;
  std::optional<double> max_numeric_value;
  std::optional<double> numeric_value_step;
  std::optional<Toggled> toggled;
  bool disabled = false;
  bool read_only = false;
  std::optional<std::string> description;
  // A hidden node is left out of the published tree (its children are not).
  bool hidden = false;
  std::optional<bool> expanded;
  std::optional<bool> selected;
  // The actions the node responds to, in the order they were added.
  std::vector<Action> actions;
  std::optional<std::vector<CustomAction>> custom_actions;

  bool supports(Action a) const;
};

struct AccessibilityRequested {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  bool get() const { return flag->load(std::memory_order_relaxed); }
  void set(bool v) const { flag->store(v, std::memory_order_relaxed); }
};

struct ManageAccessibilityUpdates {
  bool value = true;
};



struct ActionRequest {
  Action action = Action::Click;
  Entity target = Entity::PLACEHOLDER;
  std::optional<std::string> text_value;
  std::optional<double> numeric_value;
  // The requested custom action's id (with `Action::CustomAction`).
  std::optional<int32_t> custom_action;
};

ECS_LABEL_ENUM(AccessibilitySystems, Update)

struct AccessibilityPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
