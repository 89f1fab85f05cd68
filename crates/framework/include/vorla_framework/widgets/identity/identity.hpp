#pragma once
// The identity a widget stands for, put on tappable avatar tiles together
// with their world button so that a screen can tell whose tile was tapped.

#include <cstdint>

namespace vorla_framework::widgets::identity {

struct IdentityTarget {
  uint64_t key = 0;
  friend constexpr bool operator==(IdentityTarget, IdentityTarget) = default;
};

}  // namespace vorla_framework::widgets::identity
