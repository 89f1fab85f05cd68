#pragma once
// The font service's system parameter: registers fonts embedded in the
// program with the font assets and the 3D text facility.
//
// `register_font` copies the bytes into a new `FontAsset` and adds it to the
// font assets (the strong handle keeps it loaded), then hands the bytes to the
// text facility: appended to its list of fonts waiting to be loaded when that
// list exists (the facility loads them before its next layout), otherwise
// loaded into its font database at once. Bytes that are not a font are
// logged and kept out of the database; the asset still exists.
//
// A system or observer that takes the parameter does not run while the
// font assets or `TextFonts` are missing (Text3dPlugin inserts both).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ecs/params.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::font {

struct FontAsset {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

class EmbeddedFontRegistry {
 public:
  EmbeddedFontRegistry(ecs::ResMut<ecs::std_plugins::Assets<FontAsset>> assets,
                       ecs::ResMut<world::text::TextFonts> fonts)
      : assets_(std::move(assets)), fonts_(std::move(fonts)) {}

  ecs::std_plugins::Handle<FontAsset> register_font(std::span<const uint8_t> bytes);

 private:
  ecs::ResMut<ecs::std_plugins::Assets<FontAsset>> assets_;
  ecs::ResMut<world::text::TextFonts> fonts_;
};

}  // namespace vorla_framework::font

template <>
struct ecs::ParamTraits<vorla_framework::font::EmbeddedFontRegistry> {
  using AssetTraits = ParamTraits<ResMut<ecs::std_plugins::Assets<vorla_framework::font::FontAsset>>>;
  using FontTraits = ParamTraits<ResMut<vorla_framework::world::text::TextFonts>>;
  struct State {
    AssetTraits::State assets;
    FontTraits::State fonts;
  };
  static State init(World& w, SystemMeta& m) { return State{AssetTraits::init(w, m), FontTraits::init(w, m)}; }
  static bool validate(State& s, World& w, SystemMeta& m, std::optional<Error>& e) {
    return AssetTraits::validate(s.assets, w, m, e) && FontTraits::validate(s.fonts, w, m, e);
  }
  static vorla_framework::font::EmbeddedFontRegistry fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    return vorla_framework::font::EmbeddedFontRegistry(AssetTraits::fetch(s.assets, w, m, this_run),
                                                       FontTraits::fetch(s.fonts, w, m, this_run));
  }
  static void apply(State&, World&) {}
};
