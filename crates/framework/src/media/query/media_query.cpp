/*
 * Keeps one MediaQuery resource in step with the primary window and the reduce-motion setting, and
 * turns base font sizes into pixel sizes from it. Each update first refreshes the resource, then
 * resizes text: all of it when the resource changed, otherwise just the entities whose
 * BaseFontSize changed. Both steps write only on a real difference, so that an equal value does
 * not count as a change.
 */
#include "vorla_framework/media/query/media_query.hpp"

#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::media::query {

using ecs::std_plugins::Window;
using ecs::std_plugins::WindowTheme;

// A window without a positive size matches no condition. Condition 0 excludes its threshold while
// condition 2 includes it, and a square window counts for condition 1, not 2.
bool media_condition_holds(uint32_t condition, float threshold, float w, float h) {
  switch (condition) {
    case 0:
      return 0.0f < w && w < threshold;
    case 1:
      return 0.0f < w && w <= h;
    case 2:
      return 0.0f < h && h < w && h <= threshold;
    default:
      return false;
  }
}

float media_text_pixel_size(float base, const MediaTextSize* media, const MediaQuery& q) {
  float size = base;
  if (media) {
    size = media_condition_holds(media->condition, media->threshold, q.logical_width, q.logical_height)
               ? media->matched
               : media->otherwise;
  }
  // Positive infinity leaves here as it is, unscaled.
  if (!(size > 0.0f) || std::isinf(size)) return size > 0.0f ? size : 0.0f;  // NaN and negatives give 0
  const float f = q.text_scale.factor;
  if (!std::isfinite(f)) return size;
  float out = size;
  switch (q.text_scale.kind) {
    case TextScale::Kind::None:
      return size;
    case TextScale::Kind::Linear:
      out = size * f;
      break;
    // With factor 1.5, 16 px gives 24, 20 px gives 30, and 40 px gives 40 + 30 - 20 = 50 instead
    // of 60.
    case TextScale::Kind::Nonlinear:
      // Small text scales by the factor; above 20 px it grows by a fixed
      // amount, continuous at 20 px.
      out = size <= 20.0f ? size * f : size + 20.0f * f - 20.0f;
      break;
  }
  return out > 0.0f ? out : 0.0f;
}

void sync_media_query(ecs::Query<ecs::Ref<Window>, ecs::With<ecs::std_plugins::PrimaryWindow>> windows,
                      ecs::Res<motion::ReduceMotion> reduce_motion, ecs::ResMut<MediaQuery> query) {
  MediaQuery next = query.get();
  const Window* window = nullptr;
  bool changed = false;
  size_t count = 0;
  for (const ecs::Ref<Window>& w : windows) {
    ++count;
    window = &w.get();
    changed = w.is_changed();
  }
  // With no primary window or several, the last window values stay; reduce_motion is refreshed
  // either way.
  if (count == 1 && changed) {
    float scale = window->resolution.effective_scale_factor();
    // A zero, negative or NaN scale would give infinite or NaN logical sizes.
    if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
    next.scale_factor = scale;
    // 1920 physical pixels at scale 1.5 are 1280 logical ones.
    next.logical_width = static_cast<float>(window->resolution.physical_width) / scale;
    next.logical_height = static_cast<float>(window->resolution.physical_height) / scale;
    next.dark = window->window_theme == WindowTheme::Dark;
  }
  next.reduce_motion = reduce_motion->value;
  query.set_if_neq(next);
}

void project_media_text(
    ecs::Res<MediaQuery> query,
    ecs::Query<ecs::Ref<BaseFontSize>, ecs::Opt<const MediaTextSize&>, ecs::Mut<world::text::TextFont>> texts) {
  const bool all = query.is_changed();
  for (auto [base, media, font] : texts) {
    if (!all && !base.is_changed()) continue;
    const float px = media_text_pixel_size(base->value, media ? &*media : nullptr, *query);
    const world::text::TextFont want{world::text::FontSizeUnit::Pixels, px};
    font.set_if_neq(want);
  }
}

void MediaQueryPlugin::build(ecs::App& app) {
  app.insert_resource(MediaQuery{});
  // Chained so that text is sized from this update's window values, not the previous ones.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&sync_media_query>(), ecs::system<&project_media_text>()));
}

void MediaQueryPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(motion::MOTION_PLUGIN_NAME)) {
    base::fatal("MediaQueryPlugin requires vorla_framework::motion::MotionPlugin");
  }
}

}  // namespace vorla_framework::media::query
