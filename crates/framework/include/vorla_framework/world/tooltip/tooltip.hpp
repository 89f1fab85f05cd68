#pragma once
// `CommandTooltip`: the tooltip text of a command widget. Nothing in the
// scene world reads it; the tooltip layer shows it.

#include <string>

namespace vorla_framework::world::tooltip {

struct CommandTooltip {
  std::string text;
  friend bool operator==(const CommandTooltip&, const CommandTooltip&) = default;
};

}  // namespace vorla_framework::world::tooltip
