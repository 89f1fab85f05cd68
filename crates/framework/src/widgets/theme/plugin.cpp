#include "vorla_framework/widgets/theme/plugin.hpp"

#include "base/check.hpp"
#include "image_codec/decode.hpp"

namespace vorla_framework::widgets::theme {
namespace pattern {

void load(ecs::Res<Theme> theme, ecs::ResMut<LoadedPattern> loaded,
          ecs::Option<ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>>> images, ecs::Commands commands) {
  const std::optional<SurfacePattern>& last = loaded.get().pattern;
  if (!theme.is_changed() && last) return;
  const SurfacePattern& p = theme->surface_pattern;
  if (theme.is_changed() && last && patterns_equal(*last, p)) return;
  if (p.kind != SurfacePattern::Kind::Jpeg) {
    loaded->pattern = p;
    commands.remove_resource<ThemeSurfacePattern>();
    return;
  }
  if (!images) return;  // no image store yet: a later run tries again
  auto decoded = image_codec::decode_image(p.bytes);
  if (!decoded) base::fatal("a theme's embedded surface pattern must be a valid JPEG");
  auto handle = (*images)->add(std::move(*decoded));
  commands.insert_resource(ThemeSurfacePattern{
      1, {p.width, p.height, p.width / 2, p.height / 2}, {1, 1, 1, p.opacity}, std::move(handle)});
  loaded->pattern = p;
}

}  // namespace pattern

void ThemePlugin::build(ecs::App& app) {
  ecs::World& w = app.world();
  if (!w.contains_resource<Theme>()) app.insert_resource(Theme{});
  if (!w.contains_resource<LoadedPattern>()) app.insert_resource(LoadedPattern{});
  if (!w.contains_resource<SkinSheets>()) app.insert_resource(SkinSheets{});
  app.add_systems(ecs::PreStartup, ecs::system<&pattern::load>());
  app.add_systems(ecs::PreUpdate, ecs::system<&pattern::load>());
}

}  // namespace vorla_framework::widgets::theme
