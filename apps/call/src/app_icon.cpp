#include "call/app_icon.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/check.hpp"
#include "image_codec/decode.hpp"

namespace call::app_icon {

namespace detail {
std::span<const std::uint8_t> icon_png();
}  // namespace detail

namespace {

constexpr double LOBES = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < LOBES ? sinc(x) * sinc(x / LOBES) : 0.0; }

// The filter taps of one output sample: the first input index (before
// clamping), the weights in input order and their sum.
struct Taps {
  std::int64_t first = 0;
  std::vector<double> weights;
  double sum = 0;
};

// The taps of every output sample of an axis of `in_len` samples resampled
// to `out_len`; the same for every line, so made once per axis.
std::vector<Taps> axis_taps(std::uint32_t in_len, std::uint32_t out_len) {
  const double scale = static_cast<double>(in_len) / out_len;
  const double support = LOBES * std::max(scale, 1.0);
  const double stretch = 1.0 / std::max(scale, 1.0);
  std::vector<Taps> taps(out_len);
  for (std::uint32_t o = 0; o < out_len; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    Taps& t = taps[o];
    t.first = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
    const auto last = static_cast<std::int64_t>(std::ceil(centre + support)) - 1;
    for (std::int64_t i = t.first; i <= last; ++i) {
      const double w = lanczos3((static_cast<double>(i) - centre) * stretch);
      t.weights.push_back(w);
      t.sum += w;
    }
  }
  return taps;
}

std::size_t clamped(std::int64_t i, std::uint32_t len) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(len) - 1));
}

// Along each row: `sw` x `sh` RGBA bytes to `width` x `sh` samples. Each
// row is read where it lies (4 KiB for the built-in picture), so the pass
// streams through the source once.
std::vector<double> resample_rows(const RgbaImage& source, std::uint32_t width) {
  const std::uint32_t sw = source.width, sh = source.height;
  const std::vector<Taps> taps = axis_taps(sw, width);
  std::vector<double> out(static_cast<std::size_t>(width) * sh * 4);
  for (std::uint32_t y = 0; y < sh; ++y) {
    const std::uint8_t* row = source.rgba.data() + static_cast<std::size_t>(y) * sw * 4;
    double* dst = out.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t o = 0; o < width; ++o) {
      const Taps& t = taps[o];
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double w = t.weights[k];
        const std::uint8_t* px = row + clamped(t.first + static_cast<std::int64_t>(k), sw) * 4;
        for (std::size_t c = 0; c < 4; ++c) acc[c] += w * px[c];
      }
      for (std::size_t c = 0; c < 4; ++c) dst[o * 4 + c] = acc[c] / t.sum;
    }
  }
  return out;
}

// Along each column: `width` x `sh` samples to `width` x `height`. Every
// output row sums whole input rows, tap by tap, so the reads run along rows
// instead of striding down columns; each sample still adds its taps in
// input order, as the row pass does.
std::vector<double> resample_columns(const std::vector<double>& in, std::uint32_t width, std::uint32_t sh,
                                     std::uint32_t height) {
  const std::vector<Taps> taps = axis_taps(sh, height);
  const std::size_t line = static_cast<std::size_t>(width) * 4;
  std::vector<double> out(line * height);
  std::vector<double> acc(line);
  for (std::uint32_t o = 0; o < height; ++o) {
    const Taps& t = taps[o];
    std::fill(acc.begin(), acc.end(), 0.0);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const double w = t.weights[k];
      const double* src = in.data() + clamped(t.first + static_cast<std::int64_t>(k), sh) * line;
      for (std::size_t j = 0; j < line; ++j) acc[j] += w * src[j];
    }
    double* dst = out.data() + o * line;
    for (std::size_t j = 0; j < line; ++j) dst[j] = acc[j] / t.sum;
  }
  return out;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  // Rows first (sw -> width), then columns (sh -> height).
  const std::vector<double> out = resample_columns(resample_rows(source, width), width, source.height, height);
  RgbaImage result{width, height, std::vector<std::uint8_t>(out.size())};
  std::transform(out.begin(), out.end(), result.rgba.begin(), [](double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  });
  return result;
}

RgbaImage make_icon() {
  auto decoded = image_codec::decode_pixels(detail::icon_png());
  if (!decoded) base::fatal("bundled Call icon is valid PNG: " + decoded.error());
  RgbaImage source{decoded.value().width, decoded.value().height, std::move(decoded.value().rgba)};
  return resize_lanczos3(source, ICON_SIDE, ICON_SIDE);
}

void set_window_icons(ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::Window>, ecs::Without<IconInstalled>> windows,
                      ecs::Local<std::optional<RgbaImage>> cache,
                      ecs::NonSend<event_loop_bridge::windows::BridgeWindows> table, ecs::Commands commands) {
  if (windows.is_empty()) return;
  if (!cache->has_value()) *cache = make_icon();
  const RgbaImage& icon = **cache;
  for (const ecs::Entity entity : windows) {
    const std::shared_ptr<windowing::Window> window = table->window_for(entity);
    if (!window) continue;  // not made yet: tried again next update
    if (auto set = window->set_icon(icon.rgba, icon.width, icon.height); !set) {
      base::fatal("Call icon has valid RGBA dimensions: " + set.error().message);
    }
    commands.entity(entity).insert(IconInstalled{});
  }
}

}  // namespace call::app_icon
