#pragma once
// The theme plugin: `Theme` (kept when the process inserted one first),
// `LoadedPattern` and `SkinSheets`, and `pattern::load`, which decodes the
// theme's embedded surface pattern and publishes it to the panel painter as
// `ThemeSurfacePattern` (in PreStartup and before every update).
//
// A pattern that does not decode is a broken theme: the program stops with
// "a theme's embedded surface pattern must be a valid JPEG". Without an
// image store the pattern waits for a later run.

#include <array>
#include <map>
#include <set>
#include <optional>

#include "ecs/app/app.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::theme {

// Resource: the last surface pattern `pattern::load` acted on.
struct LoadedPattern {
  std::optional<SurfacePattern> pattern;
};

// Resource of the panel painter: the decoded pattern and how to tile it.
struct ThemeSurfacePattern {
  uint32_t mode = 1;
  std::array<float, 4> size{};  // width, height, width / 2, height / 2
  std::array<float, 4> tint{};  // linear white, alpha = opacity
  ecs::std_plugins::Handle<ecs::std_plugins::Image> image;
};

// Resource: decoded skin sheets by the address of their embedded bytes.
struct SkinSheets {
  std::map<const uint8_t*, ecs::std_plugins::Handle<ecs::std_plugins::Image>> sheets;
  // Skin bytes that did not decode: not decoded (nor reported) again; a
  // corrected theme brings other bytes.
  std::set<const uint8_t*> undecodable;
};

namespace pattern {
void load(ecs::Res<Theme> theme, ecs::ResMut<LoadedPattern> loaded,
          ecs::Option<ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>>> images, ecs::Commands commands);
}

class ThemePlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::theme
