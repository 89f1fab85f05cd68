/*
 * Computes one rectangle per tile, at the same index as its aspect ratio, for the grid, focus and
 * share modes. layout_tiles picks the mode and falls back to the grid when the focused index is
 * out of range, so the two focus functions can index without a check. Both fit the main tile above
 * a strip at the bottom and hand the other tiles to layout_strip, and the share mode can also lift
 * one tile out of the strip to float on top.
 */
#include "quon_call_ui/tile/layout.hpp"

#include <algorithm>
#include <cmath>

namespace quon_call_ui::tile::layout {

namespace {

// Zero, negative and NaN ratios take the default, as a NaN fails the comparison; infinity passes.
float usable_aspect(float a) { return a > 0.0F ? a : DEFAULT_ASPECT; }

// Raised to at least 0; a NaN passes through.
float at_least_zero(float v) { return std::isnan(v) ? v : std::max(v, 0.0F); }

std::vector<TileRect> focus_layout(const Focus& mode, std::span<const float> aspects, float width, float height) {
  const std::size_t n = aspects.size();
  const float g = mode.gap;
  std::vector<TileRect> out(n);
  const auto f = static_cast<std::size_t>(mode.focus);
  // With no other tile there is no strip, so the tile gets the whole area less half a gap on each
  // side.
  if (n == 1) {
    out[0] = fit_aspect(g / 2.0F, g / 2.0F, width - g, height - g, usable_aspect(aspects[0]));
    return out;
  }
  // Height 900, strip 150 and gap 10 leave 740; the box for the main tile is then 730 high and
  // starts at y = 5.
  const float upper = std::max(height - mode.strip - g, 0.0F);
  out[f] = fit_aspect(g / 2.0F, g / 2.0F, width - g, upper - g, usable_aspect(aspects[f]));
  std::vector<std::size_t> strip;
  strip.reserve(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != f) strip.push_back(i);
  }
  layout_strip(out, strip, aspects, width, height, mode.strip, g);
  return out;
}

std::vector<TileRect> share_layout(const ShareFocus& mode, std::span<const float> aspects, float width, float height) {
  const std::size_t n = aspects.size();
  const float g = mode.gap;
  const auto f = static_cast<std::size_t>(mode.focus);
  const bool pip_shown = mode.pip.has_value() && *mode.pip != mode.focus && *mode.pip < n;
  // Without a floating tile, p is n, which matches no index, so the loop below leaves out the
  // focused tile alone.
  const std::size_t p = pip_shown ? static_cast<std::size_t>(*mode.pip) : n;
  std::vector<std::size_t> strip;
  strip.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != f && i != p) strip.push_back(i);
  }
  std::vector<TileRect> out(n);
  const float upper = strip.empty() ? height : std::max(height - mode.strip - g, 0.0F);
  out[f] = fit_aspect(g / 2.0F, g / 2.0F, width - g, upper - g, usable_aspect(aspects[f]));
  if (!strip.empty()) layout_strip(out, strip, aspects, width, height, mode.strip, g);
  if (pip_shown) {
    const float pw = std::min(std::max(PIP_WIDTH_FACTOR * width, PIP_MIN_WIDTH), PIP_MAX_WIDTH);
    const float ph = pw / usable_aspect(aspects[p]);
    const float default_x = width - pw - PIP_MARGIN;
    // The tile rests in the top right corner, and the offset moves it from there. The right bound
    // is the resting place itself, raised to the margin so that a narrow area still has a valid
    // range.
    const float x = std::min(std::max(default_x + mode.pip_offset[0], PIP_MARGIN), std::max(default_x, PIP_MARGIN));
    // The lower bound comes from the upper area, which keeps the tile off the strip as long as it
    // fits there.
    const float y = std::min(std::max(PIP_MARGIN + mode.pip_offset[1], PIP_MARGIN),
                             std::max(upper - ph - PIP_MARGIN, PIP_MARGIN));
    out[p] = TileRect{x, y, pw, ph};
  }
  return out;
}

}  // namespace

std::vector<TileRect> layout_tiles(const TileLayout& mode, std::span<const float> aspects, float width, float height) {
  const std::size_t n = aspects.size();
  if (n == 0) return {};
  if (const auto* focus = std::get_if<Focus>(&mode)) {
    if (focus->focus >= n) return layout_grid(aspects, width, height, focus->gap);
    return focus_layout(*focus, aspects, width, height);
  }
  if (const auto* share = std::get_if<ShareFocus>(&mode)) {
    if (share->focus >= n) return layout_grid(aspects, width, height, share->gap);
    return share_layout(*share, aspects, width, height);
  }
  return layout_grid(aspects, width, height, std::get<Grid>(mode).gap);
}

// Writes the placements back by tile index. A tile that gets no placement keeps its default
// rectangle.
std::vector<TileRect> layout_grid(std::span<const float> aspects, float width, float height, float gap) {
  std::vector<float> usable(aspects.begin(), aspects.end());
  for (float& a : usable) a = usable_aspect(a);
  std::vector<TileRect> out(aspects.size());
  for (const grid::GridPlacement& p : grid::search_grid(usable, width, height, gap)) {
    if (p.index < out.size()) out[p.index] = p.rect;
  }
  return out;
}

// Centres the largest rectangle of the given ratio in the box. A 1600 by 900 box and aspect 2 give
// 1600 by 800, moved down by 50. The ratio must be above zero, and a negative box side counts as
// 0.
TileRect fit_aspect(float x0, float y0, float box_width, float box_height, float aspect) {
  const float bw = at_least_zero(box_width);
  const float bh = at_least_zero(box_height);
  float w = 0.0F;
  float h = 0.0F;
  if (bh < bw / aspect) {
    w = aspect * bh;
    h = bh;
  } else {
    w = bw;
    h = std::min(bh, bw / aspect);
  }
  return TileRect{x0 + bw / 2.0F - w / 2.0F, y0 + bh / 2.0F - h / 2.0F, w, h};
}

// The result follows the order of the strip, not the tile indices.
std::vector<float> strip_widths(std::span<const std::size_t> strip_tiles, std::span<const float> aspects, float height) {
  std::vector<float> out;
  out.reserve(strip_tiles.size());
  for (const std::size_t i : strip_tiles) out.push_back(height * usable_aspect(aspects[i]));
  return out;
}

void layout_strip(std::vector<TileRect>& out, std::span<const std::size_t> strip_tiles, std::span<const float> aspects,
                  float width, float height, float strip, float gap) {
  const std::size_t m = strip_tiles.size();
  if (m == 0) return;
  const float h0 = std::max(strip - gap, 0.0F);
  const std::vector<float> widths = strip_widths(strip_tiles, aspects, h0);
  float total = 0.0F;
  for (const float w : widths) total += w;
  const float gaps = (static_cast<float>(m) - 1.0F) * gap;
  const float avail = std::max(width - gaps, 0.0F);
  // Shrinks all tiles alike when the row is too wide, and never enlarges them. Width 1000, strip
  // 110, gap 10 and five tiles of aspect 2 give 960 / 1000 = 0.96, so the tiles are 96 high
  // instead of 100.
  const float factor = (!(avail > 0.0F) || !(total > 0.0F)) ? 0.0F : std::min(avail / total, 1.0F);
  const float tile_height = h0 * factor;
  float shrunk_total = 0.0F;
  for (const float w : widths) shrunk_total += w * factor;
  // Centres the tiles vertically in the strip's band at the bottom. At height 800 the tiles of 96
  // from that case start at 7 + 680 + 10 = 697 and end at 793.
  const float y = (strip - tile_height) / 2.0F + std::max(height - strip - gap, 0.0F) + gap;
  float x = std::min(std::max(width, 0.0F), std::max((width - (gaps + shrunk_total)) / 2.0F, 0.0F));
  for (std::size_t k = 0; k < m; ++k) {
    const float w = widths[k] * factor;
    if (strip_tiles[k] < out.size()) out[strip_tiles[k]] = TileRect{x, y, w, tile_height};
    x += w + gap;
  }
}

}  // namespace quon_call_ui::tile::layout
