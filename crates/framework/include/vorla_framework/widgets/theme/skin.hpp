#pragma once
// Surface skins: an object that paints widget surfaces as small pixel-art
// sheets, drawn nine-sliced in place of the smooth rounded panel.
//
// Surface kinds, chosen by the framework:
//   0  panels made by `new_surface_panel`;
//   1  anchored panels;
//   2  reserved (a skin may give no sheet);
//   3  the background of the in-call screen;
//   4  native buttons, tinted by their fill colour.
//
// A skin is shared by every theme that holds it and must answer equal
// arguments with byte-equal sheets: the framework decodes each
// (identity, kind, tint) once and keeps the image in `SkinSheets`.
// Callable from any thread; a skin holds no mutable state.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vorla_framework/widgets/theme/color.hpp"

namespace vorla_framework::widgets::theme {

// One sheet: straight-alpha RGBA, 8 bits per channel, rows from the top.
struct SkinSheet {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  // left, top, right, bottom: the nine-slice borders in sheet pixels.
  std::array<uint16_t, 4> insets{};
  uint8_t flag = 0;
  friend bool operator==(const SkinSheet&, const SkinSheet&) = default;
};

// 128 bits that name a skin; no two skins share one.
using SkinIdentity = std::array<uint64_t, 2>;

class SurfaceSkin {
 public:
  virtual ~SurfaceSkin() = default;
  // The same value on every call.
  virtual SkinIdentity identity() const = 0;
  // The sheet of `kind`, recoloured by `tint` when given; none for a kind
  // the skin does not paint.
  virtual std::optional<SkinSheet> sheet(uint8_t kind, const std::optional<ThemeColor>& tint) const = 0;
};

// The theme's skin slot: absent, or a shared skin. Two slots are equal when
// both are absent or both hold skins of the same identity.
class ThemeSkin {
 public:
  ThemeSkin() = default;
  explicit ThemeSkin(std::shared_ptr<const SurfaceSkin> skin) : skin_(std::move(skin)) {}
  explicit operator bool() const { return skin_ != nullptr; }
  const SurfaceSkin* get() const { return skin_.get(); }
  const SurfaceSkin* operator->() const { return skin_.get(); }
  friend bool operator==(const ThemeSkin& a, const ThemeSkin& b) {
    if (!a.skin_ || !b.skin_) return !a.skin_ && !b.skin_;
    return a.skin_->identity() == b.skin_->identity();
  }

 private:
  std::shared_ptr<const SurfaceSkin> skin_;
};

}  // namespace vorla_framework::widgets::theme
