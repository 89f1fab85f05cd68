/*
 * Turns Text3d components into laid-out glyphs, then into an atlas image and a mesh, once per
 * change. One ordered chain in PostUpdate takes over the window scale, loads queued fonts, marks
 * texts for relayout, lays them out and meshes them; measure_text3d then hands the size to the
 * flow layout. The steps talk through change detection: each writes a component or resource only
 * when the next step has work to do, so a needless mutable access costs a layout or a mesh. Fonts
 * registered from memory enter through EmbeddedFontRegistry and share the same TextFonts resource.
 */
#include "vorla_framework/world/text/text3d.hpp"

#include <cmath>
#include <optional>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"
#include "vorla_framework/font/embedded_font_registry.hpp"
#include "vorla_framework/font/glyph_atlas.hpp"
#include "vorla_framework/world/ui_layout/flow/systems.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::text {

namespace {

QUON_LOG_TARGET("vorla_framework::world::text")

font::TextStyle to_font_style(const Text3dRunStyle& s) {
  font::TextStyle out;
  out.family = s.family;
  out.font_size = s.font_size;
  out.weight = s.weight;
  out.slant = s.slant;
  out.color[0] = s.color.r;
  out.color[1] = s.color.g;
  out.color[2] = s.color.b;
  out.color[3] = s.color.a;
  return out;
}

}  // namespace

font::LayoutParams layout_params(const Text3dStyle& style, const Text3dBounds& bounds,
                                 const Text3dLineLayout& lines) {
  font::LayoutParams p;
  p.line_height = style.line_height;
  p.letter_spacing = style.letter_spacing;
  p.align = style.align;
  p.max_width = bounds.width;
  // Values above 3 become 3, so the cast stays within 0 to 3: a wrap of 9 gives 3, a wrap of 2
  // stays 2.
  p.wrap = static_cast<font::Wrap>(lines.wrap <= 3 ? lines.wrap : 3);
  p.max_lines = lines.max_lines;
  p.ellipsis = lines.ellipsis;
  return p;
}

// A run's own style replaces the base style as a whole; fields are not merged. Layout and meshing
// both build their runs here, so the glyphs are rendered with the same runs they were laid out
// from.
std::vector<font::TextRun> layout_runs(const Text3d& text, const Text3dStyle& style) {
  const Text3dRunStyle base{style.family, style.font_size, style.weight, style.slant, style.color};
  std::vector<font::TextRun> runs;
  runs.reserve(text.runs.size());
  for (const Text3dRun& run : text.runs) runs.push_back({run.text, to_font_style(run.style ? *run.style : base)});
  // A text without runs still yields one empty run, so the layout has a style to work with.
  if (runs.empty()) runs.push_back({std::string(), to_font_style(base)});
  return runs;
}

void load_pending_fonts(ecs::ResMut<TextFonts> fonts) {
  // Reads through get, since get_mut marks TextFonts as changed and relayout_on_new_fonts would
  // then lay out every text on each update.
  if (!fonts.get().pending || fonts.get().pending->empty()) return;
  TextFonts& f = fonts.get_mut();
  for (const auto& bytes : *f.pending)
    if (!f.database->load(*bytes)) log().warn("registered font is not a font; it is not used");
  // Cleared whether or not each font loaded, so a bad font is reported once and not retried.
  f.pending->clear();
}

void sync_text_window_scale(
    ecs::Query<const ecs::std_plugins::Window&, ecs::With<ecs::std_plugins::PrimaryWindow>,
               ecs::Changed<ecs::std_plugins::Window>>
        windows,
    ecs::ResMut<TextRasterSettings> raster) {
  // The callback cannot end the iteration, so this flag makes only the first matching window
  // count, even if its scale is then rejected.
  bool seen = false;
  windows.for_each([&](const ecs::std_plugins::Window& window) {
    if (seen) return;
    seen = true;
    const float scale = window.scale_factor();
    if (!std::isfinite(scale) || scale <= 0.0F) return;
    // Only a new scale may mark the settings: a change lays every text out again.
    if (raster.get().pixels_per_unit != scale) raster.get_mut().pixels_per_unit = scale;
  });
}

// Must run after the scale and font steps and before layout_text3d, so a change made in this
// update is laid out in this update.
void relayout_on_new_fonts(ecs::Res<TextFonts> fonts, ecs::Res<TextRasterSettings> raster,
                           ecs::Query<ecs::Mut<Text3dBounds>> texts) {
  // A resource that was only just inserted does not count as changed.
  const bool fonts_changed = fonts.is_changed() && !fonts.is_added();
  const bool raster_changed = raster.is_changed() && !raster.is_added();
  if (!fonts_changed && !raster_changed) return;
  // Nothing is written: get_mut alone marks the bounds as changed, and that is one of the triggers
  // layout_text3d filters on.
  texts.for_each([](ecs::Mut<Text3dBounds> bounds) { bounds.get_mut(); });
}

void layout_text3d(ecs::Res<TextFonts> fonts,
                   ecs::Query<const Text3d&, const Text3dStyle&, const Text3dBounds&, const Text3dLineLayout&,
                              ecs::Mut<Text3dDimensions>, ecs::Mut<Text3dGlyphs>,
                              ecs::Or<ecs::Changed<Text3d>, ecs::Changed<Text3dStyle>, ecs::Changed<Text3dBounds>,
                                      ecs::Changed<Text3dLineLayout>>>
                       texts) {
  const font::FontDatabase& database = *fonts->database;
  // Texts passed over here are not lost: once a font is loaded, relayout_on_new_fonts marks them
  // again.
  if (database.face_count() == 0) return;  // nothing to lay out with
  texts.for_each([&](const Text3d& text, const Text3dStyle& style, const Text3dBounds& bounds,
                     const Text3dLineLayout& lines, ecs::Mut<Text3dDimensions> dims, ecs::Mut<Text3dGlyphs> glyphs) {
    const auto runs = layout_runs(text, style);
    font::TextLayout layout = font::layout_text(database, runs, layout_params(style, bounds, lines));
    const Text3dDimensions next{layout.width, layout.height, layout.first_baseline};
    // Written only when different, so a change of colour alone does not reach measure_text3d and
    // start a flow pass.
    if (!(dims.get() == next)) dims.get_mut() = next;
    // Always written, even for equal dimensions, because mesh_text3d rebuilds on changed glyphs
    // and the text or its style may differ at the same size.
    glyphs.get_mut().layout = std::move(layout);
  });
}

}  // namespace vorla_framework::world::text

namespace vorla_framework::font {

namespace {
QUON_LOG_TARGET("vorla_framework::font")
}  // namespace

// The bytes are copied once and shared between the asset and the font queue, so the caller's span
// need not outlive the call. With a pending queue the font waits for load_pending_fonts; without
// one it loads at once. A handle is returned even if the bytes turn out not to be a font.
ecs::std_plugins::Handle<FontAsset> EmbeddedFontRegistry::register_font(std::span<const uint8_t> bytes) {
  auto shared = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  auto handle = assets_.get_mut().add(FontAsset{shared});
  world::text::TextFonts& fonts = fonts_.get_mut();
  if (fonts.pending) {
    fonts.pending->push_back(std::move(shared));
  } else if (!fonts.database->load(*shared)) {
    log().warn("registered font is not a font; it is not used");
  }
  return handle;
}

}  // namespace vorla_framework::font

namespace vorla_framework::world::text {

namespace {

// True only for a strong handle whose asset is still in the store, which is when mesh_text3d may
// overwrite that asset in place.
template <class T>
bool owns(const ecs::std_plugins::Handle<T>& handle, const ecs::std_plugins::Assets<T>& store) {
  return handle.is_strong() && store.contains(handle.id());
}

}  // namespace

// The id is fixed, so every caller gets a handle to the same placeholder without access to the
// asset store.
ecs::std_plugins::Handle<ecs::std_plugins::Image> Text3dAtlas::default_glyph_atlas() {
  return ecs::std_plugins::Handle<ecs::std_plugins::Image>::uuid(
      ecs::std_plugins::Uuid::from_u128(0x7a3c1f0e5b2d4c61ULL, 0x9e8f6a4b3c2d1e0fULL));
}

namespace {

// The absolute scale of the nearest layout root above `e` (or `e` itself),
// none without one.
std::optional<float> root_scale(
    ecs::Query<ecs::Opt<const ui_layout::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>>& ancestors, ecs::Entity e) {
  for (ecs::Entity at = e; at != ecs::Entity::PLACEHOLDER;) {
    auto node = ancestors.get(at);
    if (!node) return std::nullopt;
    auto& [root, up] = *node;
    if (root) return root->absolute_scale;
    at = up ? up->parent : ecs::Entity::PLACEHOLDER;
  }
  return std::nullopt;
}

}  // namespace

// Text meshed before it had a layout root used a scale of 1 and carries Text3dUnrooted. Once a
// root is found above it, its glyphs are marked changed without a new layout, and mesh_text3d,
// next in the chain, renders it at the right scale and drops the marker.
void remesh_rooted_text3d(
    ecs::Query<ecs::Entity, ecs::Mut<Text3dGlyphs>, ecs::With<Text3dUnrooted>> texts,
    ecs::Query<ecs::Opt<const ui_layout::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>> ancestors) {
  texts.for_each([&](ecs::Entity e, ecs::Mut<Text3dGlyphs> glyphs) {
    if (root_scale(ancestors, e)) glyphs.set_changed();
  });
}

void mesh_text3d(
    ecs::Res<TextFonts> fonts, ecs::Res<TextRasterSettings> raster,
    ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>> images,
    ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes,
    ecs::Query<ecs::Entity, const Text3d&, const Text3dStyle&, const Text3dGlyphs&, ecs::Mut<Text3dAtlas>,
               ecs::Mut<ecs::std_plugins::Mesh3d>, ecs::Has<Text3dUnrooted>, ecs::Changed<Text3dGlyphs>>
        texts,
    ecs::Query<ecs::Opt<const ui_layout::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>> ancestors,
    ecs::Commands commands) {
  namespace sp = ecs::std_plugins;
  const font::AtlasSettings settings{raster->min_raster_px, raster->snap_origins};
  texts.for_each([&](ecs::Entity e, const Text3d& text, const Text3dStyle& style, const Text3dGlyphs& glyphs,
                     ecs::Mut<Text3dAtlas> atlas, ecs::Mut<sp::Mesh3d> mesh, bool marked_unrooted) {
    // An explicit world scale wins over the layout root, and only its first axis sets the raster
    // scale: (0.01, 0.02) gives 0.01.
    const std::optional<float> scale =
        style.world_scale ? std::optional<float>(style.world_scale->first) : root_scale(ancestors, e);
    // Text with neither scale is still meshed, at 1.0, and marked so that remesh_rooted_text3d can
    // redo it later.
    const float world_per_unit = scale.value_or(1.0F);
    const bool unrooted = !scale;
    // Commands are issued only when the state flips, not for every remesh.
    if (unrooted != marked_unrooted) {
      if (unrooted) {
        commands.entity(e).insert(Text3dUnrooted{});
      } else {
        commands.entity(e).remove<Text3dUnrooted>();
      }
    }
    const auto runs = layout_runs(text, style);
    font::RenderedText rendered = font::render_text(*fonts->database, glyphs.layout, runs, raster->pixels_per_unit,
                                                    world_per_unit, style.anchor, settings);

    sp::Image image;
    image.texture.size.width = rendered.atlas.width;
    image.texture.size.height = rendered.atlas.height;
    image.texture.size.depth_or_array_layers = 1;
    image.texture.format = sp::TextureFormat::Rgba8UnormSrgb;
    image.data = std::move(rendered.atlas.rgba);
    // Only a strong handle is this text's own asset: the default handles
    // (the placeholder atlas, the empty mesh handle, whose index id names
    // the store's first slot) must never be written through, or every new
    // text would overwrite the same asset of someone else.
    if (owns(atlas.get().image, *images)) {
      // Reusing the id keeps the handle, so Text3dAtlas is not marked changed and the material
      // needs no swap.
      images->insert(atlas.get().image.id(), std::move(image));
    } else {
      // The new handle marks Text3dAtlas as changed, which is what sync_text_atlas_material waits
      // for.
      atlas.get_mut().image = images->add(std::move(image));
    }

    sp::Mesh m(sp::PrimitiveTopology::TriangleList);
    m.insert_attribute(sp::mesh_attribute::POSITION, std::move(rendered.mesh.positions));
    m.insert_attribute(sp::mesh_attribute::UV_0, std::move(rendered.mesh.uvs));
    m.insert_attribute(sp::mesh_attribute::COLOR, std::move(rendered.mesh.colors));
    m.indices = sp::Indices(std::move(rendered.mesh.indices));
    // Same ownership rule as for the image: replace in place, or add an asset and store its
    // handle.
    if (owns(mesh.get().mesh, *meshes)) {
      meshes->insert(mesh.get().mesh.id(), std::move(m));
    } else {
      mesh.get_mut().mesh = meshes->add(std::move(m));
    }
  });
}

void measure_text3d(ecs::Query<ecs::Entity, const Text3dDimensions&, ecs::Mut<ui_layout::flow::UiFlowMeasure>,
                               ecs::Mut<ui_layout::flow::UiFlowBaseline>, ecs::Changed<Text3dDimensions>>
                        texts,
                    ecs::Commands commands) {
  texts.for_each([&](ecs::Entity e, const Text3dDimensions& dims, ecs::Mut<ui_layout::flow::UiFlowMeasure> measure,
                     ecs::Mut<ui_layout::flow::UiFlowBaseline> baseline) {
    // A zero height publishes nothing, and the earlier measure and baseline stay.
    if (dims.height == 0.0F) return;
    const ui_layout::flow::UiFlowMeasure m{dims.width, dims.height};
    const ui_layout::flow::UiFlowBaseline b{dims.baseline};
    bool changed = false;
    if (!(measure.get() == m)) {
      measure.get_mut() = m;
      changed = true;
    }
    if (!(baseline.get() == b)) {
      baseline.get_mut() = b;
      changed = true;
    }
    // One trigger covers both components, and none is sent when the flow would see the same
    // numbers.
    if (changed) commands.trigger(ui_layout::flow::RecomputeUiFlow{{e}});
  });
}

void Text3dPlugin::build(ecs::App& app) {
  // A TextFonts resource inserted before the plugin is kept as it is, and the system fallbacks are
  // then not loaded into it.
  if (!app.world().contains_resource<TextFonts>()) {
    TextFonts fonts;
    fonts.database->load_system_fallbacks();
    app.world().insert_resource(std::move(fonts));
  }
  app.world().init_resource<TextRasterSettings>();
  app.world().init_resource<ecs::std_plugins::Assets<font::FontAsset>>();
  // The layout and mesh queries match only entities that hold all of these, so a bare Text3d would
  // otherwise never be drawn.
  app.register_required_components<Text3d, Text3dAtlas>();
  app.register_required_components<Text3d, ecs::std_plugins::Mesh3d>();
  app.register_required_components<Text3d, Text3dStyle>();
  app.register_required_components<Text3d, Text3dBounds>();
  app.register_required_components<Text3d, Text3dLineLayout>();
  app.register_required_components<Text3d, Text3dDimensions>();
  app.register_required_components<Text3d, Text3dGlyphs>();
  using S = ui_layout::UiLayoutSystems;
  // Layout must finish before PreCompute, where measure_text3d passes the new dimensions on, so
  // the flow uses sizes from the same update.
  app.configure_sets(ecs::PostUpdate,
                     ecs::Configs(Text3dSystems::Layout).after(S::TargetPolicy).before(S::PreCompute));
  // The images and meshes made here are announced in the same update: an
  // idle loop may run no further update to carry them to the renderer.
  app.configure_sets(ecs::PostUpdate, ecs::Configs(Text3dSystems::Layout)
                                          .before(ecs::std_plugins::AssetEventSystems::TrackAssets));
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&sync_text_window_scale>(), ecs::system<&load_pending_fonts>(),
                             ecs::system<&relayout_on_new_fonts>(),
                             ecs::system<&layout_text3d>(), ecs::system<&remesh_rooted_text3d>(),
                             ecs::system<&mesh_text3d>())
                      .in_set(Text3dSystems::Layout));
  app.add_systems(ecs::PostUpdate, ecs::system<&measure_text3d>().in_set(S::PreCompute));
}

}  // namespace vorla_framework::world::text
