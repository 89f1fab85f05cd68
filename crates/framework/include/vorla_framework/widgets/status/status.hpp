#pragma once
// Status dots: a small disc in one of five theme colours (0 accent, 1 error,
// 2 success, 3 warning, 4 muted), built as a native panel. The colour is
// fixed at the spawn. A size that is not finite and positive stops the
// program with "status indicator size must be finite and positive".

#include <cstdint>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"

namespace vorla_framework::widgets::status {

struct StatusIndicatorState {
  uint8_t status = 0;
};

struct StatusDot {
  world::flow::SourceLocation created_at;
  float size = 8.0F;
  uint8_t status = 0;

  [[nodiscard]] StatusDot set_size(float side) &&;
  [[nodiscard]] StatusDot set_status(uint8_t value) &&;
  ecs::Entity spawn(ecs::Commands& commands, const theme::Theme& theme) &&;
};

StatusDot new_status_dot(world::flow::SourceLocation at = world::flow::SourceLocation::current());

// The theme colour of a status; values above 4 take the muted colour.
theme::ThemeColor status_color(const theme::Theme& theme, uint8_t status);

}  // namespace vorla_framework::widgets::status
