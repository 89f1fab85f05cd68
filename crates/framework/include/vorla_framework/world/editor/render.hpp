#pragma once
// Drawing the world text editor: the laid-out text (physical pixels, from
// the editable-text service) becomes world-space meshes and surfaces in
// front of the editor's node:
//
//  - `present_glyphs`: one textured mesh per glyph page in use ("vorla_world_
//    editor_glyphs", 0.0002 in front), tinted glyphs in the text colour (or
//    the colour `EditorTextColors` gives their stretch), or the selected-text
//    colour when they lie wholly inside a selection rectangle, colour glyphs
//    white;
//  - `present_decorations`: one rounded surface per selection rectangle
//    (0.0001), per input-method pre-edit rectangle (0.0003, text colour) and
//    the caret (0.0003), the caret only while the editor holds the input
//    focus; none of them in inert mode.
//
// Each system rebuilds an editor only when a 64-bit fingerprint of what it
// draws changed (glyphs are fingerprinted only for editors one of whose
// inputs was written since the last run: hashing every glyph of an idle
// editor each update would cost more than the rest of the update), and reuses what it made: meshes are overwritten in place,
// a layer whose page fell out of use keeps an empty mesh on the spare list,
// surplus decorations keep an empty surface. Typing therefore creates no
// entity and, once the pages in use have layers, no mesh asset.
//
// Glyph images live on the shared pages of `EditorGlyphPages`; a page's
// image asset is written again when the page gained glyphs.
//
// Thread: systems of the main world's post-update schedule.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/font/glyph_atlas.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/latency.hpp"

namespace vorla_framework::world::editor {

struct GlyphLayer {
  sp::Handle<sp::Mesh> mesh;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};

struct GlyphLayers {
  static constexpr bool tracks_column_changes = true;
  std::optional<uint64_t> glyph_signature;
  std::optional<uint64_t> decoration_signature;
  std::vector<ecs::Entity> selection;
  std::vector<ecs::Entity> preedit;
  std::vector<ecs::Entity> caret;
  std::vector<GlyphLayer> spare;
  std::map<uint32_t, GlyphLayer> active;  // by glyph page
};

// The glyph pages every editor places its glyphs on, and one image asset
// per page with the page revision it holds.
struct EditorGlyphPages {
  std::shared_ptr<font::GlyphPages> pages = std::make_shared<font::GlyphPages>();
  std::vector<sp::Handle<sp::Image>> images;
  std::vector<uint64_t> uploaded;
};

// Rendering: the layout box, its scroll and the scale s (GlyphText) map a
// layout point (x, y) to the editor's plane at ((x - sx - w/2) s, (h/2 - (y - sy)) s).
inline sp::Vec2 layout_to_local(float x, float y, const EditorTextViewport& view, float s) {
  return {(x - view.scroll_x - view.width * 0.5F) * s, (view.height * 0.5F - (y - view.scroll_y)) * s};
}

// The material of a glyph layer: the default record, unlit, blended, both
// faces, with the page image as colour texture (none for an empty layer).
reactive_render::plan::ReactiveMaterial glyph_material(std::optional<sp::Handle<sp::Image>> page);

// The first layer (one empty mesh, spare) and the caret entity of a new
// editor, queued as its children.
GlyphLayers new_glyph_layers(ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes, ecs::Entity editor);

// Lets every editor's layout place its glyphs on the shared pages.
void bind_glyph_pages(ecs::Res<EditorGlyphPages> pages,
                      ecs::Query<ecs::Mut<text::EditableTextBox>, ecs::With<WorldEditor>> editors);
// Writes the images of pages that gained glyphs since their last upload
// (after the editors' layout, so new glyphs show in the same update).
void upload_glyph_pages(ecs::ResMut<EditorGlyphPages> pages, ecs::ResMut<sp::Assets<sp::Image>> images);

using PresentedGlyphs =
    ecs::Query<ecs::Entity, const sp::GlobalTransform&, const text::EditableTextLayout&, const text::EditableTextBox&,
               const EditorTextViewport&, ecs::Opt<const EditorCursorStyle&>, const GlyphText&,
               ecs::Opt<const reactive_render::plan::ReactiveRenderOrder&>, ecs::Opt<const sp::InheritedVisibility&>,
               ecs::Opt<const EditorTextColors&>, ecs::Mut<GlyphLayers>, ecs::With<WorldEditor>,
               ecs::Or<ecs::Changed<text::EditableTextLayout>, ecs::Changed<text::EditableTextBox>,
                       ecs::Changed<EditorTextViewport>, ecs::Changed<GlyphText>, ecs::Changed<EditorCursorStyle>,
                       ecs::Changed<EditorTextColors>,
                       ecs::Changed<reactive_render::plan::ReactiveRenderOrder>, ecs::Changed<sp::GlobalTransform>,
                       ecs::Changed<sp::InheritedVisibility>>>;

// The vertex and index vectors of glyph meshes that a rebuild replaced,
// kept for the next rebuild: typing then allocates and clears nothing.
struct GlyphMeshBuffers {
  std::vector<std::vector<std::array<float, 3>>> positions, normals;
  std::vector<std::vector<std::array<float, 2>>> uvs;
  std::vector<std::vector<std::array<float, 4>>> colors;
  std::vector<std::vector<uint32_t>> indices;
};

void present_glyphs(PresentedGlyphs editors, ecs::Res<EditorGlyphPages> pages,
                    ecs::ResMut<sp::Assets<sp::Mesh>> meshes, ecs::Option<ecs::Res<sp::FrameCount>> frames,
                    ecs::Option<ecs::ResMut<InputLatencyDiagnostics>> latency, ecs::Local<GlyphMeshBuffers> buffers,
                    ecs::Commands commands);

using PresentedDecorations =
    ecs::Query<ecs::Entity, const sp::GlobalTransform&, const text::EditableTextLayout&, const text::EditableTextBox&,
               const EditorTextViewport&, ecs::Opt<const EditorCursorStyle&>, const GlyphText&,
               ecs::Opt<const reactive_render::plan::ReactiveRenderOrder&>, ecs::Mut<GlyphLayers>,
               ecs::With<WorldEditor>>;
using DecorationParts =
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::Mut<sp::Transform>,
               ecs::Mut<sp::GlobalTransform>, ecs::Mut<reactive_render::plan::ReactiveRenderOrder>,
               ecs::Has<ecs::ChildOf>, ecs::Without<WorldEditor>>;

void present_decorations(PresentedDecorations editors, DecorationParts parts, ecs::Res<sp::InputFocus> focus,
                         ecs::Commands commands);

ECS_LABEL_ENUM(EditorRenderSystems, Present)

// `bind_glyph_pages` before the editor's targets; the upload and the two
// presentation systems chained after the editor's input-method step and
// transform and visibility propagation. Finish: "EditorRenderPlugin
// requires CorePlugin", then the first missing engine plugin (input focus,
// assets, mesh, image).
struct EditorRenderPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::editor
