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

// One axis: `count` lines of `in_len` samples (stride `in_step` between
// samples, `in_line` between lines) to `out_len` samples.
void resample_axis(const std::vector<double>& in, std::vector<double>& out, std::uint32_t in_len,
                   std::uint32_t out_len, std::uint32_t count, std::size_t in_step, std::size_t in_line,
                   std::size_t out_step, std::size_t out_line) {
  const double scale = static_cast<double>(in_len) / out_len;
  const double support = LOBES * std::max(scale, 1.0);
  const double stretch = 1.0 / std::max(scale, 1.0);
  for (std::uint32_t o = 0; o < out_len; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    const auto first = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
    const auto last = static_cast<std::int64_t>(std::ceil(centre + support)) - 1;
    std::vector<double> weights;
    double sum = 0;
    for (std::int64_t i = first; i <= last; ++i) {
      const double w = lanczos3((static_cast<double>(i) - centre) * stretch);
      weights.push_back(w);
      sum += w;
    }
    for (std::uint32_t line = 0; line < count; ++line) {
      for (std::size_t c = 0; c < 4; ++c) {
        double acc = 0;
        for (std::int64_t i = first; i <= last; ++i) {
          const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, in_len - 1));
          acc += weights[static_cast<std::size_t>(i - first)] * in[line * in_line + at * in_step + c];
        }
        out[line * out_line + o * out_step + c] = acc / sum;
      }
    }
  }
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t sw = source.width, sh = source.height;
  std::vector<double> in(source.rgba.begin(), source.rgba.end());
  // Rows first (sw -> width), then columns (sh -> height).
  std::vector<double> mid(static_cast<std::size_t>(width) * sh * 4);
  resample_axis(in, mid, sw, width, sh, 4, static_cast<std::size_t>(sw) * 4, 4, static_cast<std::size_t>(width) * 4);
  std::vector<double> out(static_cast<std::size_t>(width) * height * 4);
  resample_axis(mid, out, sh, height, width, static_cast<std::size_t>(width) * 4, 4,
                static_cast<std::size_t>(width) * 4, 4);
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
