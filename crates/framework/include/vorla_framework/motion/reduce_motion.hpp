#pragma once
// The user's reduce-motion preference (resource). The motion plugin owns and
// fills it; other modules only read it.

namespace vorla_framework::motion {

struct ReduceMotion {
  bool value = false;
  friend bool operator==(const ReduceMotion&, const ReduceMotion&) = default;
};

// The plugin's registered name, for finish-step checks of plugins that need it.
inline constexpr const char* MOTION_PLUGIN_NAME = "vorla_framework::motion::MotionPlugin";

}  // namespace vorla_framework::motion
