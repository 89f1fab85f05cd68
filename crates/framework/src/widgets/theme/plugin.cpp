/*
 * Turns two parts of a theme into images: its embedded surface pattern and the sheets painted by
 * its skin. `pattern::load` runs as a system, compares the theme's pattern with the last one it
 * settled and publishes or removes `ThemeSurfacePattern`. `skin_sheet_image` is called on demand
 * instead and answers from the `SkinSheets` cache where it can. `ThemePlugin` supplies the
 * resources that both depend on.
 */
#include "vorla_framework/widgets/theme/plugin.hpp"

#include <algorithm>
#include <bit>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "image_codec/decode.hpp"

namespace vorla_framework::widgets::theme {
namespace pattern {

namespace {

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  // The same pointer and length settle the question without reading the bytes, which is the usual
  // case for embedded data.
  return a.data() == b.data() || std::equal(a.begin(), a.end(), b.begin());
}

// The picture of `bytes`: the kept one (moved to the front), or decoded
// now and kept in front of the others.
ecs::std_plugins::Handle<ecs::std_plugins::Image> decoded_picture(
    LoadedPattern& loaded, ecs::std_plugins::Assets<ecs::std_plugins::Image>& images, std::span<const uint8_t> bytes) {
  auto& kept = loaded.decoded;
  const auto found =
      std::find_if(kept.begin(), kept.end(), [&](const LoadedPattern::Decoded& d) { return same_bytes(d.bytes, bytes); });
  if (found != kept.end()) {
    // Keeps the list ordered by last use: with A, B, C kept, asking for C gives C, A, B.
    std::rotate(kept.begin(), found, found + 1);
    return kept.front().image;
  }
  auto decoded = image_codec::decode_image(bytes);
  if (!decoded) base::fatal("a theme's embedded surface pattern must be a valid JPEG");
  // Drops the entries used longest ago, so that the insert below brings the list to the limit and
  // not past it.
  if (kept.size() >= DECODED_PATTERNS_KEPT) kept.resize(DECODED_PATTERNS_KEPT - 1);
  kept.insert(kept.begin(), LoadedPattern::Decoded{bytes, images.add(std::move(*decoded))});
  return kept.front().image;
}

}  // namespace

void load(ecs::Res<Theme> theme, ecs::ResMut<LoadedPattern> loaded,
          ecs::Option<ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>>> images, ecs::Commands commands) {
  const std::optional<SurfacePattern>& last = loaded.get().pattern;
  // An empty `last` means no pattern has been settled yet, so that run goes on even when the theme
  // is not flagged as changed.
  if (!theme.is_changed() && last) return;
  const SurfacePattern& p = theme->surface_pattern;
  // Any edit flags the whole theme, so a new colour alone ends here without touching the picture.
  if (theme.is_changed() && last && patterns_equal(*last, p)) return;
  if (p.kind != SurfacePattern::Kind::Jpeg) {
    loaded->pattern = p;
    commands.remove_resource<ThemeSurfacePattern>();
    return;
  }
  if (!images) return;  // no image store yet: a later run tries again
  auto handle = decoded_picture(*loaded, **images, p.bytes);
  commands.insert_resource(ThemeSurfacePattern{
      1, {p.width, p.height, p.width / 2, p.height / 2}, {1, 1, 1, p.opacity}, std::move(handle)});
  loaded->pattern = p;
}

}  // namespace pattern

SkinSheetKey skin_sheet_key(const SurfaceSkin& skin, uint8_t kind, const std::optional<ThemeColor>& tint) {
  SkinSheetKey key;
  key.skin = skin.identity();
  key.kind = kind;
  if (tint) {
    key.tinted = true;
    key.space = tint->space;
    // The channels are keyed by their bits, so equality is exact: 0.0 and -0.0 get separate
    // sheets, and a NaN channel still finds its own entry again.
    key.channels = {std::bit_cast<uint32_t>(tint->r), std::bit_cast<uint32_t>(tint->g),
                    std::bit_cast<uint32_t>(tint->b), std::bit_cast<uint32_t>(tint->a)};
  }
  return key;
}

std::optional<SkinSheets::Painted> skin_sheet_image(SkinSheets& sheets,
                                                     ecs::std_plugins::Assets<ecs::std_plugins::Image>& images,
                                                     const Theme& theme, uint8_t kind,
                                                     const std::optional<ThemeColor>& tint) {
  namespace sp = ecs::std_plugins;
  if (!theme.skin) return std::nullopt;
  const SkinSheetKey key = skin_sheet_key(*theme.skin.get(), kind, tint);
  if (const auto it = sheets.painted.find(key); it != sheets.painted.end()) return it->second;
  std::optional<SkinSheet> sheet = theme.skin->sheet(kind, tint);
  std::optional<SkinSheets::Painted> painted;
  // Four bytes per pixel are required: a 2 by 3 sheet must hold exactly 24. Widening to `size_t`
  // first keeps the product from overflowing in 32 bits.
  if (sheet && sheet->width > 0 && sheet->height > 0 &&
      sheet->pixels.size() == size_t{sheet->width} * sheet->height * 4) {
    sp::Image image = sp::Image::solid(sheet->width, sheet->height, {0, 0, 0, 0});
    image.data = std::move(sheet->pixels);
    painted = SkinSheets::Painted{images.add(std::move(image)), sheet->width, sheet->height, sheet->insets,
                                  sheet->flag};
  }
  // An empty result is stored too, so a skin with no usable sheet for this key is not asked to
  // paint it again.
  sheets.painted.emplace(key, painted);
  return painted;
}

void ThemePlugin::build(ecs::App& app) {
  ecs::World& w = app.world();
  // Resources that the app inserted beforehand are kept; only absent ones get defaults.
  if (!w.contains_resource<Theme>()) app.insert_resource(Theme{});
  if (!w.contains_resource<LoadedPattern>()) app.insert_resource(LoadedPattern{});
  if (!w.contains_resource<SkinSheets>()) app.insert_resource(SkinSheets{});
  // The startup run settles the pattern before the first regular update, and the second
  // registration follows later theme changes.
  app.add_systems(ecs::PreStartup, ecs::system<&pattern::load>());
  app.add_systems(ecs::PreUpdate, ecs::system<&pattern::load>());
}

}  // namespace vorla_framework::widgets::theme
