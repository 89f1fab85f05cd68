/*
 * Finds the grid that makes the smallest tile as large as possible, by trying each allowed row
 * count and comparing the results. search_grid sorts tile indices by aspect ratio, partition_rows
 * cuts that order into consecutive rows of similar total aspect, and place_rows turns the rows
 * into centred rectangles. A placement carries the tile's index in the caller's list, since the
 * result comes in row order and not in input order.
 */
#include "quon_call_ui/tile/grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

namespace quon_call_ui::tile::grid {

namespace {

// Bounds the search: 20 tiles are tried in 1 to 6 rows, 3 tiles in 1 to 3.
constexpr std::size_t MAX_ROWS = 6;

// A key that orders floats as the IEEE total order does.
std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  // For a negative value the mask is 0x7FFFFFFF, which reverses the order of the magnitudes;
  // otherwise it is 0 and the bits stay. NaNs get a fixed place too, so the sort has the strict
  // ordering it requires.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Raised to at least 1; a NaN passes through.
float at_least_one(float v) { return std::isnan(v) ? v : std::max(v, 1.0F); }

// The larger of two values; a NaN loses to the other.
float larger(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

// Gives the width of the row at a height of 1, gaps excluded: aspects 1 and 1.5 give 2.5.
float row_sum(const Row& row, std::span<const float> aspects) {
  float sum = 0.0F;
  for (const std::size_t i : row) sum += aspects[i];
  return sum;
}

std::vector<GridPlacement> single_tile(float aspect, float width, float height) {
  float w = 0.0F;
  float h = 0.0F;
  // A tile narrower than the area is bound by its height. In 1600 by 900, aspect 1 gives 900 by
  // 900 at x = 350.
  if (aspect < width / height) {
    h = height;
    w = aspect * height;
  } else {
    w = width;
    h = width / aspect;
  }
  return {GridPlacement{0, TileRect{(width - w) / 2.0F, (height - h) / 2.0F, at_least_one(w), at_least_one(h)}}};
}

// Steps 5 to 7 of one candidate: heights, vertical fit and placement.
std::vector<GridPlacement> place_rows(const std::vector<Row>& rows, std::span<const float> aspects, float width,
                                      float height, float gap) {
  std::vector<float> heights = row_heights(rows, aspects, width, gap);
  const std::size_t r = rows.size();
  if (r >= 2) {
    const float above = heights[r - 2];
    const Row& last = rows[r - 1];
    const float needed = static_cast<float>(last.size()) - 1.0F;
    // Keeps a short last row from being blown up to the full width: it takes the height of the row
    // above if it still fits at that height. With width 1000 and no gap, a lone tile of aspect 1.5
    // below a 333 high row becomes 333 high instead of 667.
    if (!(needed * gap + row_sum(last, aspects) * above > width)) heights[r - 1] = above;
  }
  const float gaps = (static_cast<float>(r) - 1.0F) * gap;
  float sum = 0.0F;
  for (const float h : heights) sum += h;
  const float total = sum + gaps;
  // Only the rows shrink, the gaps keep their size. Two rows of 300 with a gap of 10 in a height
  // of 410 give (410 - 10) / 600, so each row becomes 200 high.
  const float scale = total > height ? (height - gaps) / (total - gaps) : 1.0F;
  float scaled = 0.0F;
  for (const float h : heights) scaled += h * scale;
  const float used = gaps + scaled;
  float y = std::max((height - used) * 0.5F, 0.0F);

  std::vector<GridPlacement> out;
  out.reserve(aspects.size());
  for (std::size_t k = 0; k < r; ++k) {
    const Row& row = rows[k];
    if (row.empty()) continue;
    const float rh = heights[k] * scale;
    const std::vector<float> widths = row_widths(row, rh, aspects);
    float span = 0.0F;
    for (const float w : widths) span += w;
    float x = std::max((width - ((static_cast<float>(row.size()) - 1.0F) * gap + span)) * 0.5F, 0.0F);
    for (std::size_t t = 0; t < row.size(); ++t) {
      out.push_back(GridPlacement{row[t], TileRect{x, y, at_least_one(widths[t]), at_least_one(rh)}});
      x += widths[t] + gap;
    }
    y += gap + rh;
  }
  return out;
}

}  // namespace

// Solves width = gaps + height * aspect sum for each row, so that the row fills the width. Width
// 1010, gap 10 and aspects 1 and 1.5 give 1000 / 2.5 = 400. An empty row gets 0, which avoids a
// division by zero.
std::vector<float> row_heights(std::span<const Row> rows, std::span<const float> aspects, float width, float gap) {
  std::vector<float> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    if (row.empty()) {
      out.push_back(0.0F);
      continue;
    }
    out.push_back((width - (static_cast<float>(row.size()) - 1.0F) * gap) / row_sum(row, aspects));
  }
  return out;
}

std::vector<float> row_widths(const Row& row, float height, std::span<const float> aspects) {
  std::vector<float> out;
  out.reserve(row.size());
  for (const std::size_t i : row) out.push_back(height * aspects[i]);
  return out;
}

namespace detail {

// Needs prefix to hold one entry more than order, with prefix[k] the sum of the first k aspects in
// sorted order. For aspects 1, 1, 1, 3 in two rows, the cuts after the first, second and third
// tile cost 5, 4 and 3, so the last one wins.
std::vector<Row> partition_rows(std::span<const std::size_t> order, std::span<const float> prefix, std::size_t rows) {
  const std::size_t n = order.size();
  if (rows <= 1) return {Row(order.begin(), order.end())};
  if (rows >= n) {
    std::vector<Row> out;
    out.reserve(n);
    for (const std::size_t i : order) out.push_back(Row{i});
    return out;
  }
  // cost[i * rows + k]: the smallest largest row sum when sorted positions
  // 0..i form k + 1 rows; split: where the last of those rows starts, less 1.
  std::vector<float> cost(n * rows, std::numeric_limits<float>::infinity());
  std::vector<std::size_t> split(n * rows, 0);
  for (std::size_t i = 0; i < n; ++i) cost[i * rows] = prefix[i + 1] - prefix[0];
  for (std::size_t k = 1; k < rows; ++k) {
    // Starting at k leaves at least one tile for each of the k + 1 rows.
    for (std::size_t i = k; i < n; ++i) {
      float& best = cost[i * rows + k];
      std::size_t& at = split[i * rows + k];
      const float end = prefix[i + 1];
      for (std::size_t j = k - 1; j < i; ++j) {
        const float c = larger(cost[j * rows + k - 1], end - prefix[j + 1]);
        // The strict comparison keeps the earliest cut on a tie, which puts more tiles in the
        // later row.
        if (best > c) {
          best = c;
          at = j;
        }
      }
    }
  }
  std::vector<Row> bottom_up;
  bottom_up.reserve(rows);
  std::size_t t = n - 1;
  // Reads the cuts back from the last row to the first; what remains in front of the last cut read
  // is the top row.
  for (std::size_t k = rows - 1; k >= 1; --k) {
    const std::size_t j = split[t * rows + k];
    bottom_up.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(j + 1),
                           order.begin() + static_cast<std::ptrdiff_t>(t + 1));
    t = j;
  }
  bottom_up.emplace_back(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(t + 1));
  std::reverse(bottom_up.begin(), bottom_up.end());
  return bottom_up;
}

}  // namespace detail

std::vector<GridPlacement> search_grid(std::span<const float> aspects, float width, float height, float gap) {
  const std::size_t n = aspects.size();
  if (n == 0) return {};
  if (n == 1) return single_tile(aspects[0], width, height);

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(aspects[a]) < total_order_key(aspects[b]);
  });
  std::vector<float> prefix(n + 1, 0.0F);
  for (std::size_t k = 1; k <= n; ++k) prefix[k] = prefix[k - 1] + aspects[order[k - 1]];

  std::vector<GridPlacement> best;
  float best_score = -std::numeric_limits<float>::infinity();
  const std::size_t max_rows = std::min(n, MAX_ROWS);
  for (std::size_t r = 1; r <= max_rows; ++r) {
    std::vector<GridPlacement> candidate = place_rows(detail::partition_rows(order, prefix, r), aspects, width, height, gap);
    if (candidate.empty()) continue;
    float extent = 0.0F;
    // The score is the area of the smallest tile. Four 16:9 tiles in 1600 by 900 without gaps
    // score 90000 in one row, 360000 in two, 57600 in three and 90000 in four, so two rows win.
    float score = std::numeric_limits<float>::infinity();
    for (const GridPlacement& p : candidate) {
      extent = std::max(extent, p.rect.y + p.rect.height);
      const float area = p.rect.width * p.rect.height;
      if (!std::isnan(area)) score = std::min(score, area);
    }
    if (extent > height + 1.0F) continue;
    // Row counts rise, so on a tie the candidate with fewer rows stays.
    if (score > best_score) {
      best_score = score;
      best = std::move(candidate);
    }
  }
  return best;
}

}  // namespace quon_call_ui::tile::grid
