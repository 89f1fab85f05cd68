#pragma once
// Typed, generation-checked handles for every GPU object.
//
// A handle is a 32-bit value: the low 20 bits hold a slot index plus one (so
// the all-zero handle is null), the high 12 bits the slot's generation. A
// device checks the generation on every lookup, so using a handle after its
// object was destroyed stops the program with "gpu handle used after
// destroy" instead of touching a recycled object. Generations wrap after
// 4,096 reuses of one slot; a stale handle that old is not caught.
//
// Handles are plain values: copy them freely, compare them, hash them. They
// carry no ownership; the device that created one destroys it.

#include <compare>
#include <cstdint>
#include <functional>

namespace gpu {

template <class Tag>
class Handle {
 public:
  static constexpr std::uint32_t INDEX_BITS = 20;
  static constexpr std::uint32_t INDEX_MASK = (1u << INDEX_BITS) - 1;
  static constexpr std::uint32_t GENERATION_MASK = (1u << (32 - INDEX_BITS)) - 1;

  constexpr Handle() = default;
  static constexpr Handle from_bits(std::uint32_t bits) { Handle h; h.bits_ = bits; return h; }
  static constexpr Handle make(std::uint32_t index, std::uint32_t generation) {
    return from_bits(((index + 1) & INDEX_MASK) | ((generation & GENERATION_MASK) << INDEX_BITS));
  }

  constexpr bool is_null() const { return bits_ == 0; }
  constexpr explicit operator bool() const { return bits_ != 0; }
  constexpr std::uint32_t bits() const { return bits_; }
  // Slot index; meaningless on a null handle.
  constexpr std::uint32_t index() const { return (bits_ & INDEX_MASK) - 1; }
  constexpr std::uint32_t generation() const { return bits_ >> INDEX_BITS; }

  friend constexpr auto operator<=>(Handle, Handle) = default;

 private:
  std::uint32_t bits_ = 0;
};

struct BufferTag;
struct TextureTag;
struct TextureViewTag;
struct SamplerTag;
struct BindGroupLayoutTag;
struct BindGroupTag;
struct PipelineLayoutTag;
struct ShaderModuleTag;
struct RenderPipelineTag;
struct RenderBundleTag;

using BufferHandle = Handle<BufferTag>;
using TextureHandle = Handle<TextureTag>;
using TextureViewHandle = Handle<TextureViewTag>;
using SamplerHandle = Handle<SamplerTag>;
using BindGroupLayoutHandle = Handle<BindGroupLayoutTag>;
using BindGroupHandle = Handle<BindGroupTag>;
using PipelineLayoutHandle = Handle<PipelineLayoutTag>;
using ShaderModuleHandle = Handle<ShaderModuleTag>;
using RenderPipelineHandle = Handle<RenderPipelineTag>;
using RenderBundleHandle = Handle<RenderBundleTag>;

}  // namespace gpu

template <class Tag>
struct std::hash<gpu::Handle<Tag>> {
  std::size_t operator()(gpu::Handle<Tag> h) const noexcept { return std::hash<std::uint32_t>{}(h.bits()); }
};
