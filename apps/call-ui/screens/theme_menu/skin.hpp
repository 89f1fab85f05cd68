#pragma once
// The blocky surface skin of the "Minecraft" preset: pixel-art sheets drawn
// in 2 x 2 pixel blocks with a deterministic per-block grain.
//
// Kinds: 0 stone (40 x 40), 1 outlined stone (40 x 40), 2 none, 3 dark
// stone (40 x 40, never tinted), 4 button (24 x 24, transparent corners).
// Every sheet has insets 8, 8, 8, 8; the flag is 1 for the 40-pixel sheets
// and 0 for the button. A tint maps the sheet's base grey (111 for kinds 0
// and 1, 198 for kind 4) onto the tint colour in linear light and scales
// every other grey with it, through one 256-entry table per channel built
// once per sheet. Stateless: equal arguments give byte-equal sheets.

#include "vorla_framework/widgets/theme/skin.hpp"

namespace quon_call_ui::theme_menu {

class BlockySkin final : public vorla_framework::widgets::theme::SurfaceSkin {
 public:
  vorla_framework::widgets::theme::SkinIdentity identity() const override;
  std::optional<vorla_framework::widgets::theme::SkinSheet> sheet(
      uint8_t kind, const std::optional<vorla_framework::widgets::theme::ThemeColor>& tint) const override;
};

}  // namespace quon_call_ui::theme_menu
