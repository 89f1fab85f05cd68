#pragma once
// The state of a text field, on its editor entity (the world editor that
// receives keys and input-method text) and, in a full field, on its root.
//
// `TextValue` is the field's value: the committed clear text, apart from
// what the editor shows (one "*" per character for an obscured field).
// `TextSelection` mirrors the editor's selection in display bytes.
// `TextFieldConfig` carries the length cut, line limits, filter, masking and
// the two flags that refuse edits; application code writes
// `TextFieldEnabled` and `TextFieldReadOnly`, and the field's projection
// copies them into the configuration.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ecs/entity.hpp"

namespace vorla_framework::widgets::field {

struct TextValue {
  static constexpr bool tracks_column_changes = true;
  std::string value;
  friend bool operator==(const TextValue&, const TextValue&) = default;
};

struct TextSelection {
  uint32_t anchor = 0;
  uint32_t focus = 0;
  friend constexpr bool operator==(TextSelection, TextSelection) = default;
};

using TextFilter = std::shared_ptr<const std::function<std::string(const std::string&)>>;

struct LineLimits {
  uint32_t min_lines = 1;
  uint32_t max_lines = UINT32_MAX;
  friend constexpr bool operator==(LineLimits, LineLimits) = default;
};

struct TextFieldConfig {
  static constexpr bool tracks_column_changes = true;
  // Characters (Unicode scalar values); edits are cut to it.
  std::optional<uint32_t> max_length;
  std::optional<LineLimits> line_limits;
  // Runs on every user edit before the length cut.
  TextFilter filter;
  bool obscured = false;
  bool read_only = false;
  bool disabled = false;
};

struct TextFieldError {
  static constexpr bool tracks_column_changes = true;
  std::optional<std::string> text;
  friend bool operator==(const TextFieldError&, const TextFieldError&) = default;
};

struct TextFieldEnabled {
  static constexpr bool tracks_column_changes = true;
  bool enabled = true;
  friend constexpr bool operator==(TextFieldEnabled, TextFieldEnabled) = default;
};

struct TextFieldReadOnly {
  static constexpr bool tracks_column_changes = true;
  bool read_only = false;
  friend constexpr bool operator==(TextFieldReadOnly, TextFieldReadOnly) = default;
};

// For the platform's input method: numeric entry, then a second hint.
struct TextInputHints {
  bool numeric = false;
  bool second = false;
  friend constexpr bool operator==(TextInputHints, TextInputHints) = default;
};

// The field's entities: on the root of a full field, on the editor of a
// bare one. Requests sent to the root go to `editor`.
struct TextFieldParts {
  ecs::Entity editor = ecs::Entity::PLACEHOLDER;
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;
  std::optional<ecs::Entity> label;
  std::optional<ecs::Entity> hint;
  std::optional<ecs::Entity> support;
  std::optional<ecs::Entity> counter;
};

// Markers: the editor belongs to a field, built by the field's view.
struct RetainedTextField {};
struct NativeField {};

// Markers of a full field's labels.
struct TextFieldLabel {};
struct TextFieldHint {};
struct TextFieldSupportLine {};
struct TextFieldCounter {};

// The entities that receive the field's notifications; a field without one
// raises no such notification.
struct TextFieldSubmitAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
};
struct TextFieldChangedAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
};
struct TextFieldFocusAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
};
struct TextFieldBlurAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
};

}  // namespace vorla_framework::widgets::field
