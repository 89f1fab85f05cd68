#pragma once
// Media queries: the primary window as a responsive layout sees it (logical
// size, scale factor, dark theme) plus the reduce-motion and text-scale
// preferences, and text sizes that follow them.
//
// `MediaQueryPlugin` inserts `MediaQuery` and adds, chained in Update,
// `sync_media_query` (refreshes the resource, writing only on a real change)
// and `project_media_text` (sets `TextFont` of every entity with a
// `BaseFontSize`, visiting only changed base sizes unless `MediaQuery`
// changed). Its finish step requires the motion plugin, which provides
// `ReduceMotion`.
//
// Text sizes are always finite or +infinity, never NaN or negative.

#include <cstdint>
#include <optional>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/motion/reduce_motion.hpp"
#include "vorla_framework/world/text/text_font.hpp"

namespace vorla_framework::media::query {

struct TextScale {
  enum class Kind : uint8_t { None = 0, Linear = 1, Nonlinear = 2 };
  Kind kind = Kind::None;
  float factor = 1.0f;

  static TextScale none() { return {}; }
  static TextScale linear(float f) { return {Kind::Linear, f}; }
  static TextScale nonlinear(float f) { return {Kind::Nonlinear, f}; }
  friend bool operator==(const TextScale&, const TextScale&) = default;
};

// Resource. Floats compare as values (a NaN is a difference).
struct MediaQuery {
  TextScale text_scale;
  float logical_width = 0.0f;
  float logical_height = 0.0f;
  float scale_factor = 1.0f;
  bool dark = false;
  // Carried over unchanged; nothing in the framework sets them.
  bool reserved_a = false;
  bool reserved_b = false;
  bool reduce_motion = false;
  friend bool operator==(const MediaQuery&, const MediaQuery&) = default;
};

// Component: the designed text size in pixels.
struct BaseFontSize {
  float value = 0.0f;
};

// Component beside `BaseFontSize`: a size chosen by a condition on the
// window. Conditions (w, h the logical size): 0 narrow, 0 < w < threshold;
// 1 portrait, 0 < w <= h; 2 landscape and low, 0 < h < w and h <= threshold.
// Any other kind never holds.
struct MediaTextSize {
  uint32_t condition = 0;
  float threshold = 0.0f;
  float matched = 0.0f;
  float otherwise = 0.0f;
};

bool media_condition_holds(uint32_t condition, float threshold, float width, float height);
// The pixel size of a text: selection by the optional media size, then the
// text scale. Zero, negative, infinite or NaN sizes become max(size, 0)
// unscaled; a scaled result below 0 (or NaN) becomes 0.
float media_text_pixel_size(float base, const MediaTextSize* media, const MediaQuery& query);

void sync_media_query(ecs::Query<ecs::Ref<ecs::std_plugins::Window>, ecs::With<ecs::std_plugins::PrimaryWindow>> windows,
                      ecs::Res<motion::ReduceMotion> reduce_motion, ecs::ResMut<MediaQuery> query);
void project_media_text(ecs::Res<MediaQuery> query,
                        ecs::Query<ecs::Ref<BaseFontSize>, ecs::Opt<const MediaTextSize&>, ecs::Mut<world::text::TextFont>> texts);

class MediaQueryPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::media::query
