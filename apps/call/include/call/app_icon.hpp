#pragma once
// The window icon: the built-in 1024 x 1024 picture, decoded once, resampled
// to 256 x 256 with a Lanczos-3 filter and set on every window that does
// not have it yet; `IconInstalled` marks a served window.
//
// A built-in picture that does not decode stops the program with "bundled
// Call icon is valid PNG: {error}"; pixels the windowing layer refuses with
// "Call icon has valid RGBA dimensions: {error}".

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/windows.hpp"

namespace call::app_icon {

inline constexpr std::uint32_t ICON_SIDE = 256;

struct IconInstalled {};

// 8-bit RGBA rows, top first.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Exactly `width` x `height`, each axis filtered on its own with
// sinc(x) sinc(x/3) over |x| < 3 (widened by the scale when shrinking),
// edges clamped.
RgbaImage resize_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

// The 256 x 256 icon from the built-in picture (stops on a broken picture).
RgbaImage make_icon();

void set_window_icons(ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::Window>, ecs::Without<IconInstalled>> windows,
                      ecs::Local<std::optional<RgbaImage>> cache,
                      ecs::NonSend<event_loop_bridge::windows::BridgeWindows> table, ecs::Commands commands);

}  // namespace call::app_icon
