#pragma once
// The theme plugin: `Theme` (kept when the process inserted one first),
// `LoadedPattern` and `SkinSheets`, and `pattern::load`, which decodes the
// theme's embedded surface pattern and publishes it to the panel painter as
// `ThemeSurfacePattern` (in PreStartup and before every update).
//
// The pictures of the last `DECODED_PATTERNS_KEPT` pattern byte strings stay
// decoded, so switching away from a patterned theme and back (or changing
// only a pattern's opacity or tile size) reuses the picture instead of
// decoding the JPEG again; an older picture is dropped when a newer one
// needs its place.
//
// A pattern that does not decode is a broken theme: the program stops with
// "a theme's embedded surface pattern must be a valid JPEG". Without an
// image store the pattern waits for a later run.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::theme {

inline constexpr size_t DECODED_PATTERNS_KEPT = 2;

// Resource: the last surface pattern `pattern::load` acted on, and the
// recently decoded pictures by their bytes (static storage, compared by
// content), most recent first.
struct LoadedPattern {
  struct Decoded {
    std::span<const uint8_t> bytes;
    ecs::std_plugins::Handle<ecs::std_plugins::Image> image;
  };
  std::optional<SurfacePattern> pattern;
  std::vector<Decoded> decoded;
};

// Resource of the panel painter: the decoded pattern and how to tile it.
struct ThemeSurfacePattern {
  uint32_t mode = 1;
  std::array<float, 4> size{};  // width, height, width / 2, height / 2
  std::array<float, 4> tint{};  // linear white, alpha = opacity
  ecs::std_plugins::Handle<ecs::std_plugins::Image> image;
};

// A sheet of a surface skin as it is kept: the skin, the kind and the
// tint's space and four channels (bit patterns, so every tint is its own
// key).
struct SkinSheetKey {
  SkinIdentity skin{};
  uint8_t kind = 0;
  bool tinted = false;
  ColorSpace space = ColorSpace::Srgb;
  std::array<uint32_t, 4> channels{};
  friend auto operator<=>(const SkinSheetKey&, const SkinSheetKey&) = default;
};
SkinSheetKey skin_sheet_key(const SurfaceSkin& skin, uint8_t kind, const std::optional<ThemeColor>& tint);

// Resource: decoded skin sheets by the address of their embedded bytes, and
// the painted sheets of surface skins, each painted once.
struct SkinSheets {
  std::map<const uint8_t*, ecs::std_plugins::Handle<ecs::std_plugins::Image>> sheets;
  // Skin bytes that did not decode: not decoded (nor reported) again; a
  // corrected theme brings other bytes.
  std::set<const uint8_t*> undecodable;
  // Painted sheets with their insets and flag; none where the skin has no
  // sheet of that kind (asked once, like the others).
  struct Painted {
    ecs::std_plugins::Handle<ecs::std_plugins::Image> image;
    uint32_t width = 0, height = 0;
    std::array<uint16_t, 4> insets{};
    uint8_t flag = 0;
  };
  std::map<SkinSheetKey, std::optional<Painted>> painted;
};

// The theme skin's sheet of `kind` under `tint` as an image of `images`:
// painted and added on the first request for its (identity, kind, tint),
// then the kept one. None when the theme has no skin or the skin paints no
// such sheet. Main thread.
std::optional<SkinSheets::Painted> skin_sheet_image(SkinSheets& sheets,
                                                     ecs::std_plugins::Assets<ecs::std_plugins::Image>& images,
                                                     const Theme& theme, uint8_t kind,
                                                     const std::optional<ThemeColor>& tint);

namespace pattern {
void load(ecs::Res<Theme> theme, ecs::ResMut<LoadedPattern> loaded,
          ecs::Option<ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>>> images, ecs::Commands commands);
}

class ThemePlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::theme
