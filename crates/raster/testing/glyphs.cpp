/*
 * Loads a glyph outline through FreeType and lays it out twice in the same bitmap frame: as 26.6
 * points with y up for FreeType's rasteriser, and as a Path with y flipped. open sets up the
 * library and face, load fills a Glyph from them, and render_freetype turns that Glyph into grey
 * pixels. A Glyph holds its own copies, so it outlives the next load.
 */
#include "glyphs.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstring>

namespace quon_raster::testing {

// Null handles mean not yet created, which lets the destructor clean up after an open that failed
// half way.
struct GlyphSource::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

std::unique_ptr<GlyphSource> GlyphSource::open(const std::string& font_path) {
  std::unique_ptr<GlyphSource> src(new GlyphSource());
  // Attached before any FreeType call, so that each early return below frees it through the
  // GlyphSource destructor.
  src->impl_ = new Impl();
  if (FT_Init_FreeType(&src->impl_->library) != 0) return nullptr;
  if (FT_New_Face(src->impl_->library, font_path.c_str(), 0, &src->impl_->face) != 0) return nullptr;
  return src;
}

GlyphSource::~GlyphSource() {
  if (impl_ == nullptr) return;
  // The face goes first, because FT_Done_FreeType also destroys the faces that belong to the
  // library.
  if (impl_->face != nullptr) FT_Done_Face(impl_->face);
  if (impl_->library != nullptr) FT_Done_FreeType(impl_->library);
  delete impl_;
}

namespace {

// Passed through FreeType's user pointer. height is the bitmap height in pixels, needed to flip y,
// and open tells whether a contour still has to be closed.
struct DecomposeState {
  path_raster::Path* path;
  float height;
  bool open = false;
};

// 26.6 fixed point has 64 units to the pixel, so 96 becomes 1.5.
float px_x(const FT_Vector* v) { return static_cast<float>(v->x) / 64.0f; }

int on_move(const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  // FreeType announces the start of a contour but not its end. The previous one is therefore
  // closed here, and the last one by load after the decomposition.
  if (s->open) s->path->close();
  s->path->move_to(px_x(to), s->height - static_cast<float>(to->y) / 64.0f);
  s->open = true;
  // Any non-zero value would make FT_Outline_Decompose stop and report an error.
  return 0;
}
int on_line(const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  s->path->line_to(px_x(to), s->height - static_cast<float>(to->y) / 64.0f);
  return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  s->path->quad_to(px_x(c), s->height - static_cast<float>(c->y) / 64.0f, px_x(to),
                   s->height - static_cast<float>(to->y) / 64.0f);
  return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  s->path->cubic_to(px_x(c1), s->height - static_cast<float>(c1->y) / 64.0f, px_x(c2),
                    s->height - static_cast<float>(c2->y) / 64.0f, px_x(to),
                    s->height - static_cast<float>(to->y) / 64.0f);
  return 0;
}

}  // namespace

bool GlyphSource::load(uint32_t codepoint, uint32_t pixel_size, float dx, float dy, Glyph& out) {
  FT_Face face = impl_->face;
  if (FT_Set_Pixel_Sizes(face, 0, pixel_size) != 0) return false;
  if (FT_Load_Char(face, codepoint, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  // This refers to the face's glyph slot, which the next load overwrites.
  FT_Outline& src = face->glyph->outline;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || src.n_points == 0) return false;

  FT_BBox box;
  // The control box also takes in off-curve points, so it may be larger than the shape but never
  // cuts it.
  FT_Outline_Get_CBox(&src, &box);
  // Move the outline so its box starts one pixel plus the sub-pixel offset in.
  const FT_Pos ox = -(box.xMin & ~63) + 64 + static_cast<FT_Pos>(std::lround(dx * 64.0f));
  // Masking with ~63 rounds down to a whole pixel, for negative values too: yMin = -70 gives -128,
  // so with dy = 0 the offset is 192 and that point lands at 122, inside the second row.
  const FT_Pos oy = -(box.yMin & ~63) + 64 + static_cast<FT_Pos>(std::lround(dy * 64.0f));
  out.width = static_cast<int32_t>(((box.xMax + 63) & ~63) - (box.xMin & ~63)) / 64 + 3;
  // Two of the three extra pixels are the margins; the third takes up a sub-pixel offset of up to
  // one pixel.
  out.height = static_cast<int32_t>(((box.yMax + 63) & ~63) - (box.yMin & ~63)) / 64 + 3;

  // FT_Vector uses FT_Pos (long); keep a compact copy and convert on render.
  out.ft_points.clear();
  for (int i = 0; i < src.n_points; ++i) {
    out.ft_points.push_back(static_cast<int32_t>(src.points[i].x + ox));
    out.ft_points.push_back(static_cast<int32_t>(src.points[i].y + oy));
  }
  out.ft_contours.assign(src.contours, src.contours + src.n_contours);
  out.ft_tags.assign(src.tags, src.tags + src.n_points);

  // Moved only after the points were copied with the offset added by hand; copying later would
  // apply it twice.
  FT_Outline_Translate(&src, ox, oy);
  out.path.reset();
  DecomposeState state{&out.path, static_cast<float>(out.height)};
  // Zeroed so that shift and delta leave the coordinates unscaled.
  FT_Outline_Funcs funcs{};
  funcs.move_to = on_move;
  funcs.line_to = on_line;
  funcs.conic_to = on_conic;
  funcs.cubic_to = on_cubic;
  const bool ok = FT_Outline_Decompose(&src, &funcs, &state) == 0;
  if (state.open) out.path.close();
  return ok;
}

std::vector<uint8_t> GlyphSource::render_freetype(const Glyph& glyph) {
  std::vector<FT_Vector> points(glyph.ft_points.size() / 2);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].x = glyph.ft_points[2 * i];
    points[i].y = glyph.ft_points[2 * i + 1];
  }
  FT_Outline o{};
  o.n_points = static_cast<short>(points.size());
  o.n_contours = static_cast<short>(glyph.ft_contours.size());
  o.points = points.data();
  o.tags = const_cast<char*>(glyph.ft_tags.data());
  o.contours = const_cast<short*>(glyph.ft_contours.data());
  // The rasteriser writes only the spans it covers, so the background has to start at zero.
  std::vector<uint8_t> pixels(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.height), 0);
  FT_Bitmap bitmap{};
  bitmap.rows = static_cast<unsigned>(glyph.height);
  bitmap.width = static_cast<unsigned>(glyph.width);
  // A positive pitch puts the top row first in the buffer.
  bitmap.pitch = glyph.width;
  bitmap.buffer = pixels.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Raster_Params params{};
  params.target = &bitmap;
  params.source = &o;
  params.flags = FT_RASTER_FLAG_AA;
  FT_Outline_Render(impl_->library, &o, &params);
  return pixels;
}

}  // namespace quon_raster::testing
