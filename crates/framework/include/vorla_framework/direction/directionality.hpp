#pragma once
// The application's layout direction. The direction module reads it; the
// localisation plugin sets it from the active locale.

#include <cstdint>

namespace vorla_framework::direction {

enum class LayoutDirection : uint8_t { LeftToRight, RightToLeft };

// Resource.
struct Directionality {
  LayoutDirection value = LayoutDirection::LeftToRight;
  friend bool operator==(const Directionality&, const Directionality&) = default;
};

}  // namespace vorla_framework::direction
