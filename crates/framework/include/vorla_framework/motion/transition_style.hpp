#pragma once
// `TransitionStyle`: how a subtree animates out. Also the theme's default
// transition (kind 2 in the start preset).

#include <cstdint>

#include "reactive_render/plan/components.hpp"

namespace vorla_framework::motion {

struct TransitionStyle {
  // -1: the theme's default transition (inside a `Transition` only);
  // 0: none; 1: fade; 2: shader effect.
  int32_t kind = 0;
  float duration = 0;  // seconds
  // Template of the shader effect of kind 2: the parameters, the effect
  // description, and its two flags (`flag`, `variant`).
  reactive_render::plan::ReactiveShaderEffect effect;
  friend bool operator==(const TransitionStyle&, const TransitionStyle&) = default;
};

}  // namespace vorla_framework::motion
