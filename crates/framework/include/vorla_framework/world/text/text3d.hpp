#pragma once
// The 3D text facility: styled runs laid out for an entity, with the laid-out
// size and first baseline reported for the flow layout.
//
// An entity carries `Text3d` (its runs), `Text3dStyle`, `Text3dBounds` (the
// wrap width) and `Text3dLineLayout`; `layout_text3d`, in the set
// `Text3dSystems::Layout`, lays out again only an entity one of whose four
// inputs changed, and writes `Text3dDimensions` (only when it differs) and
// the positioned glyphs in `Text3dGlyphs`. `measure_text3d`, in the layout
// set `PreCompute`, copies the dimensions of flow nodes into `UiFlowMeasure`
// and `UiFlowBaseline` and asks for their flow tree to be solved again, so a
// new measure is laid out in the same update.
//
// An empty text reports one line of height and no width, so a label set to
// "" shrinks to zero width (a height of 0 would never reach the layout).
//
// Fonts come from the `TextFonts` resource, filled with DejaVu Sans (and the
// colour emoji face when installed) when the plugin is built; the
// application adds its own with `TextFonts::load`.
//
// Thread: systems of the main world's post-update schedule.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/font/font_database.hpp"
#include "vorla_framework/font/text_layout.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::text {

using ecs::std_plugins::Color;

// The style of a run that sets its own; a plain-string run has none and
// takes the entity's `Text3dStyle`.
struct Text3dRunStyle {
  std::string family = "sans-serif";
  float font_size = 16.0F;
  uint16_t weight = 400;
  font::Slant slant = font::Slant::Upright;
  Color color = Color::white();
  friend bool operator==(const Text3dRunStyle&, const Text3dRunStyle&) = default;
};

struct Text3dRun {
  std::string text;
  std::optional<Text3dRunStyle> style;  // none: a plain-string run
  bool plain() const { return !style.has_value(); }
  friend bool operator==(const Text3dRun&, const Text3dRun&) = default;
};

struct Text3d {
  static constexpr bool tracks_column_changes = true;
  std::vector<Text3dRun> runs;
  friend bool operator==(const Text3d&, const Text3d&) = default;
};

// A second glyph paint and its two numbers, forwarded untouched.
struct GlyphEffect {
  Color color;
  float a = 0.0F;
  float b = 0.0F;
  friend bool operator==(const GlyphEffect&, const GlyphEffect&) = default;
};

struct Text3dStyle {
  static constexpr bool tracks_column_changes = true;
  std::string family = "sans-serif";
  std::pair<float, float> anchor{0.0F, 0.0F};
  float font_size = 16.0F;
  float line_height = 1.0F;     // multiple of the font size
  float letter_spacing = 0.0F;  // multiple of the font size
  Color color = Color::white();
  std::optional<GlyphEffect> glyph_effect;
  std::optional<std::pair<float, float>> world_scale;
  uint16_t weight = 400;
  font::Slant slant = font::Slant::Upright;
  float align = 0.0F;  // 0 start, 0.5 centre, 1 end
  friend bool operator==(const Text3dStyle&, const Text3dStyle&) = default;
};

struct Text3dBounds {
  static constexpr bool tracks_column_changes = true;
  float width = std::numeric_limits<float>::max();
  friend bool operator==(const Text3dBounds&, const Text3dBounds&) = default;
};

struct Text3dLineLayout {
  static constexpr bool tracks_column_changes = true;
  uint32_t max_lines = 0;  // 0: no limit
  uint8_t wrap = 3;        // 0 none, 1 any grapheme, 2 words, 3 words and inside long words
  bool ellipsis = false;
  friend bool operator==(const Text3dLineLayout&, const Text3dLineLayout&) = default;
};

// Output: the laid-out size and first baseline, layout units.
struct Text3dDimensions {
  static constexpr bool tracks_column_changes = true;
  float width = 0.0F;
  float height = 0.0F;
  float baseline = 0.0F;
  friend bool operator==(const Text3dDimensions&, const Text3dDimensions&) = default;
};

// Output: the positioned glyphs of the last layout.
struct Text3dGlyphs {
  static constexpr bool tracks_column_changes = true;
  font::TextLayout layout;
};

// Output: the text's glyph atlas image (one per text, replaced in place when
// the text changes, so its handle stays). Until the first meshing it is the
// fixed default atlas, `default_glyph_atlas()`, which holds no image.
struct Text3dAtlas {
  static constexpr bool tracks_column_changes = true;
  ecs::std_plugins::Handle<ecs::std_plugins::Image> image = default_glyph_atlas();
  static ecs::std_plugins::Handle<ecs::std_plugins::Image> default_glyph_atlas();
};

// Physical pixels per layout unit that glyphs are rasterised for (the
// window's scale factor), the atlas settings, and the world scale used when
// a text has no layout root above it and sets no world scale of its own.
struct TextRasterSettings {
  // Physical pixels per layout unit: the primary window's scale factor
  // (`sync_text_window_scale`).
  float pixels_per_unit = 1.0F;
  // Smallest raster size in px: smaller glyphs are rasterised at this size
  // and scaled down (default 24).
  float min_raster_px = 24.0F;
  // Glyph-origin pixel snapping (default on).
  bool snap_origins = true;
};

// The fonts the facility lays out with, and registered fonts waiting to be
// loaded into the database (loaded before the next layout).
struct TextFonts {
  std::shared_ptr<font::FontDatabase> database = std::make_shared<font::FontDatabase>();
  std::optional<std::vector<std::shared_ptr<const std::vector<uint8_t>>>> pending;
};

ECS_LABEL_ENUM(Text3dSystems, Layout)

// The layout input of one entity.
font::LayoutParams layout_params(const Text3dStyle& style, const Text3dBounds& bounds,
                                 const Text3dLineLayout& lines);
std::vector<font::TextRun> layout_runs(const Text3d& text, const Text3dStyle& style);

// Loads the fonts waiting in `TextFonts::pending`.
void load_pending_fonts(ecs::ResMut<TextFonts> fonts);
// Lays every text out again when the fonts changed (a font registered or
// loaded can change any text's fallback) or the raster settings did.
// Follows the primary window's effective scale factor (its override when
// set) into `TextRasterSettings::pixels_per_unit`, so glyphs are rasterised at
// the physical size. Without a primary window the setting is left alone.
void sync_text_window_scale(
    ecs::Query<const ecs::std_plugins::Window&, ecs::With<ecs::std_plugins::PrimaryWindow>,
               ecs::Changed<ecs::std_plugins::Window>>
        windows,
    ecs::ResMut<TextRasterSettings> raster);

void relayout_on_new_fonts(ecs::Res<TextFonts> fonts, ecs::Res<TextRasterSettings> raster,
                           ecs::Query<ecs::Mut<Text3dBounds>> texts);

void layout_text3d(ecs::Res<TextFonts> fonts,
                   ecs::Query<const Text3d&, const Text3dStyle&, const Text3dBounds&, const Text3dLineLayout&,
                              ecs::Mut<Text3dDimensions>, ecs::Mut<Text3dGlyphs>,
                              ecs::Or<ecs::Changed<Text3d>, ecs::Changed<Text3dStyle>, ecs::Changed<Text3dBounds>,
                                      ecs::Changed<Text3dLineLayout>>>
                       texts);

// Marker of a text meshed at the default world scale because no layout
// root lay above it and its style sets no world scale: a subtree built
// before it joins its surface (an anchored menu's rows) is meshed so.
struct Text3dUnrooted {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
};

// Rebuilds the atlas image and the glyph mesh of every text laid out again
// (a change of `TextRasterSettings` lays every text out again). World units per
// layout unit: the style's world scale when set, else the absolute scale of
// the nearest layout root above the entity, else 1 (and the text is marked
// `Text3dUnrooted`; a meshing under a root takes the mark off). A text's
// first meshing adds its own image and mesh to the stores; later ones
// replace those in place. A handle the text did not get from the store (the
// default ones) is never written through.
void mesh_text3d(
    ecs::Res<TextFonts> fonts, ecs::Res<TextRasterSettings> raster,
    ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>> images,
    ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes,
    ecs::Query<ecs::Entity, const Text3d&, const Text3dStyle&, const Text3dGlyphs&, ecs::Mut<Text3dAtlas>,
               ecs::Mut<ecs::std_plugins::Mesh3d>, ecs::Has<Text3dUnrooted>, ecs::Changed<Text3dGlyphs>>
        texts,
    ecs::Query<ecs::Opt<const ui_layout::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>> ancestors,
    ecs::Commands commands);

// Meshes again (by marking its glyphs) a `Text3dUnrooted` text that now has
// a layout root above it: meshed at the default scale, its glyphs stood a
// thousand times too large once its subtree joined a surface.
void remesh_rooted_text3d(
    ecs::Query<ecs::Entity, ecs::Mut<Text3dGlyphs>, ecs::With<Text3dUnrooted>> texts,
    ecs::Query<ecs::Opt<const ui_layout::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>> ancestors);

void measure_text3d(ecs::Query<ecs::Entity, const Text3dDimensions&, ecs::Mut<ui_layout::flow::UiFlowMeasure>,
                               ecs::Mut<ui_layout::flow::UiFlowBaseline>, ecs::Changed<Text3dDimensions>>
                        texts,
                    ecs::Commands commands);

// Adds `TextFonts` (with the system fallbacks) and `TextRasterSettings`
// when missing, the set `Text3dSystems::Layout` after the layout set
// `TargetPolicy` and before `PreCompute`, and the three systems.
struct Text3dPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::world::text
