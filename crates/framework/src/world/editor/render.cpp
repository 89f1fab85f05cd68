/*
 * Draws the editors from their finished text layouts. Glyph pages are bound to the editors before
 * the layout and uploaded as images after it; then present_glyphs builds one mesh per page in use,
 * and present_decorations places the selection, caret and pre-edit surfaces. Each of the two keeps
 * a fingerprint in GlyphLayers and skips an editor whose fingerprint is unchanged. Child entities
 * are reused and not despawned: unused ones are emptied and wait for the next need. The vectors of
 * replaced meshes are reused as well, through GlyphMeshBuffers.
 */
#include "vorla_framework/world/editor/render.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"

namespace vorla_framework::world::editor {

namespace rs = reactive_render::surface;
namespace plan = reactive_render::plan;
namespace ui_clip = ui_layout::clip;

namespace {

// These offsets serve both as local z and as an addition to the render order. They must keep their
// order: the selection lies behind the glyphs, the caret and pre-edit lines in front of them.
constexpr float SELECTION_DEPTH = 0.0001F;
constexpr float GLYPH_DEPTH = 0.0002F;
constexpr float FRONT_DEPTH = 0.0003F;

// A 64-bit fingerprint of what is drawn; it only detects change. Each value
// is folded in whole (a pair of 32-bit values as one word) through a 128-bit
// multiply, so a long glyph list costs one multiply per word, not per byte.
class Fingerprint {
 public:
  template <class T>
  void add(const T& v) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    // Starts at zero so that the bytes a smaller type does not fill are defined. The bits are
    // compared, not the values: 0.0 and -0.0 differ, which costs at most a needless rebuild.
    uint64_t w = 0;
    std::memcpy(&w, &v, sizeof(T));
    mix(w);
  }
  // Two 4-byte values as one word.
  template <class A, class B>
  void add_pair(const A& a, const B& b) {
    static_assert(std::is_trivially_copyable_v<A> && sizeof(A) == 4);
    static_assert(std::is_trivially_copyable_v<B> && sizeof(B) <= 4);
    uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, &a, sizeof(A));
    std::memcpy(&hi, &b, sizeof(B));
    mix(uint64_t{lo} | uint64_t{hi} << 32);
  }
  void add_rect(const font::Rect& r) { add_pair(r.x0, r.y0), add_pair(r.x1, r.y1); }
  void add_color(const Color& c) { add_pair(c.r, c.g), add_pair(c.b, c.a); }
  uint64_t value() const { return h_; }

 private:
  // The old state is mixed into each step, so the order of the values counts too. Folding the
  // upper half of the product into the lower lets high input bits reach the whole result.
  void mix(uint64_t w) {
    const U128 p = U128{h_ ^ w} * 0x9e3779b97f4a7c15ULL;
    h_ = static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
  }
  __extension__ typedef unsigned __int128 U128;
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

Color text_color(const font::EditableText& editor) {
  const float* c = editor.style.color;
  return Color{c[0], c[1], c[2], c[3]};
}

// An editor without a render order counts as order 0.
float order_of(const auto& order) { return order ? order->value : 0.0F; }

// Works out a child's global transform directly. These systems run after transform propagation, so
// a child placed now would otherwise be drawn at an old or default place in this update.
sp::GlobalTransform child_global(const sp::GlobalTransform& parent, sp::Vec3 translation) {
  return sp::GlobalTransform{parent.affine.mul(sp::Affine3{sp::Mat3{}, translation})};
}

// Touching edges count as inside; a glyph that sticks out on any side does not.
bool inside(const font::Rect& r, float x0, float y0, float x1, float y1) {
  return x0 >= r.x0 && y0 >= r.y0 && x1 <= r.x1 && y1 <= r.y1;
}

sp::Mesh glyph_mesh(std::vector<std::array<float, 3>> positions, std::vector<std::array<float, 2>> uvs,
                    std::vector<std::array<float, 4>> colors, std::vector<uint32_t> indices,
                    std::vector<std::array<float, 3>> normals = {}) {
  sp::Mesh m(sp::PrimitiveTopology::TriangleList);
  // The passed normals only lend their storage: the contents are overwritten with one +z normal
  // per vertex. The count is taken from `positions`, so this must come before that vector is moved
  // away.
  normals.assign(positions.size(), std::array<float, 3>{0.0F, 0.0F, 1.0F});
  m.insert_attribute(sp::mesh_attribute::POSITION, std::move(positions));
  m.insert_attribute(sp::mesh_attribute::NORMAL, std::move(normals));
  m.insert_attribute(sp::mesh_attribute::UV_0, std::move(uvs));
  m.insert_attribute(sp::mesh_attribute::COLOR, std::move(colors));
  m.indices = sp::Indices(std::move(indices));
  return m;
}

sp::Mesh empty_mesh() { return glyph_mesh({}, {}, {}, {}); }

// The kept vector that best fits `want` elements (its old contents still
// in it): the smallest that holds them, else the largest (which then grows,
// doubling, so a text typed a character at a time soon fits again); or an
// empty one. One far larger than asked is left for a larger text: a short
// field must not hold on to a long editor's storage.
template <class T>
std::vector<T> take_buffer(std::vector<std::vector<T>>& kept, size_t want) {
  // With capacities 40, 100 and 400, a request for 60 takes the 100, the smallest that fits, and a
  // request for 500 takes the 400, the nearest below.
  const auto better = [want](size_t a, size_t b) {
    if ((a >= want) != (b >= want)) return a >= want;
    return a >= want ? a < b : a > b;
  };
  auto best = kept.end();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (best == kept.end() || better(it->capacity(), best->capacity())) best = it;
  }
  // For 4 elements the limit is 4 * 4 + 256 = 272, so a vector with room for 300 is left in place
  // and a new one is started.
  if (best == kept.end() || best->capacity() > 4 * want + 256) return {};
  std::vector<T> v = std::move(*best);
  kept.erase(best);
  return v;
}

template <class T>
void keep_buffer(std::vector<std::vector<T>>& kept, std::vector<T>* v) {
  // A few per kind: one set per glyph page in use is all a rebuild takes.
  if (!v || v->capacity() == 0) return;
  // At most four vectors are kept per kind. When full, the smallest is dropped for a larger
  // newcomer, and a newcomer that is no larger is not kept.
  if (kept.size() == 4) {
    // The smallest goes: the larger serves more texts.
    auto smallest = std::min_element(kept.begin(), kept.end(),
                                     [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() >= v->capacity()) return;
    kept.erase(smallest);
  }
  kept.push_back(std::move(*v));
}

// Moves a replaced glyph mesh's vectors into `buffers`.
void keep_buffers(sp::Mesh& mesh, GlyphMeshBuffers& buffers) {
  const auto values = [&](const sp::MeshVertexAttribute& a) -> sp::VertexValues* {
    auto it = mesh.attributes.find(a.id);
    return it == mesh.attributes.end() ? nullptr : &it->second.values;
  };
  using V3 = std::vector<std::array<float, 3>>;
  // std::get_if gives null when the attribute holds another element type, and keep_buffer ignores
  // null, so only vectors of the expected type are kept.
  if (auto* v = values(sp::mesh_attribute::POSITION)) keep_buffer(buffers.positions, std::get_if<V3>(v));
  if (auto* v = values(sp::mesh_attribute::NORMAL)) keep_buffer(buffers.normals, std::get_if<V3>(v));
  if (auto* v = values(sp::mesh_attribute::UV_0)) {
    keep_buffer(buffers.uvs, std::get_if<std::vector<std::array<float, 2>>>(v));
  }
  if (auto* v = values(sp::mesh_attribute::COLOR)) {
    keep_buffer(buffers.colors, std::get_if<std::vector<std::array<float, 4>>>(v));
  }
  if (mesh.indices) keep_buffer(buffers.indices, std::get_if<std::vector<uint32_t>>(&*mesh.indices));
}

// Replaces the mesh asset `id` (which exists), keeping the old vectors.
void replace_glyph_mesh(sp::Assets<sp::Mesh>& meshes, sp::AssetId<sp::Mesh> id, sp::Mesh mesh,
                        GlyphMeshBuffers& buffers) {
  // The old vectors must be taken out before the assignment, which would free them. The asset
  // keeps its id, so handles to it stay valid.
  sp::Mesh& slot = *meshes.get_mut(id);
  keep_buffers(slot, buffers);
  slot = std::move(mesh);
}

// The quads of one glyph page, which become one mesh with one texture. The vectors get their full
// size first, and `filled` tells where the next quad is written.
struct Batch {
  uint32_t page = 0;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::array<float, 4>> colors;
  std::vector<uint32_t> indices;
  size_t filled = 0;  // quads written
};

// The colour `colors` gives the glyph at `cluster` of the shown text (the
// pre-edit of `editor` sits at its focus), if any.
std::optional<Color> range_color(const EditorTextColors& colors, const font::EditableText& editor, uint32_t cluster) {
  // The colour ranges count bytes of the text without the pre-edit, so clusters behind it are
  // moved back. With the focus at 5 and a pre-edit of 3 bytes, clusters 5 to 7 have no range
  // colour and cluster 9 is looked up as 6.
  const auto preedit = static_cast<uint32_t>(editor.preedit().size());
  if (preedit > 0 && cluster >= editor.focus()) {
    if (cluster < editor.focus() + preedit) return std::nullopt;
    cluster -= preedit;
  }
  // Finds the first range that ends after the cluster, which needs ranges sorted by end and free
  // of overlap. The end is exclusive: byte 8 is not in a range from 4 to 8.
  const auto it = std::upper_bound(colors.ranges.begin(), colors.ranges.end(), cluster,
                                   [](uint32_t b, const EditorColorRange& r) { return b < r.end; });
  // The range found may start further on, when the cluster falls into a gap between two ranges.
  if (it == colors.ranges.end() || cluster < it->start) return std::nullopt;
  return it->color;
}

// The fingerprint by which present_glyphs decides whether to rebuild an editor's meshes. A new
// input to the mesh must be added here as well, or a change to it would not be drawn.
uint64_t glyph_signature(const font::EditLayout& layout, const EditorTextViewport& view, const Color& text,
                         const EditorCursorStyle* cursor, const EditorTextColors* colors,
                         const font::EditableText& editor, float s, float order) {
  Fingerprint f;
  f.add(view.width), f.add(view.height), f.add(view.scroll_x), f.add(view.scroll_y);
  f.add_color(text);
  f.add(s), f.add(order);
  if (colors && !colors->ranges.empty()) {
    // Which glyph takes which colour depends on the glyphs' source bytes.
    for (const EditorColorRange& r : colors->ranges) f.add(r.start), f.add(r.end), f.add_color(r.color);
    f.add(editor.focus()), f.add(editor.preedit().size());
    for (const font::PositionedGlyph& g : layout.text.glyphs) f.add(g.cluster);
  }
  // The selection matters to the glyphs only when selected text has its own colour; otherwise
  // moving it leaves the meshes alone.
  if (cursor && cursor->selected_text) {
    f.add_color(*cursor->selected_text);
    for (const font::Rect& r : layout.selection) f.add_rect(r);
  }
  // One lane per word of a glyph: the lanes' multiplies overlap instead of
  // waiting on one another.
  Fingerprint at, id, place_page, place_uv, place_rest;
  for (size_t i = 0; i < layout.text.glyphs.size(); ++i) {
    const font::PositionedGlyph& g = layout.text.glyphs[i];
    at.add_pair(g.x, g.y), id.add_pair(g.face, g.glyph);
    if (i < layout.placements.size() && layout.placements[i]) {
      const auto& p = *layout.placements[i];
      place_page.add_pair(p.page, p.u0), place_uv.add_pair(p.v0, p.u1);
      // The added 1 keeps this word from being zero, so a placed glyph differs from one without a
      // placement, which adds a plain 0.
      place_rest.add_pair(p.v1, uint32_t{p.color} + 1);
    } else {
      place_rest.add(uint64_t{0});
    }
  }
  f.add(layout.text.glyphs.size());
  // The lanes are joined in a fixed order, after the count of glyphs.
  f.add(at.value()), f.add(id.value()), f.add(place_page.value()), f.add(place_uv.value()), f.add(place_rest.value());
  return f.value();
}

struct Decoration {
  font::Rect rect;
  const char* name = "";
  float radius = 0.0F;  // layout pixels
  float depth = 0.0F;
  Color color;
};

// Matches records to entities by index: existing entities are updated, missing ones spawned, and
// surplus ones emptied. The entity list therefore only grows, to the largest number of pieces
// shown so far.
void sync_decorations(std::vector<ecs::Entity>& entities, const std::vector<Decoration>& records, ecs::Entity editor,
                      const sp::GlobalTransform& editor_at, float editor_order, const EditorTextViewport& view,
                      float s, DecorationParts& parts, ecs::Commands& commands) {
  for (size_t i = 0; i < records.size(); ++i) {
    const Decoration& d = records[i];
    // The piece is placed by the middle of its rectangle, while its size is scaled from layout
    // pixels to world units.
    const sp::Vec2 c = layout_to_local((d.rect.x0 + d.rect.x1) * 0.5F, (d.rect.y0 + d.rect.y1) * 0.5F, view, s);
    const sp::Vec3 translation{c.x, c.y, d.depth};
    rs::ReactiveSurface surface;
    surface.size = sp::Vec2{(d.rect.x1 - d.rect.x0) * s, (d.rect.y1 - d.rect.y0) * s};
    const float r = d.radius * s;
    surface.corners = rs::ReactiveCornerRadii{sp::Vec4{r, r, r, r}, sp::Vec4{r, r, r, r}};
    surface.fills = {rs::paint::Solid{rs::ReactiveColor{d.color.r, d.color.g, d.color.b, d.color.a}}};
    const sp::Transform local{translation, {}, {1, 1, 1}};
    const sp::GlobalTransform global = child_global(editor_at, translation);
    const plan::ReactiveRenderOrder order{editor_order + d.depth};
    if (i < entities.size()) {
      if (auto item = parts.get(entities[i])) {
        auto [surf, transform, global_at, render_order, has_parent] = *item;
        // Each part is compared before it is written, so a piece that stayed the same carries no
        // change mark to the renderer.
        if (!(surf.get() == surface)) *surf = std::move(surface);
        if (!(transform.get() == local)) *transform = local;
        if (!(global_at.get() == global)) *global_at = global;
        if (!(render_order.get() == order)) *render_order = order;
        if (!has_parent) commands.entity(entities[i]).insert(ecs::ChildOf(editor));
      } else {
        // The query did not match this entity, so the parts are added through commands. The caret
        // from new_glyph_layers, for one, is spawned without a render order.
        commands.entity(entities[i]).try_insert(std::move(surface), local, global, order);
      }
      continue;
    }
    // Reached only when `i` equals the list's length, so appending keeps record and entity at the
    // same index.
    entities.push_back(commands
                           .spawn(sp::Name{d.name}, std::move(surface), local, global, order,
                                  sp::Pickable{false, false}, ecs::ChildOf(editor))
                           .id());
  }
  for (size_t i = records.size(); i < entities.size(); ++i) {
    if (auto item = parts.get(entities[i])) {
      auto [surf, transform, global_at, render_order, has_parent] = *item;
      // Emptied once: a surface that already has no fill and no size is not written again.
      if (!surf.get().fills.empty() || !(surf.get().size == sp::Vec2{})) *surf = rs::ReactiveSurface{};
    }
  }
}

}  // namespace

// Unlit, so the text keeps its colour whatever the light, and with no culling, so it also shows
// from behind. The glyph colours come from the mesh's vertices. Without a page the material has no
// texture, as for a spare layer.
plan::ReactiveMaterial glyph_material(std::optional<sp::Handle<sp::Image>> page) {
  plan::ReactiveMaterial m;
  m.alpha_mode = plan::ReactiveAlphaMode::Blend;
  m.cull_mode = plan::ReactiveMaterial::CULL_NONE;
  m.lit = false;
  m.base_color_texture = std::move(page);
  return m;
}

// Gives a new editor one glyph layer and one caret in advance, both empty. Selection and pre-edit
// pieces are spawned when first needed.
GlyphLayers new_glyph_layers(ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes, ecs::Entity editor) {
  GlyphLayers layers;
  const sp::Handle<sp::Mesh> mesh = meshes.add(empty_mesh());
  const sp::Transform at{{0.0F, 0.0F, GLYPH_DEPTH}, {}, {1, 1, 1}};
  const ecs::Entity glyphs =
      commands
          .spawn(sp::Name{"vorla_world_editor_glyphs"}, sp::Mesh3d{mesh}, glyph_material(std::nullopt),
                 plan::ReactiveRenderOrder{GLYPH_DEPTH}, at, sp::Pickable{false, false}, ui_clip::ComputedUiClips{},
                 ecs::ChildOf(editor))
          .id();
  // Starts as a spare because no page is known yet; the first page that present_glyphs draws takes
  // it over.
  layers.spare.push_back(GlyphLayer{mesh, glyphs});
  layers.caret.push_back(commands
                             .spawn(sp::Name{"vorla_world_editor_caret"}, rs::ReactiveSurface{}, sp::Transform{},
                                    sp::Pickable{false, false}, ui_clip::ComputedUiClips{}, ecs::ChildOf(editor))
                             .id());
  return layers;
}

// Must run before the editors lay out their text, as glyphs are placed on these pages during
// layout. The editors only borrow the pointer; the EditorGlyphPages resource owns the pages.
void bind_glyph_pages(ecs::Res<EditorGlyphPages> pages,
                      ecs::Query<ecs::Mut<text::EditableTextBox>, ecs::With<WorldEditor>> editors) {
  font::GlyphPages* shared = pages->pages.get();
  editors.for_each([&](ecs::Mut<text::EditableTextBox> box) {
    // Written without a change mark, so binding the pages does not look like an edit of the text
    // box.
    if (box.get().editor.pages != shared) box.bypass_change_detection().editor.pages = shared;
  });
}

void upload_glyph_pages(ecs::ResMut<EditorGlyphPages> pages, ecs::ResMut<sp::Assets<sp::Image>> images) {
  const font::GlyphPages& all = *pages.get().pages;
  const EditorGlyphPages& now = pages.get();
  bool stale = now.images.size() != all.page_count();
  // The entry `uploaded[i]` is read only while the image and page counts agree, so the index stays
  // in range.
  for (size_t i = 0; !stale && i < all.page_count(); ++i) stale = now.uploaded[i] != all.page_revision(i);
  if (!stale) return;
  // Mutable access is taken only once something is known to be stale, so an idle update does not
  // mark the resource as changed.
  EditorGlyphPages& out = *pages;
  for (size_t i = 0; i < all.page_count(); ++i) {
    if (i < out.images.size() && out.uploaded[i] == all.page_revision(i)) continue;
    const font::GlyphAtlasImage& page = all.page(i);
    sp::Image image;
    image.texture.size.width = page.width;
    image.texture.size.height = page.height;
    image.texture.size.depth_or_array_layers = 1;
    image.texture.format = sp::TextureFormat::Rgba8UnormSrgb;
    // Copied, because the page stays with the font side, which goes on adding glyphs to it.
    image.data = page.rgba;
    if (i < out.images.size()) {
      // Replaced under the same id, so materials that hold this image show the new glyphs without
      // being touched.
      images->insert(out.images[i].id(), std::move(image));
      out.uploaded[i] = all.page_revision(i);
    } else {
      // Image `i` must belong to page `i`, since present_glyphs looks images up by page number.
      // New pages are therefore appended in page order.
      out.images.push_back(images->add(std::move(image)));
      out.uploaded.push_back(all.page_revision(i));
    }
  }
}

// Rebuilds an editor's glyph meshes when its fingerprint changed: count the glyphs per page, fill
// one batch per page, then hand the batches to existing layers, spare layers or new entities, in
// that order.
void present_glyphs(PresentedGlyphs editors, ecs::Res<EditorGlyphPages> pages,
                    ecs::ResMut<sp::Assets<sp::Mesh>> meshes, ecs::Option<ecs::Res<sp::FrameCount>> frames,
                    ecs::Option<ecs::ResMut<InputLatencyDiagnostics>> latency, ecs::Local<GlyphMeshBuffers> buffers,
                    ecs::Commands commands) {
  editors.for_each([&](ecs::Entity e, const sp::GlobalTransform& at, const text::EditableTextLayout& out,
                       const text::EditableTextBox& box, const EditorTextViewport& view, const auto& cursor,
                       const GlyphText& glyph, const auto& order, const auto& visibility, const auto& text_colors,
                       ecs::Mut<GlyphLayers> layers) {
    const font::EditLayout& layout = out.layout;
    const Color text = text_color(box.editor);
    const EditorCursorStyle* style = cursor ? &*cursor : nullptr;
    const EditorTextColors* colors = text_colors && !text_colors->ranges.empty() ? &*text_colors : nullptr;
    const float s = glyph.value;
    const float base_order = order_of(order);
    const uint64_t signature = glyph_signature(layout, view, text, style, colors, box.editor, s, base_order);
    // An unchanged editor also makes no latency report; its pending record waits for the next
    // rebuild.
    if (layers.get().glyph_signature == signature) return;

    // Stays empty when the pixel size is not valid, and the code below then empties all layers of
    // the editor.
    std::vector<Batch> batches;
    if (glyph.valid()) {
      const size_t drawn = std::min(layout.text.glyphs.size(), layout.placements.size());
      const auto shown_page = [&](size_t i) {
        const auto& p = layout.placements[i];
        // Glyphs without a placement, or on a page that has no image, are skipped. The counting
        // and the filling loop both use this test, so the sizes agree.
        return p && p->page < pages->images.size() ? std::optional<uint32_t>(p->page) : std::nullopt;
      };
      // Batches in order of first use, each sized once for its glyphs.
      std::vector<std::pair<uint32_t, size_t>> counts;
      for (size_t i = 0; i < drawn; ++i) {
        const auto page = shown_page(i);
        if (!page) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *page; });
        if (it == counts.end()) {
          counts.emplace_back(*page, 1);
        } else {
          ++it->second;
        }
      }
      batches.reserve(counts.size());
      for (const auto& [page, n] : counts) {
        // Kept vectors hold an earlier build: every element below 4n (6n)
        // is written again before use, so only growth is initialised.
        Batch& b = batches.emplace_back();
        b.page = page;
        b.positions = take_buffer(buffers->positions, 4 * n), b.positions.resize(4 * n);
        b.uvs = take_buffer(buffers->uvs, 4 * n), b.uvs.resize(4 * n);
        b.colors = take_buffer(buffers->colors, 4 * n), b.colors.resize(4 * n);
        b.indices = take_buffer(buffers->indices, 6 * n), b.indices.resize(6 * n);
      }
      const Color selected = style && style->selected_text ? *style->selected_text : text;
      for (size_t i = 0; i < drawn; ++i) {
        if (!shown_page(i)) continue;
        const auto& p = *layout.placements[i];
        const font::PositionedGlyph& g = layout.text.glyphs[i];
        const float x0 = g.x + p.left, x1 = g.x + p.right, y0 = g.y + p.top, y1 = g.y + p.bottom;
        Color c{1, 1, 1, 1};
        // Glyphs flagged as coloured bring their own colours in the page and stay white here, so
        // neither text, range nor selection colour tints them.
        if (!p.color) {
          c = text;
          if (colors) c = range_color(*colors, box.editor, g.cluster).value_or(text);
          // The selection colour overrides a range colour, but only for a glyph that lies wholly
          // inside one selection rectangle.
          for (const font::Rect& r : layout.selection) {
            if (inside(r, x0, y0, x1, y1)) {
              c = selected;
              break;
            }
          }
        }
        // Always found: the counting pass made a batch for each page that gets this far.
        auto batch = std::find_if(batches.begin(), batches.end(), [&](const Batch& b) { return b.page == p.page; });
        const sp::Vec2 tl = layout_to_local(x0, y0, view, s);
        const sp::Vec2 br = layout_to_local(x1, y1, view, s);
        // Written in place: the vectors are sized for their glyphs already,
        // and appending element by element (or copying a list built on the
        // stack) costs several times the arithmetic here.
        const size_t quad = batch->filled++;
        const auto base = static_cast<uint32_t>(4 * quad);
        std::array<float, 3>* pos = batch->positions.data() + 4 * quad;
        pos[0] = {tl.x, tl.y, 0.0F}, pos[1] = {br.x, tl.y, 0.0F}, pos[2] = {br.x, br.y, 0.0F};
        pos[3] = {tl.x, br.y, 0.0F};
        std::array<float, 2>* uv = batch->uvs.data() + 4 * quad;
        uv[0] = {p.u0, p.v0}, uv[1] = {p.u1, p.v0}, uv[2] = {p.u1, p.v1}, uv[3] = {p.u0, p.v1};
        std::array<float, 4>* col = batch->colors.data() + 4 * quad;
        for (int k = 0; k < 4; ++k) col[k] = {c.r, c.g, c.b, c.a};
        uint32_t* idx = batch->indices.data() + 6 * quad;
        // Two triangles over corners 0 to 3, top-left first and then clockwise. Quad 2 has base 8
        // and indices 8, 10, 9 and 8, 11, 10. With y up both run counter-clockwise and face +z,
        // like the normals.
        idx[0] = base, idx[1] = base + 2, idx[2] = base + 1, idx[3] = base, idx[4] = base + 3, idx[5] = base + 2;
      }
    }

    GlyphLayers& state = layers.get_mut();
    std::map<uint32_t, GlyphLayer> old = std::move(state.active);
    std::map<uint32_t, GlyphLayer> active;
    const sp::Transform local{{0.0F, 0.0F, GLYPH_DEPTH}, {}, {1, 1, 1}};
    const sp::GlobalTransform global = child_global(at, local.translation);
    // Visibility was propagated before this system runs, so a layer spawned or reused now takes
    // the editor's state directly.
    const sp::InheritedVisibility shown = visibility ? *visibility : sp::InheritedVisibility{};
    for (Batch& b : batches) {
      std::optional<GlyphLayer> layer;
      // A page already on show keeps its layer. The match is taken out of `old`, so what remains
      // there afterwards is no longer in use.
      if (auto it = old.find(b.page); it != old.end()) {
        layer = it->second;
        old.erase(it);
      } else if (!state.spare.empty()) {
        layer = state.spare.back();
        state.spare.pop_back();
      }
      // Read before the positions are moved into the mesh on the next line.
      const size_t vertices = b.positions.size();
      sp::Mesh mesh = glyph_mesh(std::move(b.positions), std::move(b.uvs), std::move(b.colors), std::move(b.indices),
                                 take_buffer(buffers->normals, vertices));
      const plan::ReactiveRenderOrder render_order{base_order + GLYPH_DEPTH};
      if (layer) {
        // If the mesh asset was removed in the meantime, the layer gets a new one and the insert
        // below passes on the new handle.
        if (meshes->contains(layer->mesh.id())) {
          replace_glyph_mesh(*meshes, layer->mesh.id(), std::move(mesh), *buffers);
        } else {
          layer->mesh = meshes->add(std::move(mesh));
        }
        // Already the editor's child: inserting the link again would move it in the editor's children.
        commands.entity(layer->entity)
            .try_insert(sp::Mesh3d{layer->mesh}, glyph_material(pages->images[b.page]), render_order, local, global,
                        shown);
      } else {
        const sp::Handle<sp::Mesh> handle = meshes->add(std::move(mesh));
        const ecs::Entity entity = commands
                                       .spawn(sp::Name{"vorla_world_editor_glyphs"}, sp::Mesh3d{handle},
                                              glyph_material(pages->images[b.page]), render_order, local, global,
                                              shown, sp::Pickable{false, false}, ui_clip::ComputedUiClips{},
                                              ecs::ChildOf(e))
                                       .id();
        layer = GlyphLayer{handle, entity};
      }
      active.emplace(b.page, *layer);
    }
    for (auto& [page, layer] : old) {
      // The mesh is emptied, so the layer draws nothing, and its vectors go back to the buffers
      // for the next build.
      if (meshes->contains(layer.mesh.id())) replace_glyph_mesh(*meshes, layer.mesh.id(), empty_mesh(), *buffers);
      commands.entity(layer.entity).try_insert(glyph_material(std::nullopt));
      state.spare.push_back(layer);
    }
    state.active = std::move(active);
    // Stored at the end, once the layers match it.
    state.glyph_signature = signature;

    // The rebuilt glyphs count as the presentation of the waiting input. Without a frame counter
    // the frame is reported as 0.
    if (latency && !(*latency)->pending.empty()) {
      (*latency)->report_presented(e, frames ? (*frames)->value : 0, "editor");
    }
  });
}

// Collects the selection, caret and pre-edit rectangles to show and passes them to
// sync_decorations. Apart from present_glyphs, so that a caret that moves or a focus that changes
// need not rebuild glyph meshes.
void present_decorations(PresentedDecorations editors, DecorationParts parts, ecs::Res<sp::InputFocus> focus,
                         ecs::Commands commands) {
  const auto focused = focus->get();
  editors.for_each([&](ecs::Entity e, const sp::GlobalTransform& at, const text::EditableTextLayout& out,
                       const text::EditableTextBox& box, const EditorTextViewport& view, const auto& cursor,
                       const GlyphText& glyph, const auto& order, ecs::Mut<GlyphLayers> layers) {
    const font::EditLayout& layout = out.layout;
    const Color text = text_color(box.editor);
    const font::EditMode mode = box.editor.mode;
    const bool has_focus = focused == e;
    const float s = glyph.value;
    const float base_order = order_of(order);

    Fingerprint f;
    f.add(view.width), f.add(view.height), f.add(view.scroll_x), f.add(view.scroll_y);
    f.add_color(text), f.add(mode), f.add(has_focus), f.add(s), f.add(base_order);
    if (cursor) {
      f.add_color(cursor->caret), f.add_color(cursor->selection), f.add_color(cursor->unfocused_selection);
      f.add(cursor->selection_roundness);
    }
    for (const font::Rect& r : layout.selection) f.add_rect(r);
    for (const font::Rect& r : layout.preedit) f.add_rect(r);
    // Whether there is a caret is added on its own, so a caret that disappears changes the
    // fingerprint.
    f.add(layout.caret.has_value());
    if (layout.caret) f.add_rect(*layout.caret);
    if (layers.get().decoration_signature == f.value()) return;

    std::vector<Decoration> selection, caret, preedit;
    if (mode != font::EditMode::Inert && glyph.valid()) {
      if (cursor) {
        // The focused colour needs an editable editor as well as the focus: a focused editor in
        // another mode shows its selection in the unfocused colour.
        const Color c = mode == font::EditMode::Editable && has_focus ? cursor->selection : cursor->unfocused_selection;
        if (c.a > 0.0F) {
          // The roundness is a share of the rectangle's height, at most half, which gives round
          // ends: 0.25 of a height of 20 is a radius of 5 pixels.
          const float roundness = std::clamp(cursor->selection_roundness, 0.0F, 0.5F);
          for (const font::Rect& r : layout.selection) {
            selection.push_back({r, "vorla_world_editor_selection", roundness * (r.y1 - r.y0), SELECTION_DEPTH, c});
          }
        }
        // Only the focused editor shows its caret.
        if (has_focus && layout.caret && layout.caret->x1 > layout.caret->x0 && layout.caret->y1 > layout.caret->y0 &&
            cursor->caret.a > 0.0F) {
          caret.push_back({*layout.caret, "vorla_world_editor_caret", 0.0F, FRONT_DEPTH, cursor->caret});
        }
      }
      // Pre-edit pieces use the text colour and need no cursor style, so they also show in an
      // editor that has none.
      if (text.a > 0.0F) {
        for (const font::Rect& r : layout.preedit) {
          preedit.push_back({r, "vorla_world_editor_preedit", 0.0F, FRONT_DEPTH, text});
        }
      }
    }
    GlyphLayers& state = layers.get_mut();
    // Called with empty lists too: that is how pieces of an earlier state are cleared, for
    // instance the caret after the focus has left.
    sync_decorations(state.selection, selection, e, at, base_order, view, s, parts, commands);
    sync_decorations(state.caret, caret, e, at, base_order, view, s, parts, commands);
    sync_decorations(state.preedit, preedit, e, at, base_order, view, s, parts, commands);
    state.decoration_signature = f.value();
  });
}

void EditorRenderPlugin::build(ecs::App& app) {
  app.init_resource<EditorGlyphPages>();
  // Set apart from the chain below: binding must come before the layout, while uploading and
  // presenting need its result.
  app.add_systems(ecs::PostUpdate, ecs::system<&bind_glyph_pages>().before(WorldEditorSystems::Targets));
  app.add_systems(ecs::PostUpdate, ecs::chain(ecs::system<&upload_glyph_pages>(), ecs::system<&present_glyphs>(),
                                              ecs::system<&present_decorations>())
                                       .in_set(EditorRenderSystems::Present)
                                       .after(WorldEditorSystems::Ime)
                                       .after(sp::TransformSystems::Propagate)
                                       .after(sp::VisibilitySystems::Propagate));
  // The glyph pages and meshes made here are announced, and the glyph layers
  // spawned here are checked for visibility, in the same update: an idle
  // loop may run no further update to carry them to the renderer.
  app.configure_sets(ecs::PostUpdate, ecs::Configs(EditorRenderSystems::Present)
                                          .before(sp::AssetEventSystems::TrackAssets)
                                          .before(sp::VisibilitySystems::CheckVisibility));
}

// Run after the plugins are built, so it finds the needed ones whatever order they were added in.
void EditorRenderPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("EditorRenderPlugin requires CorePlugin");
  const auto missing = [](std::string_view what) {
    base::fatal(fmt::format(
        "EditorRenderPlugin requires the engine's {} plugin; add the default plugin group or the plugin itself",
        what));
  };
  if (!app.is_plugin_added<sp::InputFocusPlugin>()) missing("input focus");
  if (!app.is_plugin_added<sp::MeshPlugin>()) missing("mesh");
  if (!app.is_plugin_added<sp::ImagePlugin>()) missing("image");
}

}  // namespace vorla_framework::world::editor
