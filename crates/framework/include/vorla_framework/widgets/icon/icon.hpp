#pragma once
// The icon font resources that the application inserts at start-up once its
// icon font is registered. Icon labels, button icons and avatar fallback
// icons use `IconFamily` when their description names no family.

#include <memory>
#include <string>

#include "ecs/std_plugins/asset.hpp"
#include "vorla_framework/font/embedded_font_registry.hpp"

namespace vorla_framework::widgets::icon {

// The strong handle of the icon font: holding it keeps the font loaded.
struct IconFont {
  ecs::std_plugins::Handle<font::FontAsset> handle;
};

// The icon font's family name, shared and never changed.
struct IconFamily {
  std::shared_ptr<const std::string> family;
};

}  // namespace vorla_framework::widgets::icon
