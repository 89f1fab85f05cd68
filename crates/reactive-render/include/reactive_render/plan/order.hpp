#pragma once
// The orders shared by extraction, the render plan and the frame encoder:
// entities by their 64-bit identifier, asset ids index-form first (index,
// then generation) then UUID-form by their bytes, an absent optional before
// any present one, and the total order of f32 bit patterns.

#include <bit>
#include <compare>
#include <cstdint>
#include <optional>

#include "ecs/entity.hpp"
#include "ecs/std_plugins/asset.hpp"

namespace reactive_render::plan::order {

// A signed key whose integer order is the float total order: negative NaNs,
// -inf, negatives, -0, +0, positives, +inf, positive NaNs.
constexpr int32_t float_key(float f) {
  const auto b = std::bit_cast<int32_t>(f);
  return b < 0 ? static_cast<int32_t>(static_cast<uint32_t>(b) ^ 0x7FFFFFFFu) : b;
}

constexpr std::strong_ordering float_cmp(float a, float b) { return float_key(a) <=> float_key(b); }
constexpr bool float_less(float a, float b) { return float_key(a) < float_key(b); }

// An unsigned key with the same order, for radix-style or packed sort keys.
constexpr uint32_t float_ukey(float f) { return static_cast<uint32_t>(float_key(f)) ^ 0x80000000u; }

constexpr std::strong_ordering entity_cmp(ecs::Entity a, ecs::Entity b) { return a.bits() <=> b.bits(); }

inline std::strong_ordering asset_cmp(const ecs::std_plugins::UntypedAssetId& a,
                                      const ecs::std_plugins::UntypedAssetId& b) {
  return a <=> b;
}
template <class T>
std::strong_ordering asset_cmp(const ecs::std_plugins::AssetId<T>& a, const ecs::std_plugins::AssetId<T>& b) {
  return a.untyped() <=> b.untyped();
}

// Absent first, then the values in their own order.
template <class T, class Cmp>
std::strong_ordering optional_cmp(const std::optional<T>& a, const std::optional<T>& b, Cmp cmp) {
  if (!a || !b) return static_cast<bool>(a) <=> static_cast<bool>(b);
  return cmp(*a, *b);
}
template <class T>
std::strong_ordering optional_asset_cmp(const std::optional<ecs::std_plugins::AssetId<T>>& a,
                                        const std::optional<ecs::std_plugins::AssetId<T>>& b) {
  return optional_cmp(a, b, [](const auto& x, const auto& y) { return asset_cmp(x, y); });
}

}  // namespace reactive_render::plan::order
